#include "app/pages/memory_pages.h"

#include <algorithm>

#include "app/pages/safe_path.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/log.h"

namespace sorvel {
namespace fs = std::filesystem;

std::vector<PageSummary> list_memory_pages(const fs::path& root,
                                           const std::optional<std::string>& filter) {
  std::vector<PageSummary> out;
  fs::path tree = root / "ai" / "memory";
  std::error_code ec;
  if (!fs::exists(tree, ec)) return out;
  walk_pages(root, tree, PageWalkSkip::MediaOnly, [&](std::string path, SplitPage page) {
    if (filter && page.meta.folder != *filter) return;
    std::string snippet = page.meta.encrypted ? "[Encrypted page]" : page_snippet(page.body);
    out.push_back({std::move(page.meta), std::move(path), std::move(snippet)});
  });
  return out;
}

PageResult<MemoryKind> parse_memory_kind(std::string_view text) {
  std::string t(core::trim_unicode(text));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (t == "episodic") return MemoryKind::Episodic;
  if (t == "semantic") return MemoryKind::Semantic;
  if (t == "procedural") return MemoryKind::Procedural;
  return std::unexpected(PageError::invalid_frontmatter(
      "memory kind must be episodic, semantic or procedural, got '" + t + "'"));
}

std::size_t purge_expired_memory_pages(const fs::path& root, RetentionDays days_by_kind,
                                       const core::Clock& clock) {
  core::UtcTime now = clock.now();
  std::size_t count = 0;
  for (const auto& summary : list_memory_pages(root, std::nullopt)) {
    auto page = read_page_file(root, summary.path);
    if (!page) continue;
    std::uint32_t days = 0;
    if (page->meta.memory_kind)
      if (auto k = parse_memory_kind(*page->meta.memory_kind))
        days = days_by_kind[static_cast<std::size_t>(*k)];
    std::uint64_t hours;
    if (page->meta.ttl_hours && *page->meta.ttl_hours > 0) {
      hours = *page->meta.ttl_hours;
    } else if (days == 0) {
      continue;
    } else {
      hours = static_cast<std::uint64_t>(days) * 24;
    }
    std::int64_t capped = static_cast<std::int64_t>(std::min(hours, kMaxMemoryTtlHours));
    core::UtcTime expiry{page->meta.updated_at.secs + capped * 3600, page->meta.updated_at.nanos};
    if (!(expiry < now)) continue;
    auto full = resolve_page_path(root, summary.path);
    if (!full) continue;
    std::error_code ec;
    if (!fs::is_regular_file(*full, ec) || !fs::remove(*full, ec) || ec) continue;
    ++count;
    log::info("sorvel_lib::pages::memory", "Cleaned up expired memory: {} (ttl={}h)",
              page->meta.title, hours);
  }
  return count;
}

TruncatedBody truncate_memory_body(std::string_view body, std::size_t max_bytes, bool tail) {
  if (body.size() <= max_bytes) return {std::string(body), body.size(), false};
  std::vector<std::string_view> sections;
  std::size_t pos = 0;
  // Lines end where core::split_lines ends them: "\n", "\r\n" or a lone "\r".
  auto next_line = [&](std::size_t from) {
    std::size_t nl = body.find_first_of("\r\n", from);
    if (nl == std::string_view::npos) return body.size();
    return body[nl] == '\r' && nl + 1 < body.size() && body[nl + 1] == '\n' ? nl + 2 : nl + 1;
  };
  while (pos < body.size()) {
    std::size_t end = next_line(pos);
    std::string_view line = body.substr(pos, end - pos);
    if (core::trim_unicode(line).starts_with(":::secret[")) {
      std::size_t e = end;
      while (e < body.size()) {
        std::size_t le = next_line(e);
        bool closing = core::trim_unicode(body.substr(e, le - e)) == ":::";
        e = le;
        if (closing) break;
      }
      end = e;
    }
    sections.push_back(body.substr(pos, end - pos));
    pos = end;
  }
  std::size_t used = 0, n = 0;
  if (!tail) {
    while (n < sections.size() && used + sections[n].size() <= max_bytes) used += sections[n++].size();
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += sections[i];
    return {std::move(out), body.size(), true};
  }
  while (n < sections.size() && used + sections[sections.size() - 1 - n].size() <= max_bytes)
    used += sections[sections.size() - 1 - n++].size();
  std::string out;
  for (std::size_t i = sections.size() - n; i < sections.size(); ++i) out += sections[i];
  return {std::move(out), body.size(), true};
}

}  // namespace sorvel
