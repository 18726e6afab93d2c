#include "app/pages/memory_reads.h"

#include "app/internal/internal_store.h"
#include "core/util/file.h"
#include "core/util/json.h"

namespace sorvel {
namespace fs = std::filesystem;

fs::path memory_reads_path(const fs::path& root) {
  return root / ".zuzovidodod" / "internal" / "memory-reads.json";
}

ReadStatsMap load_read_stats(const fs::path& root) {
  auto text = core::read_utf8_file(memory_reads_path(root));
  if (!text) return {};
  auto doc = core::parse_json(*text);
  if (!doc || !doc->is_object()) return {};
  auto pages = doc->find("pages");
  if (pages == doc->end() || !pages->is_object()) return {};
  ReadStatsMap out;
  for (const auto& [id, entry] : pages->items()) {
    if (!entry.is_object()) return {};
    auto last = entry.find("last_read");
    auto count = entry.find("read_count");
    if (last == entry.end() || !last->is_string() || count == entry.end() ||
        !count->is_number_unsigned())
      return {};
    auto t = core::parse_rfc3339(last->get<std::string>());
    if (!t) return {};
    out[id] = ReadStats{*t, count->get<std::uint64_t>()};
  }
  return out;
}

core::IoResult<void> save_read_stats(const fs::path& root, const ReadStatsMap& pages) {
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  for (const auto& [id, s] : pages)
    map[id] = nlohmann::ordered_json{{"last_read", core::format_rfc3339(s.last_read)},
                                     {"read_count", s.read_count}};
  nlohmann::ordered_json file{{"pages", std::move(map)}};
  return save_plain_store(root, "memory-reads.json", core::dump_pretty(file));
}

core::IoResult<ReadStats> record_memory_read(const fs::path& root, const std::string& id,
                                             const core::Clock& clock) {
  auto lock = lock_internal_store(memory_reads_path(root));
  ReadStatsMap pages = load_read_stats(root);
  ReadStats& entry = pages[id];
  entry.read_count += 1;
  entry.last_read = clock.now();
  ReadStats out = entry;
  if (auto saved = save_read_stats(root, pages); !saved) return std::unexpected(saved.error());
  return out;
}

core::IoResult<void> forget_memory_read(const fs::path& root, const std::string& id) {
  auto lock = lock_internal_store(memory_reads_path(root));
  ReadStatsMap pages = load_read_stats(root);
  if (pages.erase(id) == 0) return {};
  return save_read_stats(root, pages);
}

}  // namespace sorvel
