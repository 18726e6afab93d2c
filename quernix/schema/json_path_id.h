#pragma once

// Dense ids for the JSON paths met while a segment is built, in first-seen order. The in-memory
// terms of JSON leaves carry the id instead of the path text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quernix {

// FNV-1a 64 over the path bytes followed by one byte 0xff.
std::uint64_t json_path_hash(std::string_view path);

class JsonPathIdMap {
 public:
  std::optional<std::uint32_t> get(std::string_view path) const;
  // For a path that get did not find: copies it in with the next id and returns that id.
  std::uint32_t register_path(std::string_view path);
  // Both steps.
  std::uint32_t get_or_register(std::string_view path);
  std::size_t size() const { return ids_.size(); }

  // The paths numbered by their byte order (a proper prefix first): `ordered_id[unordered id]`
  // is the path's rank, `paths[rank]` its text.
  struct Ordering {
    std::vector<std::uint32_t> ordered_id;
    std::vector<std::string> paths;
  };
  Ordering ordering() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return json_path_hash(s); }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
};

}  // namespace quernix
