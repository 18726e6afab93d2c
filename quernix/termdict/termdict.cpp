/*
 * Writes one field's dictionary as a single run of bytes and opens it again from its end. A key
 * leads to an ordinal through the FST, and the ordinal to a term info in the store, so both halves
 * must hold the terms in the same order. Streams join the same two steps for each key they visit.
 * Errors of the FST are turned into I/O errors, so callers deal with a single error type.
 */
#include "quernix/termdict/termdict.h"

#include "quernix/common/vint.h"
#include "quernix/fst/fst_builder.h"

namespace quernix {

IoResult<TermDictionary> TermDictionary::open(const FileSlice& slice) {
  const size_t len = slice.len();
  if (len < 12) return std::unexpected(unexpected_eof("failed to fill whole buffer"));
  auto trailer = slice.read_bytes_slice(len - 12, len);
  if (!trailer) return std::unexpected(trailer.error());
  const uint64_t store_len = load_u64_le(trailer->data());
  const uint32_t version = load_u32_le(trailer->data() + 8);
  if (version != kTermDictionaryVersion) {
    return std::unexpected(invalid_data("Unsuported fst version, expected 1, found " +
                                        std::to_string(version)));
  }
  if (store_len > len - 12) return std::unexpected(unexpected_eof("failed to fill whole buffer"));
  // The empty dictionary has 63 bytes: 63 - 12 - 16 leaves 35 for the FST. The check above keeps
  // this from wrapping below zero.
  const size_t fst_len = len - 12 - static_cast<size_t>(store_len);
  auto fst_bytes = slice.read_bytes_slice(0, fst_len);
  if (!fst_bytes) return std::unexpected(fst_bytes.error());
  auto fst = Fst::open(*fst_bytes);
  if (!fst) return std::unexpected(invalid_data(fst.error().message()));
  auto store_bytes = slice.read_bytes_slice(fst_len, len - 12);
  if (!store_bytes) return std::unexpected(store_bytes.error());
  auto store = TermInfoStore::open(*store_bytes);
  if (!store) return std::unexpected(store.error());
  TermDictionary d;
  d.fst_ = std::move(*fst);
  d.store_ = std::move(*store);
  return d;
}

const std::vector<uint8_t>& TermDictionary::empty_bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out = FstBuilder().finish();
    // A store without terms is just its two 8-byte header numbers, both zero.
    std::vector<uint8_t> store(16, 0);
    out.insert(out.end(), store.begin(), store.end());
    append_u64_le(16, out);
    append_u32_le(kTermDictionaryVersion, out);
    return out;
  }();
  return bytes;
}

TermDictionary TermDictionary::empty() {
  auto d = open(FileSlice(OwnedBytes::from_vector(empty_bytes())));
  if (!d) panic("Creating a TermDictionaryBuilder in a Vec<u8> should never fail");
  return std::move(*d);
}

IoResult<std::optional<uint64_t>> TermDictionary::term_ord(std::span<const uint8_t> term) const {
  auto r = fst_.get(term);
  if (!r) return std::unexpected(invalid_data(r.error().message()));
  return *r;
}

IoResult<std::optional<TermInfo>> TermDictionary::get(std::span<const uint8_t> term) const {
  auto ord = term_ord(term);
  if (!ord) return std::unexpected(ord.error());
  // An unknown key is a success without a value; an ordinal the store lacks is an error.
  if (!*ord) return std::optional<TermInfo>{};
  auto info = store_.get(**ord);
  if (!info) return std::unexpected(info.error());
  return std::optional<TermInfo>(*info);
}

TermStreamerBuilder TermDictionary::range() const { return TermStreamerBuilder(*this); }

bool TermStreamer::advance() {
  // An error is final: later calls return false without moving the stream.
  if (error_) return false;
  auto more = stream_.next();
  if (!more) {
    error_ = invalid_data(more.error().message());
    return false;
  }
  // The plain end of the walk; error_ stays empty, which tells it from damage.
  if (!*more) return false;
  ord_ = stream_.output();
  auto info = dict_->term_info_from_ord(ord_);
  if (!info) {
    error_ = info.error();
    return false;
  }
  info_ = *info;
  return true;
}

TermDictionaryBuilder::TermDictionaryBuilder(WritePtr& out)
    : out_(&out), fst_(std::make_unique<FstBuilder>()) {}

IoResult<TermDictionaryBuilder> TermDictionaryBuilder::create(WritePtr& out) {
  TermDictionaryBuilder b(out);
  if (auto r = b.write_pending(); !r) return std::unexpected(r.error());
  return b;
}

IoResult<void> TermDictionaryBuilder::write_pending() {
  auto r = out_->write_all(fst_->pending());
  fst_->clear_pending();
  return r;
}

IoResult<void> TermDictionaryBuilder::insert_key(std::span<const uint8_t> key) {
  auto r = fst_->insert(key, next_ord_);
  if (!r) return std::unexpected(IoError::custom(IoErrorKind::Other, r.error().message()));
  // Only a key the FST took uses up an ordinal, so ordinals stay equal to positions in the store.
  next_ord_ += 1;
  // Whole nodes go out in batches, so the buffered writer sees few calls.
  if (fst_->pending().size() >= 1 << 16) return write_pending();
  return {};
}

IoResult<void> TermDictionaryBuilder::finish() {
  // The batches already written are not in here: this is the rest of the FST, and the store must
  // follow it directly because open finds their border from the store's length.
  std::vector<uint8_t> tail = fst_->finish();
  std::vector<uint8_t> store;
  store_.serialize(store);
  tail.insert(tail.end(), store.begin(), store.end());
  append_u64_le(store.size(), tail);
  append_u32_le(kTermDictionaryVersion, tail);
  // Not part of what open reads: its slice must end with the version.
  append_u32_le(kTermDictionaryTypeFst, tail);
  return out_->write_all(tail);
}

}  // namespace quernix
