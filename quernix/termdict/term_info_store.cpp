/*
 * Packs term infos into blocks that can be read one ordinal at a time, and reads them back. The
 * writer gathers up to 256 infos, then turns them into one fixed-size meta and a run of bits;
 * serialize flushes the last short block and joins the parts. The reader finds the meta by
 * division and unpacks just the fields of one term. Both sides must agree on the meta's byte
 * offsets and on the field order in a slot.
 */
#include "quernix/termdict/term_info_store.h"

#include "quernix/common/bitpacker.h"
#include "quernix/common/vint.h"

namespace quernix {

namespace {
constexpr size_t kBlockLen = 256;
constexpr size_t kMetaLen = 39;
}  // namespace

void TermInfoStoreWriter::write_term_info(const TermInfo& info) {
  pending_.push_back(info);
  num_terms_ += 1;
  if (pending_.size() == kBlockLen) flush_block();
}

// Slot j - 1 holds the start offsets and doc_freq of term j. An end is not stored: it is the start
// in the next slot, which is why terms must be contiguous and why one last pair of ends follows
// the slots.
void TermInfoStoreWriter::flush_block() {
  if (pending_.empty()) return;
  const TermInfo& first = pending_.front();
  const TermInfo& last = pending_.back();
  uint64_t postings_len = first.postings_end - first.postings_start;
  uint64_t positions_len = first.positions_end - first.positions_start;
  // Only the first term's lengths are kept as such, in 4 bytes each.
  if (postings_len > UINT32_MAX || positions_len > UINT32_MAX) {
    panic("assertion failed: num_bytes <= u32::MAX as usize");
  }
  uint32_t max_df = 0;
  // The first term's doc_freq stands in full in the meta and must not widen D.
  for (size_t i = 1; i < pending_.size(); ++i) max_df = std::max(max_df, pending_[i].doc_freq);
  const uint8_t d = bit_width_for_max(max_df);
  // Starts never decrease in contiguous terms, so the block's final end is the largest offset to
  // fit.
  const uint8_t p = bit_width_for_max(last.postings_end - first.postings_start);
  const uint8_t q = bit_width_for_max(last.positions_end - first.positions_start);
  // Taken before packing, so it is the byte where this block's bits begin.
  append_u64_le(bits_.size(), metas_);
  append_u32_le(first.doc_freq, metas_);
  append_u64_le(first.postings_start, metas_);
  append_u32_le(static_cast<uint32_t>(postings_len), metas_);
  append_u64_le(first.positions_start, metas_);
  append_u32_le(static_cast<uint32_t>(positions_len), metas_);
  metas_.push_back(d);
  metas_.push_back(p);
  metas_.push_back(q);
  BitPacker packer;
  for (size_t j = 1; j < pending_.size(); ++j) {
    packer.write(pending_[j].postings_start - first.postings_start, p, bits_);
    packer.write(pending_[j].positions_start - first.positions_start, q, bits_);
    packer.write(pending_[j].doc_freq, d, bits_);
  }
  packer.write(last.postings_end - first.postings_start, p, bits_);
  packer.write(last.positions_end - first.positions_start, q, bits_);
  packer.flush(bits_);
  pending_.clear();
}

void TermInfoStoreWriter::serialize(std::vector<uint8_t>& out) {
  flush_block();
  append_u64_le(metas_.size(), out);
  append_u64_le(num_terms_, out);
  out.insert(out.end(), metas_.begin(), metas_.end());
  out.insert(out.end(), bits_.begin(), bits_.end());
}

IoResult<TermInfoStore> TermInfoStore::open(OwnedBytes bytes) {
  ByteSpan s = bytes.span();
  auto m = read_u64_le(s);
  if (!m) return std::unexpected(m.error());
  auto count = read_u64_le(s);
  if (!count) return std::unexpected(count.error());
  // s now lies behind the 16 header bytes; this check keeps 16 + *m inside the data.
  if (*m > s.size()) return std::unexpected(invalid_data("Term info store metas beyond its data"));
  TermInfoStore store;
  store.num_terms_ = *count;
  store.metas_ = bytes.slice(16, 16 + *m);
  store.bits_ = bytes.slice_from(16 + *m);
  return store;
}

IoResult<TermInfo> TermInfoStore::get(uint64_t ordinal) const {
  const uint64_t block = ordinal / kBlockLen;
  const uint64_t k = ordinal % kBlockLen;
  if (ordinal >= num_terms_ || block >= metas_.size() / kMetaLen) {
    return std::unexpected(invalid_data("Failed to deserialize terminfoblockmeta"));
  }
  const uint8_t* meta = metas_.data() + kMetaLen * block;
  const uint64_t offset = load_u64_le(meta);
  TermInfo first{load_u32_le(meta + 8), load_u64_le(meta + 12), 0, load_u64_le(meta + 24), 0};
  first.postings_end = first.postings_start + load_u32_le(meta + 20);
  first.positions_end = first.positions_start + load_u32_le(meta + 32);
  const uint8_t d = meta[36], p = meta[37], q = meta[38];
  if (k == 0) return first;
  if (d > 56 || p > 56 || q > 56 || offset > bits_.size()) {
    return std::unexpected(invalid_data("Corrupted term info block"));
  }
  auto bits = bits_.span().subspan(offset);
  const uint64_t w = uint64_t{p} + q + d;
  auto read = [&](uint8_t width, uint64_t bit) {
    return BitUnpacker(width).get_slow_path(bit / 8, static_cast<uint32_t>(bit % 8), bits);
  };
  TermInfo info;
  // With p = 10, q = 12 and d = 3, w is 25: for k = 2 the postings offsets are at bits 25 and 50,
  // the positions offsets at bits 35 and 60, and doc_freq at bit 47.
  info.postings_start = first.postings_start + read(p, (k - 1) * w);
  info.postings_end = first.postings_start + read(p, k * w);
  info.positions_start = first.positions_start + read(q, (k - 1) * w + p);
  info.positions_end = first.positions_start + read(q, k * w + p);
  info.doc_freq = static_cast<uint32_t>(read(d, (k - 1) * w + p + q));
  return info;
}

}  // namespace quernix
