#pragma once
// Keyed operations over arena hash maps: entries (16-bit key length, key bytes, a fixed-size value
// record) live in an arena, the bucket table holds only address and hash. The column maps own
// their arena (ArenaHashMap); a dictionary keeps only its table and places its entries in the
// writer's shared arena (SharedArenaHashMap).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quernix/common/memory_arena.h"

namespace quernix::columnar {

inline constexpr size_t kMaxArenaKeyLen = 65535;
inline constexpr uint32_t kArenaKeySeed = 0xC13F64AF;

uint32_t murmurhash2(std::span<const uint8_t> key, uint32_t seed);

// A bucket table whose entries live in someone else's arena.
using SharedArenaHashMap = ArenaBucketTable;

inline std::span<const uint8_t> key_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

template <class T>
T load_record(const MemoryArena& arena, uint32_t addr) {
  static_assert(std::is_trivially_copyable_v<T>);
  T v;
  std::memcpy(&v, arena.data(addr), sizeof(T));
  return v;
}

template <class T>
void store_record(MemoryArena& arena, uint32_t addr, const T& v) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(arena.data(addr), &v, sizeof(T));
}

namespace detail {
// Keys are mostly a few words long: comparing them 8 bytes at a time in place costs less than a
// call into memcmp.
inline bool entry_matches(const MemoryArena& arena, uint32_t addr, std::span<const uint8_t> key) {
  const uint8_t* p = arena.data(addr);
  const uint16_t len = static_cast<uint16_t>(p[0] | (p[1] << 8));
  if (len != key.size()) return false;
  const uint8_t* a = p + 2;
  const uint8_t* b = key.data();
  size_t n = key.size();
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  for (; n > 0; ++a, ++b, --n) {
    if (*a != *b) return false;
  }
  return true;
}
}  // namespace detail

// Address of the value record stored under `key` (used whole: a key past 65,535 bytes finds
// nothing), or none.
template <class Table>
std::optional<uint32_t> find_value(const Table& t, const MemoryArena& arena, std::span<const uint8_t> key) {
  if (key.size() > kMaxArenaKeyLen) return std::nullopt;
  const uint32_t hash = murmurhash2(key, kArenaKeySeed);
  const auto& table = t.table();
  const size_t mask = table.size() - 1;
  for (size_t pos = (static_cast<size_t>(hash) + 1) & mask;; pos = (pos + 1) & mask) {
    const auto& b = table[pos];
    if (b.addr == kArenaNullAddress) return std::nullopt;
    if (b.hash == hash && detail::entry_matches(arena, b.addr, key)) return b.addr + 2 + static_cast<uint32_t>(key.size());
  }
}

// The hash find_or_insert_hashed takes for a key of at most 65,535 bytes.
inline uint32_t arena_key_hash(std::span<const uint8_t> key) { return murmurhash2(key, kArenaKeySeed); }

// Hints that the key of this hash is about to be looked up: its first bucket, and once that is
// at hand, the entry it points to. Neither changes the table.
template <class Table>
void prefetch_bucket(const Table& t, uint32_t hash) {
  const auto& table = t.table();
  if (table.empty()) return;
  __builtin_prefetch(&table[(static_cast<size_t>(hash) + 1) & (table.size() - 1)]);
}
template <class Table>
void prefetch_entry(const Table& t, const MemoryArena& arena, uint32_t hash) {
  const auto& table = t.table();
  if (table.empty()) return;
  const auto& b = table[(static_cast<size_t>(hash) + 1) & (table.size() - 1)];
  if (b.addr != kArenaNullAddress && b.hash == hash) __builtin_prefetch(arena.data(b.addr));
}

// find_or_insert for a key of at most 65,535 bytes whose arena_key_hash is known.
template <class Table, class T>
uint32_t find_or_insert_hashed(Table& t, MemoryArena& arena, std::span<const uint8_t> key, uint32_t hash,
                               const T& fresh, bool* created) {
  if (t.occupied() * 2 >= t.table().size()) t.resize();
  const auto& table = t.table();
  const size_t mask = table.size() - 1;
  for (size_t pos = (static_cast<size_t>(hash) + 1) & mask;; pos = (pos + 1) & mask) {
    const auto& b = table[pos];
    if (b.addr == kArenaNullAddress) break;
    if (b.hash == hash && detail::entry_matches(arena, b.addr, key)) {
      if (created) *created = false;
      return b.addr + 2 + static_cast<uint32_t>(key.size());
    }
  }
  const uint32_t addr = arena.allocate_space(static_cast<uint32_t>(2 + key.size() + sizeof(T)));
  uint8_t* p = arena.data(addr);
  p[0] = static_cast<uint8_t>(key.size());
  p[1] = static_cast<uint8_t>(key.size() >> 8);
  if (!key.empty()) std::memcpy(p + 2, key.data(), key.size());
  const uint32_t value_addr = addr + 2 + static_cast<uint32_t>(key.size());
  store_record(arena, value_addr, fresh);
  t.insert_bucket(hash, addr);
  if (created) *created = true;
  return value_addr;
}

// Address of the value record under `key` cut to 65,535 bytes; an absent key gets `fresh`.
// The table grows first when it is half full, so probing always ends at an empty bucket.
template <class Table, class T>
uint32_t find_or_insert(Table& t, MemoryArena& arena, std::span<const uint8_t> key, const T& fresh, bool* created) {
  key = key.first(std::min(key.size(), kMaxArenaKeyLen));
  return find_or_insert_hashed(t, arena, key, arena_key_hash(key), fresh, created);
}

// Calls f(key, value address) for every entry, in table order.
template <class Table, class F>
void for_each_entry(const Table& t, const MemoryArena& arena, F&& f) {
  for (const auto& b : t.table()) {
    if (b.addr == kArenaNullAddress) continue;
    const uint8_t* p = arena.data(b.addr);
    const size_t len = p[0] | (p[1] << 8);
    f(std::span<const uint8_t>(p + 2, len), b.addr + 2 + static_cast<uint32_t>(len));
  }
}

}  // namespace quernix::columnar
