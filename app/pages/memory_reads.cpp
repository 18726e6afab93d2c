#include "app/pages/memory_reads.h"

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

}  // namespace sorvel
