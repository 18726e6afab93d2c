#pragma once
// Reading sorted-string tables. Every offset and length comes from the file and is checked:
// damaged tables give errors ("SSTable corruption", "failed to read block_len", ...), never
// reads out of bounds. zstd frames declaring more than kSSTableMaxBlockContent are refused.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/owned_bytes.h"
#include "quernix/fst/fst.h"
#include "quernix/sstable/block_addr.h"

namespace quernix {

inline constexpr size_t kSSTableMaxBlockContent = 8u << 20;

// Reads the blocks of a data region one after another.
class BlockReader {
 public:
  explicit BlockReader(OwnedBytes source) : source_(std::move(source)) {}
  // True when a block was loaded, false when the blocks have ended.
  IoResult<bool> read_block();
  std::span<const uint8_t> block() const { return buffer_; }

 private:
  OwnedBytes source_;
  std::vector<uint8_t> buffer_;
};

enum class SSTableValueKind { Unit, Range, BlockAddr };

// The decoded keys and values of one block.
struct SSTableBlock {
  std::vector<std::vector<uint8_t>> keys;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // Range values
  std::vector<BlockAddr> addrs;                       // BlockAddr values
};
IoResult<SSTableBlock> decode_sstable_block(std::span<const uint8_t> content,
                                            SSTableValueKind kind);

class SSTableIndex {
 public:
  struct V2Entry {
    std::vector<uint8_t> last_key;
    BlockAddr addr;
  };
  static IoResult<SSTableIndex> load_v2(OwnedBytes index);
  // index without its last 8 bytes, and the FST length F > 0.
  static IoResult<SSTableIndex> load_v3(OwnedBytes index, uint64_t fst_len);
  static SSTableIndex single(BlockAddr addr);

  // The number of the first block that may hold key, or nothing.
  IoResult<std::optional<uint64_t>> locate_with_key(std::span<const uint8_t> key) const;
  IoResult<std::optional<BlockAddr>> get_block_with_key(std::span<const uint8_t> key) const;
  IoResult<uint64_t> locate_with_ord(uint64_t ord) const;
  IoResult<std::optional<BlockAddr>> get_block(uint64_t block) const;

 private:
  std::variant<std::vector<V2Entry>, std::pair<Fst, BlockAddrStore>, BlockAddr> repr_;
};

class SSTable {
 public:
  // Opens a whole table (footer: index offset, key count, version 2 or 3).
  static IoResult<SSTable> open(OwnedBytes bytes, SSTableValueKind kind);

  uint64_t num_keys() const { return num_keys_; }
  const SSTableIndex& index() const { return index_; }
  // The ordinal of key, or nothing.
  IoResult<std::optional<uint64_t>> term_ord(std::span<const uint8_t> key) const;
  IoResult<std::optional<uint64_t>> term_ord(std::string_view key) const {
    return term_ord(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
  }
  // The key of ordinal ord, or nothing.
  IoResult<std::optional<std::vector<uint8_t>>> ord_to_term(uint64_t ord) const;
  // The byte range stored for key in a Range table, or nothing.
  IoResult<std::optional<std::pair<uint64_t, uint64_t>>> get_range(
      std::span<const uint8_t> key) const;
  // Calls f(key, ordinal, value index in block, block) for every key in order; stops with the
  // first error, which the caller must check (a damaged block never ends a stream silently).
  template <class F>
  IoResult<void> for_each(F&& f) const;

  // The blocks of an address range, decoded.
  IoResult<std::vector<SSTableBlock>> read_blocks(const BlockAddr& addr) const;

 private:
  OwnedBytes data_;
  SSTableIndex index_;
  uint64_t num_keys_ = 0;
  SSTableValueKind kind_ = SSTableValueKind::Unit;
};

template <class F>
IoResult<void> SSTable::for_each(F&& f) const {
  BlockReader reader(data_);
  uint64_t ord = 0;
  for (;;) {
    auto loaded = reader.read_block();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return {};
    auto block = decode_sstable_block(reader.block(), kind_);
    if (!block) return std::unexpected(block.error());
    for (size_t i = 0; i < block->keys.size(); ++i) f(block->keys[i], ord++, i, *block);
  }
}

}  // namespace quernix
