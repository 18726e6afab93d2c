#pragma once
// The front-matter record of a page. Field order is the key order of the written YAML.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/util/time.h"

namespace sorvel::core {

// Further keys of a page's writer; a key appears at most once.
using CustomMeta = std::map<std::string, std::string>;

struct PageMeta {
  std::string id;
  std::string title;
  UtcTime created_at;
  UtcTime updated_at;
  bool pinned = false;
  bool archived = false;
  std::vector<std::string> tags;
  std::string folder;
  bool encrypted = false;
  bool auto_encrypted = false;  // written only when true
  std::optional<std::string> agent_ns;
  std::optional<std::string> memory_type;
  std::optional<std::uint64_t> ttl_hours;
  std::optional<CustomMeta> custom_meta;
  std::optional<std::string> written_by_client;
  std::optional<std::string> written_by_name;
  std::optional<std::string> memory_kind;
  std::optional<UtcTime> valid_from;
  std::optional<UtcTime> valid_until;
  std::optional<std::string> superseded_by;
  std::optional<UtcTime> verified_on;
  std::optional<bool> reviewed;

  PageMeta clone() const { return *this; }
  friend bool operator==(const PageMeta&, const PageMeta&) = default;
};

}  // namespace sorvel::core
