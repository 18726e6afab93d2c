#pragma once
// Writing a sorted-string table: keys in strictly increasing order, delta-coded in blocks that
// close once their keys pass 4,000 bytes; blocks whose content passes 2,048 bytes are stored
// zstd-compressed (level 3) when that is smaller. Then the end marker, the version-3 index (FST
// of the blocks' index keys and the block address store) and the 20-byte footer.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/sstable/block_addr.h"

namespace quernix {

inline constexpr size_t kSSTableBlockKeyBytes = 4000;
inline constexpr size_t kSSTableCompressAbove = 2048;
// Blocks are compressed only up to this content size, so that every block stays readable by a
// reader that refuses frames declaring more (a crafted frame must not make it reserve gigabytes).
inline constexpr size_t kSSTableMaxCompressedContent = 8u << 20;

// The values of the keys of one block.
class SSTableValueWriter {
 public:
  virtual ~SSTableValueWriter() = default;
  // Appends the block's values section and forgets them.
  virtual void serialize_block(std::vector<uint8_t>& out) = 0;
};

// Column dictionaries: the ordinal is the value, the section is empty.
class UnitValueWriter final : public SSTableValueWriter {
 public:
  void serialize_block(std::vector<uint8_t>&) override {}
};

// Contiguous byte ranges (the column directory).
class RangeValueWriter final : public SSTableValueWriter {
 public:
  // Each range of a block must start where the previous one ended.
  void write(uint64_t start, uint64_t end);
  void serialize_block(std::vector<uint8_t>& out) override;

 private:
  std::vector<uint64_t> offsets_;
};

class SSTableWriter {
 public:
  explicit SSTableWriter(std::unique_ptr<SSTableValueWriter> values);
  SSTableValueWriter& values() { return *values_; }
  // Records the key whose value was just handed to values(). A key that does not increase,
  // also across a block boundary, is refused (invalid data, "Keys should be increasing.
  // ([..] > [..])") and nothing is recorded.
  IoResult<void> insert(std::span<const uint8_t> key);
  IoResult<void> insert(std::string_view key) {
    return insert(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
  }
  uint64_t num_keys() const { return num_keys_; }
  // The whole table.
  IoResult<std::vector<uint8_t>> finish();

 private:
  struct IndexEntry {
    std::vector<uint8_t> key;
    BlockAddr addr;
  };
  IoResult<bool> flush_block();

  std::unique_ptr<SSTableValueWriter> values_;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> previous_key_;
  std::vector<uint8_t> keys_section_;
  std::vector<IndexEntry> index_;
  uint64_t num_keys_ = 0;
  uint64_t block_first_ordinal_ = 0;
  bool has_previous_ = false;
};

}  // namespace quernix
