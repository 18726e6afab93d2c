/*
 * Hashes JSON paths and numbers them by arrival, then derives a second numbering by byte order.
 * Lookup and registration share one map whose size is the next free id, so ids stay dense as long
 * as entries are only added.
 */
#include "quernix/schema/json_path_id.h"

#include <algorithm>

#include "quernix/common/error.h"

namespace quernix {

std::uint64_t json_path_hash(std::string_view path) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto step = [&](std::uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  };
  for (char c : path) step(static_cast<std::uint8_t>(c));
  step(0xff);
  return h;
}

std::optional<std::uint32_t> JsonPathIdMap::get(std::string_view path) const {
  auto it = ids_.find(path);  // heterogeneous: no copy of the path
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

std::uint32_t JsonPathIdMap::register_path(std::string_view path) {
  // Stops before the size no longer fits, so the largest id given out is UINT32_MAX - 1.
  if (ids_.size() >= UINT32_MAX) panic("too many JSON paths in one segment");
  auto id = static_cast<std::uint32_t>(ids_.size());
  // For a path already present, emplace changes nothing and the old id is returned.
  auto [it, inserted] = ids_.emplace(std::string(path), id);
  return it->second;
}

std::uint32_t JsonPathIdMap::get_or_register(std::string_view path) {
  if (auto id = get(path)) return *id;
  return register_path(path);
}

JsonPathIdMap::Ordering JsonPathIdMap::ordering() const {
  // Pointers spare copying the paths while sorting; they stay valid because the map is not changed
  // here.
  std::vector<const std::pair<const std::string, std::uint32_t>*> entries;
  entries.reserve(ids_.size());
  for (const auto& e : ids_) entries.push_back(&e);
  // std::string compares as unsigned bytes, a proper prefix first.
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  Ordering out;
  out.ordered_id.resize(entries.size());
  out.paths.reserve(entries.size());
  for (std::uint32_t rank = 0; rank < entries.size(); ++rank) {
    // Dense ids fill each slot exactly once. With b = 0 and a = 1, the sorted order is a, b and
    // ordered_id becomes {1, 0}.
    out.ordered_id[entries[rank]->second] = rank;
    out.paths.push_back(entries[rank]->first);
  }
  return out;
}

}  // namespace quernix
