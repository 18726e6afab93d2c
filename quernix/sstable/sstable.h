#pragma once
// Reading sorted-string tables. Every offset and length comes from the file and is checked:
// damaged tables give errors ("SSTable corruption", "failed to read block_len", ...), never
// reads out of bounds. zstd frames declaring more than kSSTableMaxBlockContent are refused.
//
// A block is: values section (by table kind: nothing; LEB128 count and offset deltas of byte
// ranges; or block addresses), then the keys, each a header (keep | add << 4, or 1 then LEB128
// keep and add) and its `add` new bytes after the `keep` bytes shared with the key before.

#include <cstdint>
#include <memory>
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
// What a table's lookups keep of the blocks they decoded, at most (see SSTable::open).
inline constexpr size_t kSSTableBlockCacheBytes = 4u << 20;

// Reads the blocks of a data region one after another. A plain block is read in place; a
// compressed one is decompressed into the reader's buffer (or the caller's, reused between
// readers).
class BlockReader {
 public:
  explicit BlockReader(OwnedBytes source, std::vector<uint8_t>* buffer = nullptr)
      : source_(std::move(source)), buffer_(buffer ? buffer : &own_buffer_) {}
  BlockReader(BlockReader&& o) noexcept { *this = std::move(o); }
  BlockReader& operator=(BlockReader&& o) noexcept;
  // True when a block was loaded, false when the blocks have ended.
  IoResult<bool> read_block();
  std::span<const uint8_t> block() const { return block_; }
  // True once the source has no byte left after the blocks read.
  bool exhausted() const { return source_.empty(); }

 private:
  OwnedBytes source_;
  std::vector<uint8_t> own_buffer_;
  std::vector<uint8_t>* buffer_ = &own_buffer_;
  std::span<const uint8_t> block_;
};

enum class SSTableValueKind { Unit, Range, BlockAddr };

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

class SSTable;

// A forward stream over the keys of [lower, upper) of a table (lower included, upper excluded;
// none is unbounded), started at the block the index names for the lower bound, with the keys'
// true ordinals. Damage (a bad block, a key that does not follow the one before it, within a
// block or across blocks, keys and values that do not pair up) ends the stream with error() set,
// and it stays ended: a damaged table is never mistaken for its end.
class SSTableStreamer {
 public:
  bool advance();
  const std::vector<uint8_t>& key() const { return key_; }
  uint64_t term_ord() const { return ord_; }
  // The byte range of the current key (tables of byte ranges only).
  std::pair<uint64_t, uint64_t> range() const { return {offsets_[index_], offsets_[index_ + 1]}; }
  // The block address of the current key (version-2 indexes only).
  const BlockAddr& block_addr() const { return addrs_[index_]; }
  const std::optional<IoError>& error() const { return error_; }

 private:
  friend class SSTable;
  friend class SSTableIndex;
  SSTableStreamer() : reader_(OwnedBytes()) {}
  bool fail(IoError e);
  bool next_block();

  BlockReader reader_;
  SSTableValueKind kind_ = SSTableValueKind::Unit;
  std::span<const uint8_t> keys_;  // the unread keys of the current block
  std::vector<uint64_t> offsets_;
  std::vector<BlockAddr> addrs_;
  size_t expected_keys_ = 0;       // keys the block's values announce
  size_t index_ = 0;               // the current key within its block
  bool in_block_ = false;
  std::vector<uint8_t> key_;
  bool has_key_ = false;
  uint64_t ord_ = 0;
  uint64_t next_ord_ = 0;
  std::optional<std::vector<uint8_t>> lower_;
  std::optional<std::vector<uint8_t>> upper_;
  std::optional<IoError> error_;
  bool done_ = false;
};

class SSTable {
 public:
  // Opens a whole table (footer: index offset, key count, version 2 or 3). Lookups by key and by
  // ordinal keep the blocks they decoded, each with every 16th key written out, so that the next
  // lookup in a block neither decompresses it again nor walks its keys from the first: the least
  // recently used go once they hold more than cache_bytes (0: nothing is kept). Copies share the
  // cache; streams read their blocks without it.
  static IoResult<SSTable> open(OwnedBytes bytes, SSTableValueKind kind,
                                size_t cache_bytes = kSSTableBlockCacheBytes);

  uint64_t num_keys() const { return num_keys_; }
  const SSTableIndex& index() const { return index_; }
  SSTableStreamer stream(std::optional<std::vector<uint8_t>> lower = std::nullopt,
                         std::optional<std::vector<uint8_t>> upper = std::nullopt) const;
  // The ordinal of key, or nothing. Compares in place, without building the keys before it.
  IoResult<std::optional<uint64_t>> term_ord(std::span<const uint8_t> key) const;
  IoResult<std::optional<uint64_t>> term_ord(std::string_view key) const {
    return term_ord(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
  }
  // The key of ordinal ord, or nothing.
  IoResult<std::optional<std::vector<uint8_t>>> ord_to_term(uint64_t ord) const;
  // The byte range stored for key in a Range table, or nothing.
  IoResult<std::optional<std::pair<uint64_t, uint64_t>>> get_range(
      std::span<const uint8_t> key) const;
  // The bytes the lookups' cache holds now.
  size_t cached_bytes() const;

 private:
  struct DecodedBlock;
  struct BlockCache;
  IoResult<std::optional<BlockAddr>> checked_block(uint64_t block) const;
  // The decoded block at addr from the cache, or decoded and kept; none when the cache is off or
  // the address spans more than one block (such lookups read the blocks as a stream).
  IoResult<std::shared_ptr<const DecodedBlock>> decoded_block(uint64_t block,
                                                              const BlockAddr& addr) const;
  OwnedBytes data_;
  SSTableIndex index_;
  uint64_t num_keys_ = 0;
  SSTableValueKind kind_ = SSTableValueKind::Unit;
  std::shared_ptr<BlockCache> cache_;  // none when the cache is off
};

}  // namespace quernix
