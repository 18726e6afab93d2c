/*
 * Turns increasing keys into table bytes, one block at a time. insert delta-codes each key into
 * the open block's key section, and flush_block joins that section to the values and appends the
 * block to the output once the section is large enough. Each closed block leaves an index entry
 * whose key is shortened when the next key arrives. finish closes the last block, then writes the
 * end marker, index and footer. Values must reach the value writer before their key is inserted,
 * since insert may serialize them.
 */
#include "quernix/sstable/sstable_writer.h"

#include <zstd.h>

#include <algorithm>

#include "quernix/common/vint.h"
#include "quernix/fst/fst_builder.h"

namespace quernix {

namespace {
std::string byte_list(std::span<const uint8_t> k) {
  std::string out = "[";
  for (size_t i = 0; i < k.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(k[i]);
  }
  return out + "]";
}
}  // namespace

// Stores n ranges as n + 1 offsets: (0, 5) and (5, 9) become 0, 5, 9. Since flushing clears the
// list, the first range of a block may start anywhere.
void RangeValueWriter::write(uint64_t start, uint64_t end) {
  if (offsets_.empty()) {
    offsets_.push_back(start);
  } else if (offsets_.back() != start) {
    panic("assertion failed: `(left == right)`: ranges must be contiguous");
  }
  offsets_.push_back(end);
}

// Writes the number of offsets, then differences starting from 0, so a block decodes without its
// predecessors: 100, 105, 112 is written as 3, 100, 5, 7.
void RangeValueWriter::serialize_block(std::vector<uint8_t>& out) {
  write_leb128_vint(offsets_.size(), out);
  uint64_t prev = 0;
  for (uint64_t o : offsets_) {
    write_leb128_vint(o - prev, out);
    prev = o;
  }
  offsets_.clear();
}

SSTableWriter::SSTableWriter(std::unique_ptr<SSTableValueWriter> values)
    : values_(std::move(values)) {
  previous_key_.reserve(50);
  keys_section_.reserve(8000);
}

IoResult<void> SSTableWriter::insert(std::span<const uint8_t> key) {
  // Keys that do not increase (within a block, or against the last key of the block before)
  // come from damaged sources: an error for the caller, nothing written.
  const bool block_start = block_first_ordinal_ == num_keys_ && !index_.empty();
  const std::vector<uint8_t>& before = block_start ? index_.back().key : previous_key_;
  // The comparison is strict, so a repeated key is refused as well. has_previous_ tells "no key
  // yet" from an empty previous key, which lets the very first key be empty.
  if ((block_start || has_previous_) &&
      !std::lexicographical_compare(before.begin(), before.end(), key.begin(), key.end())) {
    return std::unexpected(invalid_data("Keys should be increasing. (" + byte_list(before) +
                                        " > " + byte_list(key) + ")"));
  }
  if (block_start) {
    // Shorten the previous block's index key against this key.
    std::vector<uint8_t>& left = index_.back().key;
    size_t c = 0;
    while (c < left.size() && c < key.size() && left[c] == key[c]) ++c;
    // Raises the first byte after the differing one that is not 0xFF and cuts there. With last key
    // "abcde" and next key "abd", c is 2 and 'd' becomes 'e', giving "abce": not below the old
    // block's keys, yet still below the new one. The differing byte stays untouched, since raising
    // it could reach the next key.
    for (size_t pos = c + 1; pos < left.size(); ++pos) {
      if (left[pos] != 0xFF) {
        left[pos] += 1;
        left.resize(pos + 1);
        break;
      }
    }
  }
  // previous_key_ is empty at a block start, so the first key is stored whole.
  size_t keep = 0;
  while (keep < previous_key_.size() && keep < key.size() && previous_key_[keep] == key[keep]) {
    ++keep;
  }
  const size_t add = key.size() - keep;
  previous_key_.assign(key.begin(), key.end());
  has_previous_ = true;
  // A short header of 0x01 would mean keep 1, add 0, which cannot occur because a larger key
  // always adds a byte. That frees the value 1 to mark the long form.
  if (keep < 16 && add < 16) {
    keys_section_.push_back(static_cast<uint8_t>(keep | add << 4));
  } else {
    keys_section_.push_back(1);
    write_leb128_vint(keep, keys_section_);
    write_leb128_vint(add, keys_section_);
  }
  keys_section_.insert(keys_section_.end(), key.begin() + static_cast<long>(keep), key.end());
  num_keys_ += 1;
  // Checked after appending, so a section may exceed the limit by its last key.
  if (keys_section_.size() > kSSTableBlockKeyBytes) {
    uint64_t before = out_.size();
    auto written = flush_block();
    if (!written) return std::unexpected(written.error());
    if (*written) {
      index_.push_back({previous_key_, BlockAddr{before, out_.size(), block_first_ordinal_}});
      previous_key_.clear();
      has_previous_ = false;
      block_first_ordinal_ = num_keys_;
    }
  }
  return {};
}

IoResult<bool> SSTableWriter::flush_block() {
  // With no keys since the last flush there is no block to write, and false tells the caller to
  // add no index entry.
  if (block_first_ordinal_ == num_keys_) return false;
  std::vector<uint8_t> content;
  values_->serialize_block(content);
  content.insert(content.end(), keys_section_.begin(), keys_section_.end());
  keys_section_.clear();
  if (content.size() > kSSTableCompressAbove && content.size() <= kSSTableMaxCompressedContent) {
    std::vector<uint8_t> compressed(ZSTD_compressBound(content.size()));
    size_t n = ZSTD_compress(compressed.data(), compressed.size(), content.data(), content.size(), 3);
    if (ZSTD_isError(n)) {
      return std::unexpected(IoError::custom(IoErrorKind::Other, ZSTD_getErrorName(n)));
    }
    // A compressed form that is not smaller is dropped and the block stored plain. The length
    // written covers the flag byte, hence n + 1.
    if (n < content.size()) {
      append_u32_le(static_cast<uint32_t>(n + 1), out_);
      out_.push_back(1);
      out_.insert(out_.end(), compressed.begin(), compressed.begin() + static_cast<long>(n));
      return true;
    }
  }
  append_u32_le(static_cast<uint32_t>(content.size() + 1), out_);
  out_.push_back(0);
  out_.insert(out_.end(), content.begin(), content.end());
  return true;
}

IoResult<std::vector<uint8_t>> SSTableWriter::finish() {
  uint64_t before = out_.size();
  auto written = flush_block();
  if (!written) return std::unexpected(written.error());
  if (*written) {
    index_.push_back({previous_key_, BlockAddr{before, out_.size(), block_first_ordinal_}});
  }
  append_u32_le(0, out_);
  const uint64_t index_offset = out_.size();
  uint64_t fst_len = 0;
  // With fewer than two blocks there is nothing to choose between, so the FST and address store
  // are omitted and a length of 0 says so.
  if (index_.size() >= 2) {
    FstBuilder fst;
    for (size_t i = 0; i < index_.size(); ++i) {
      // The FST value i is the block's position in the address store, so both must be filled in
      // the same order.
      auto r = fst.insert(index_[i].key, i);
      if (!r) return std::unexpected(IoError::custom(IoErrorKind::Other, r.error().message()));
    }
    std::vector<uint8_t> fst_bytes = fst.finish();
    fst_len = fst_bytes.size();
    out_.insert(out_.end(), fst_bytes.begin(), fst_bytes.end());
    BlockAddrStoreWriter store;
    for (const auto& e : index_) store.push(e.addr);
    store.serialize(out_);
  }
  append_u64_le(fst_len, out_);
  append_u64_le(index_offset, out_);
  append_u64_le(num_keys_, out_);
  append_u32_le(3, out_);
  // The output is moved out, so finish ends the writer's use.
  return std::move(out_);
}

}  // namespace quernix
