/*
 * Walks a table of sorted, prefix-compressed keys from front to back. Opening checks the trailer
 * and keeps only the bytes ahead of the index; a stream then decodes keys one at a time, loading
 * the next block when the current one is used up. Each key is built from the one before it, so a
 * block can only be read in order. Damage ends a stream for good with an error set, while a normal
 * end leaves the error unset.
 */
#include "quernix/columnar/sstable_lite.h"

#include <zstd.h>

#include <algorithm>

#include "quernix/common/vint.h"

namespace quernix::columnar {

namespace {
// A block holds about 4,000 bytes of keys; a frame that claims far more is damage.
constexpr size_t kMaxBlockContent = 8u << 20;  // the writer compresses no larger block
}  // namespace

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
  // The size check above keeps this subtraction from wrapping.
  if (index_offset > table.size() - 20) return std::unexpected(invalid_data("SSTable corruption"));
  if (version == 3) {
    uint64_t index_len = table.size() - 20 - index_offset;
    // The FST length fills the last 8 bytes before the trailer, at size - 28, so the index must
    // hold at least those 8 bytes before they are read.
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
  // pos_ never passes the end, so the subtraction cannot wrap. Running out of bytes here is
  // damage, since a proper end is marked by a length below 2.
  if (data_.size() - pos_ < 4) return fail("block length cut");
  uint32_t len = load_u32_le(data_.data() + pos_);
  pos_ += 4;
  if (len < 2) {
    done_ = true;
    return false;
  }
  if (data_.size() - pos_ < len) return fail("block past the data");
  uint8_t flag = data_[pos_];
  // The length counts the flag byte too: len 10 means one flag byte and 9 bytes of content.
  std::span<const uint8_t> content(data_.data() + pos_ + 1, len - 1);
  pos_ += len;
  if (flag == 1) {
    unsigned long long size = ZSTD_getFrameContentSize(content.data(), content.size());
    // The claimed size is checked before the resize, so a damaged frame cannot cause a huge
    // allocation.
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
  // With no previous key, the first key of a block must keep 0 bytes.
  key_.clear();
  if (with_ranges_) {
    ByteSpan cursor(block_);
    uint64_t n = read_leb128(cursor);
    // A value takes at least one byte, so a larger count cannot be met.
    if (n > cursor.size()) return fail("value count past the block");
    uint64_t offset = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (cursor.empty()) return fail("values past the block");
      uint64_t d = read_leb128(cursor);
      // Deltas 0, 5, 3 give offsets 0, 5, 8: key 0 gets [0, 5) and key 1 gets [5, 8), so n keys
      // need n + 1 offsets.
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
    // Header 0x32 keeps 2 bytes and adds 3. Header 1 would keep one byte and add none, which can
    // never sort after the previous key, so it is free to announce two longer varint lengths.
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
    // Counted before the bounds are tested, so skipped keys still use up their ordinals.
    ord_ = started_ ? ord_ + 1 : 0;
    started_ = true;
    if (with_ranges_) {
      if (key_index_ + 1 >= offsets_.size()) return fail("a key without a value");
      value_ = {offsets_[key_index_], offsets_[key_index_ + 1]};
    }
    if (lower_) {
      if (key_ < *lower_) continue;
      // Keys increase, so once one reaches the lower bound the test is no longer needed.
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
  // A scan stopped by damage must not look like a missing term.
  if (s.error()) return std::unexpected(*s.error());
  return std::optional<std::vector<uint8_t>>{};
}

}  // namespace quernix::columnar
