// memory_overview: every agent-memory namespace with its pages, which are stale, which wait
// for the owner's review, who wrote them and how often agents read them.

#include <algorithm>

#include "app/commands/api/api_commands.h"
#include "app/commands/command_util.h"
#include "app/pages/memory_pages.h"
#include "app/pages/memory_reads.h"
#include "app/vault/vault_state.h"
#include "core/util/log.h"

namespace sorvel::commands {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kMemoryOverviewLog = "sorvel_lib::commands::api";

// An absent time becomes JSON null rather than a missing member, so each row has the same keys
// whatever the page's metadata holds.
ordered_json optional_time(const std::optional<core::UtcTime>& t) {
  return t ? ordered_json(core::format_rfc3339(*t)) : ordered_json(nullptr);
}

// The same rule for values that convert to JSON by themselves, such as text. Times go through
// optional_time instead, because they must be formatted first.
template <class T>
ordered_json optional_value(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Builds one row from the page's metadata and its entry in the read statistics. The caller passes
// the current time in, and ordered_json keeps the members in the order they are set here.
ordered_json page_row(const PageSummary& p, const ReadStatsMap& reads, core::UtcTime now) {
  const PageMeta& m = p.meta;
  ordered_json o;
  o["path"] = p.path;
  o["title"] = m.title;
  o["kind"] = optional_value(m.memory_kind);
  // A superseded page is stale whatever its dates say. Otherwise it turns stale once valid_until
  // lies strictly before now: valid until 12:00 is still current at 12:00 and stale a moment
  // later. Without valid_until a page does not expire.
  o["stale"] = m.superseded_by.has_value() || (m.valid_until && *m.valid_until < now);
  // An explicit flag wins, whether true or false. Without one, a page that a client wrote counts
  // as waiting for review, and a page with no writing client counts as reviewed.
  o["reviewed"] = m.reviewed ? *m.reviewed : !m.written_by_client.has_value();
  o["written_by_name"] = optional_value(m.written_by_name);
  o["updated_at"] = core::format_rfc3339(m.updated_at);
  o["verified_on"] = optional_time(m.verified_on);
  o["valid_until"] = optional_time(m.valid_until);
  o["superseded_by"] = optional_value(m.superseded_by);
  // Statistics are keyed by the page's id, not its path. A page without an entry shows 0 reads and
  // a null last_read.
  auto r = reads.find(m.id);
  o["read_count"] = r == reads.end() ? 0 : r->second.read_count;
  o["last_read"] = r == reads.end() ? ordered_json(nullptr)
                                    : ordered_json(core::format_rfc3339(r->second.last_read));
  return o;
}

}  // namespace

bool register_memory_overview_command(CommandTable& t) {
  return t.add_sync("memory_overview", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    auto root = (*vault)->vault_path();
    if (!root) return fail_text("Vault not open");
    // Loaded once for the whole vault, then looked up for every page in every namespace.
    const ReadStatsMap reads = load_read_stats(*root);
    auto namespaces = list_memory_namespaces(*root);
    if (!namespaces) return fail_text(namespaces.error().message());
    ordered_json out = ordered_json::array();
    for (const std::string& ns : *namespaces) {
      // A folder no agent could have made (its name is no namespace) is not part of the
      // overview, and does not hide the others.
      if (auto v = validate_agent_namespace(ns); !v) {
        log::warn(kMemoryOverviewLog,
                  "[api] memory overview leaves out the folder ai/memory/{}: {}", ns,
                  v.error().message());
        continue;
      }
      auto pages = list_namespace_memories(*root, ns, std::nullopt);
      // Unlike a folder with an unusable name, which is skipped, a namespace that cannot be listed
      // fails the whole command, so a partial overview is not answered as if it were complete.
      if (!pages) return fail_text(pages.error().message());
      ordered_json rows = ordered_json::array();
      for (const PageSummary& p : *pages)
        rows.push_back(page_row(p, reads, (*vault)->clock().now()));
      ordered_json entry;
      entry["namespace"] = ns;
      entry["pages"] = std::move(rows);
      out.push_back(std::move(entry));
    }
    return raw_json(core::dump_compact(out));
  });
}

}  // namespace sorvel::commands
