#pragma once
// Indexing memory: 1 MiB zeroed pages addressed by 32-bit addresses (page << 20 | offset),
// bump-allocated, never freed one by one. ArenaHashMap keeps its bucket table beside its own
// arena; ExpUnrolledLinkedList is a growable byte list stored in an arena as blocks of doubling
// size (8 .. 32,768 bytes) chained by 4-byte addresses.

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace quernix {

inline constexpr uint32_t kArenaPageSize = 1u << 20;
inline constexpr uint32_t kArenaMaxPages = 4096;
inline constexpr uint32_t kArenaNullAddress = 0xFFFFFFFF;

class MemoryArena {
 public:
  // No page yet; the first allocation adds one. The page limit is lowered only by tests.
  explicit MemoryArena(uint32_t max_pages = kArenaMaxPages);
  MemoryArena(const MemoryArena&) = delete;
  MemoryArena& operator=(const MemoryArena&) = delete;
  MemoryArena(MemoryArena&&) = default;
  MemoryArena& operator=(MemoryArena&&) = default;
  // Lightly used pages go back, cleared, to a small pool the next arenas take from.
  ~MemoryArena();

  // Appends a zeroed page whose first len bytes count as used; panics past 4,096 pages
  // ("assertion failed: page_id < 4096").
  uint32_t add_page(uint32_t len);
  // A run of len fresh bytes (len <= 1 MiB); a run never crosses a page.
  uint32_t allocate_space(uint32_t len);

  uint8_t* data(uint32_t addr) { return pages_[addr >> 20].get() + (addr & 0xFFFFF); }
  const uint8_t* data(uint32_t addr) const { return pages_[addr >> 20].get() + (addr & 0xFFFFF); }
  uint32_t read_u32(uint32_t addr) const {
    uint32_t v;
    std::memcpy(&v, data(addr), 4);
    return v;
  }
  void write_u32(uint32_t addr, uint32_t v) { std::memcpy(data(addr), &v, 4); }

  size_t num_pages() const { return pages_.size(); }
  size_t mem_usage() const { return pages_.size() * kArenaPageSize; }

 private:
  struct FreePage {
    void operator()(uint8_t* p) const;
  };
  std::vector<std::unique_ptr<uint8_t[], FreePage>> pages_;
  std::vector<uint32_t> used_;  // used bytes of each page before the last
  uint32_t last_len_ = 0;  // used bytes of the last page
  uint32_t max_pages_;
};

// The bucket table of the arena hash map; the keyed operations live with the columnar writer.
// The open-addressing bucket table of an arena hash map; its entries live in an arena that the
// owner chooses (its own, or one shared with other tables).
class ArenaBucketTable {
 public:
  struct Bucket {
    uint32_t addr = kArenaNullAddress;
    uint32_t hash = 0;
  };
  // Table length: the largest power of two not above max(capacity, 1).
  static ArenaBucketTable with_capacity(size_t capacity);
  // Doubles the table (at least 8 buckets), re-probing each entry from (hash + 1) & mask.
  void resize();
  // Places an entry at the first empty bucket from (hash + 1) & mask; the caller grows the table
  // first when occupied * 2 >= table length.
  size_t insert_bucket(uint32_t hash, uint32_t addr);

  const std::vector<Bucket>& table() const { return table_; }
  size_t occupied() const { return occupied_; }
  size_t mem_usage() const { return table_.size() * sizeof(Bucket); }

 private:
  std::vector<Bucket> table_;
  size_t mask_ = 0;
  size_t occupied_ = 0;
};

// A bucket table with an arena of its own.
class ArenaHashMap {
 public:
  using Bucket = ArenaBucketTable::Bucket;
  static ArenaHashMap with_capacity(size_t capacity) {
    ArenaHashMap m;
    m.buckets_ = ArenaBucketTable::with_capacity(capacity);
    return m;
  }
  void resize() { buckets_.resize(); }
  size_t insert_bucket(uint32_t hash, uint32_t addr) { return buckets_.insert_bucket(hash, addr); }

  const std::vector<Bucket>& table() const { return buckets_.table(); }
  size_t occupied() const { return buckets_.occupied(); }
  MemoryArena& arena() { return arena_; }
  const MemoryArena& arena() const { return arena_; }
  size_t mem_usage() const { return arena_.mem_usage() + buckets_.mem_usage(); }

 private:
  ArenaBucketTable buckets_;
  MemoryArena arena_;
};

struct ExpUnrolledLinkedList {
  uint32_t head = kArenaNullAddress;
  uint32_t tail = kArenaNullAddress;
  uint16_t remaining_cap = 0;
  uint16_t block_num = 2;

  void extend_from_slice(MemoryArena& arena, std::span<const uint8_t> bytes);
  void read_to_end(const MemoryArena& arena, std::vector<uint8_t>& out) const;
};

}  // namespace quernix
