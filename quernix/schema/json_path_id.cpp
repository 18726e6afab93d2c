#include "quernix/schema/json_path_id.h"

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
  if (ids_.size() >= UINT32_MAX) panic("too many JSON paths in one segment");
  auto id = static_cast<std::uint32_t>(ids_.size());
  auto [it, inserted] = ids_.emplace(std::string(path), id);
  return it->second;
}

std::uint32_t JsonPathIdMap::get_or_register(std::string_view path) {
  if (auto id = get(path)) return *id;
  return register_path(path);
}

}  // namespace quernix
