#include "quernix/columnar/sstable_lite.h"

#include <zstd.h>

#include <algorithm>

#include "quernix/common/vint.h"

namespace quernix::columnar {

namespace {
constexpr size_t kBlockLimit = 4000;
constexpr size_t kCompressAbove = 2048;
// A block holds about 4,000 bytes of keys; a frame that claims far more is damage.
constexpr size_t kMaxBlockContent = 1 << 20;
}  // namespace

IoResult<void> SSTableLiteWriter::insert(std::span<const uint8_t> key, std::optional<ByteRange> range) {
  size_t keep = 0;
  while (keep < prev_key_.size() && keep < key.size() && prev_key_[keep] == key[keep]) ++keep;
  size_t add = key.size() - keep;
  bool increasing = num_terms_ == 0 || keys_.empty() ||
                    (add > 0 && keep == prev_key_.size()) ||
                    (keep < prev_key_.size() && keep < key.size() && prev_key_[keep] < key[keep]);
  if (!increasing) panic("Keys should be increasing.");
  if (keep < 16 && add < 16) {
    keys_.push_back(static_cast<uint8_t>(keep | (add << 4)));
  } else {
    keys_.push_back(1);
    write_leb128_vint(keep, keys_);
    write_leb128_vint(add, keys_);
  }
  keys_.insert(keys_.end(), key.begin() + keep, key.end());
  prev_key_.assign(key.begin(), key.end());
  if (with_ranges_) {
    if (!range) panic("a range table needs a range for every key");
    if (offsets_.empty()) offsets_.push_back(range->start);
    if (offsets_.back() != range->start) panic("assertion failed: ranges of a block must be contiguous");
    offsets_.push_back(range->end);
  }
  ++num_terms_;
  if (keys_.size() > kBlockLimit) return flush_block();
  return {};
}

IoResult<void> SSTableLiteWriter::flush_block() {
  if (keys_.empty()) return {};
  std::vector<uint8_t> plain;
  if (with_ranges_) {
    write_leb128_vint(offsets_.size(), plain);
    for (size_t i = 0; i < offsets_.size(); ++i) write_leb128_vint(i == 0 ? offsets_[0] : offsets_[i] - offsets_[i - 1], plain);
  }
  plain.insert(plain.end(), keys_.begin(), keys_.end());
  if (plain.size() > kCompressAbove) {
    std::vector<uint8_t> compressed(ZSTD_compressBound(plain.size()));
    size_t c = ZSTD_compress(compressed.data(), compressed.size(), plain.data(), plain.size(), 3);
    if (ZSTD_isError(c)) return std::unexpected(IoError::custom(IoErrorKind::Other, ZSTD_getErrorName(c)));
    if (c < plain.size()) {
      append_u32_le(static_cast<uint32_t>(c + 1), out_);
      out_.push_back(1);
      out_.insert(out_.end(), compressed.begin(), compressed.begin() + c);
      plain.clear();
    }
  }
  if (!plain.empty()) {
    append_u32_le(static_cast<uint32_t>(plain.size() + 1), out_);
    out_.push_back(0);
    out_.insert(out_.end(), plain.begin(), plain.end());
  }
  keys_.clear();
  offsets_.clear();
  prev_key_.clear();
  return {};
}

IoResult<std::vector<uint8_t>> SSTableLiteWriter::finish() {
  if (auto r = flush_block(); !r) return std::unexpected(r.error());
  append_u32_le(0, out_);
  const uint64_t index_offset = out_.size();
  append_u64_le(0, out_);  // FST length: the single-address index
  append_u64_le(index_offset, out_);
  append_u64_le(num_terms_, out_);
  append_u32_le(3, out_);
  return std::move(out_);
}

IoResult<SSTableLite> SSTableLite::open(OwnedBytes table, bool with_ranges) {
  if (table.size() < 20) return std::unexpected(invalid_data("SSTable corruption"));
  const uint8_t* tail = table.data() + table.size() - 20;
  uint64_t index_offset = load_u64_le(tail);
  uint64_t num_terms = load_u64_le(tail + 8);
  uint32_t version = load_u32_le(tail + 16);
  if (version != 2 && version != 3) {
    return std::unexpected(IoError::custom(
        IoErrorKind::Other, "Unsuported sstable version, expected one of [2, 3], found " + std::to_string(version)));
  }
  if (index_offset > table.size() - 20) return std::unexpected(invalid_data("SSTable corruption"));
  if (version == 3) {
    uint64_t index_len = table.size() - 20 - index_offset;
    if (index_len < 8) return std::unexpected(invalid_data("SSTable corruption"));
    uint64_t fst_len = load_u64_le(table.data() + table.size() - 28);
    if (fst_len > index_len - 8) return std::unexpected(invalid_data("SSTable corruption"));
  }
  SSTableLite t;
  t.data_ = table.slice_to(index_offset);
  t.num_terms_ = num_terms;
  t.with_ranges_ = with_ranges;
  return t;
}

SSTableLite::Streamer SSTableLite::stream(std::optional<std::vector<uint8_t>> lower,
                                          std::optional<std::vector<uint8_t>> upper) const {
  Streamer s;
  s.data_ = data_;
  s.with_ranges_ = with_ranges_;
  s.lower_ = std::move(lower);
  s.upper_ = std::move(upper);
  return s;
}

bool SSTableLite::Streamer::fail(std::string what) {
  error_ = invalid_data("SSTable corruption: " + what);
  done_ = true;
  return false;
}

bool SSTableLite::Streamer::next_block() {
  if (data_.size() - pos_ < 4) return fail("block length cut");
  uint32_t len = load_u32_le(data_.data() + pos_);
  pos_ += 4;
  if (len < 2) {
    done_ = true;
    return false;
  }
  if (data_.size() - pos_ < len) return fail("block past the data");
  uint8_t flag = data_[pos_];
  std::span<const uint8_t> content(data_.data() + pos_ + 1, len - 1);
  pos_ += len;
  if (flag == 1) {
    unsigned long long size = ZSTD_getFrameContentSize(content.data(), content.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > kMaxBlockContent) {
      return fail("block cannot be decompressed");
    }
    block_.resize(size);
    size_t got = ZSTD_decompress(block_.data(), block_.size(), content.data(), content.size());
    if (ZSTD_isError(got) || got != size) return fail("block cannot be decompressed");
  } else if (flag == 0) {
    block_.assign(content.begin(), content.end());
  } else {
    return fail("unknown block flag");
  }
  block_pos_ = 0;
  key_index_ = 0;
  offsets_.clear();
  prev_.reset();
  key_.clear();
  if (with_ranges_) {
    ByteSpan cursor(block_);
    uint64_t n = read_leb128(cursor);
    if (n > cursor.size()) return fail("value count past the block");
    uint64_t offset = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (cursor.empty()) return fail("values past the block");
      uint64_t d = read_leb128(cursor);
      offset = i == 0 ? d : offset + d;
      if (i > 0 && offset < offsets_.back()) return fail("ranges not increasing");
      offsets_.push_back(offset);
    }
    block_pos_ = block_.size() - cursor.size();
  }
  return true;
}

bool SSTableLite::Streamer::advance() {
  if (done_) return false;
  while (true) {
    if (block_.empty() || block_pos_ >= block_.size()) {
      if (!next_block()) return false;
      if (block_pos_ >= block_.size()) continue;
    } else {
      ++key_index_;
    }
    ByteSpan cursor(block_.data() + block_pos_, block_.size() - block_pos_);
    uint8_t h = cursor[0];
    cursor = cursor.subspan(1);
    uint64_t keep, add;
    if (h == 1) {
      keep = read_leb128(cursor);
      add = read_leb128(cursor);
    } else {
      keep = h & 0x0F;
      add = h >> 4;
    }
    if (keep > key_.size() || add > cursor.size()) return fail("key delta past the block or the previous key");
    key_.resize(keep);
    key_.insert(key_.end(), cursor.begin(), cursor.begin() + add);
    block_pos_ = block_.size() - (cursor.size() - add);
    if (prev_ && !(*prev_ < key_)) return fail("keys not increasing");
    prev_ = key_;
    ord_ = started_ ? ord_ + 1 : 0;
    started_ = true;
    if (with_ranges_) {
      if (key_index_ + 1 >= offsets_.size()) return fail("a key without a value");
      value_ = {offsets_[key_index_], offsets_[key_index_ + 1]};
    }
    if (lower_) {
      if (key_ < *lower_) continue;
      lower_.reset();
    }
    if (upper_ && !(key_ < *upper_)) {
      done_ = true;
      return false;
    }
    return true;
  }
}

IoResult<std::optional<std::vector<uint8_t>>> SSTableLite::ord_to_term(uint64_t ord) const {
  if (ord >= num_terms_) return std::optional<std::vector<uint8_t>>{};
  auto s = stream();
  while (s.advance()) {
    if (s.term_ord() == ord) return std::optional<std::vector<uint8_t>>(s.key());
  }
  if (s.error()) return std::unexpected(*s.error());
  return std::optional<std::vector<uint8_t>>{};
}

}  // namespace quernix::columnar
