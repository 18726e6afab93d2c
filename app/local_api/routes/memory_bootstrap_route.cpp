// POST /api/memory/{namespace}/bootstrap: a namespace's starter pages, the guide and three
// templates ("global" has a set of its own); titles already present are left alone.

#include "app/git/git_state.h"
#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/memory_route_util.h"
#include "app/local_api/routes/page_write_reply.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/pages/memory_guide.h"

namespace sorvel {
namespace {

// Seeds a namespace by walking a fixed list of pages under one namespace lock, writing each title
// that is missing and noting each that is present. The first failure ends the walk but is held
// back until the pages already written have been finished; only then is the error or the summary
// sent. Calling it again is harmless to edited pages, since a title that is found is never
// written.
struct StarterPage {
  std::string_view title;
  MemoryKind kind;
  std::vector<std::string> tags;
  // A view, not a copy: the text behind it must outlive the list, as the literals below do.
  std::string_view body;
};

// These texts are used only when a title is missing, so changing one affects later bootstraps and
// not memories that already exist.
constexpr std::string_view kConventions =
    "# Conventions\n\nRecord this project's coding conventions, naming rules, patterns, and "
    "gotchas\nhere. Read this before writing code; update it when you establish a new "
    "pattern.\n\n- (none recorded yet)\n";
constexpr std::string_view kDecisions =
    "# Decisions\n\nRecord architecture/design decisions here, most recent first. One entry "
    "each:\n\n## YYYY-MM-DD \u2014 <title>\n- Decision:\n- Context:\n- Alternatives considered "
    "/ rejected:\n- Consequences:\n\n(no decisions recorded yet)\n";
constexpr std::string_view kSessionLog =
    "# Session log\n\nAppend a short entry at the end of each work session, most recent "
    "first.\n\n## YYYY-MM-DD\n- Changed:\n- Decided:\n- Open questions:\n";
constexpr std::string_view kStandards =
    "# Standards\n\nEngineering practices that apply to EVERY project. Seeded empty \u2014 the "
    "AI fills\nthis in from observed practice; the user curates it directly in Sorvel "
    "and\ntheir edits are authoritative.\n\n- (none recorded yet)\n";
constexpr std::string_view kPreferences =
    "# Preferences\n\nHow the user likes work delivered, reported, and communicated \u2014 "
    "across all\nprojects. Seeded empty \u2014 the AI fills this in as preferences become "
    "clear; the\nuser curates it directly in Sorvel.\n\n- (none recorded yet)\n";
constexpr std::string_view kProjectsIndex =
    "# Projects index\n\nOne line per project namespace: `namespace \u2014 what it is`. Add your "
    "project\nhere when bootstrapping it.\n\n- (no projects registered yet)\n";

// The order here is the order of writing and of the titles in the reply, with the guide first in
// both sets. The match is exact: "global" gets standards, preferences and projects-index after the
// guide, while any other name, "Global" included, gets conventions, decisions and session-log.
std::vector<StarterPage> starter_pages(std::string_view ns) {
  StarterPage guide{"_guide", MemoryKind::Procedural, {"memory", "guide"}, MEMORY_GUIDE};
  if (ns == "global")
    return {guide,
            {"standards", MemoryKind::Procedural, {"memory", "standards", "global"}, kStandards},
            {"preferences", MemoryKind::Semantic, {"memory", "preferences", "global"}, kPreferences},
            {"projects-index", MemoryKind::Semantic, {"memory", "projects", "global"},
             kProjectsIndex}};
  return {guide,
          {"conventions", MemoryKind::Procedural, {"memory", "conventions"}, kConventions},
          {"decisions", MemoryKind::Semantic, {"memory", "adr", "decisions"}, kDecisions},
          {"session-log", MemoryKind::Episodic, {"memory", "session-log"}, kSessionLog}};
}

HttpResponse bootstrap_memory_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto ns = extract_path_param(req);
  if (!ns) return ns.error();
  auto access = memory_vault_access(req, *auth, *ns);
  if (!access) return access.error();
  const std::filesystem::path* root = &access->root;
  const core::SecretBytes* key = &access->key;
  if (auto v = validate_agent_namespace(*ns); !v) return page_error_reply(v.error());
  const MemoryWriter writer{auth->client_id, auth->client_name};
  std::vector<std::string> created, existed;
  // Kept instead of returned on the spot, because leaving from inside the loop would skip
  // changes.finish() for the pages already created.
  std::optional<PageWriteError> failure;
  MemoryChanges changes(req.services());
  {
    // Held across the whole loop, so lookup and write of a title form one step for others who take
    // this lock. Of two bootstraps arriving together on an empty namespace, the second finds all
    // four titles present. The enclosing braces release it before finish.
    auto serial = lock_memory_namespace(*root, *ns);
    for (const auto& starter : starter_pages(*ns)) {
      auto found = find_memory_page(*root, *ns, starter.title);
      // A failed lookup does not prove the title absent, so the loop stops rather than risk
      // writing over a page.
      if (!found) {
        failure = PageWriteError::from(found.error());
        break;
      }
      if (*found) {
        existed.emplace_back(starter.title);
        continue;
      }
      MemoryWrite w;
      w.title = starter.title;
      w.content = starter.body;
      w.tags = starter.tags;
      w.kind = starter.kind;
      // Marks the page as seeded by this route; the writer passed below still names the calling
      // client.
      w.custom_meta = CustomMeta{{"source", "bootstrap"}};
      auto page =
          write_memory_page(api_write_context(*root, key->span(), &changes.sink()), *ns, w, writer);
      if (!page) {
        failure = std::move(page.error());
        break;
      }
      created.emplace_back(starter.title);
    }
  }
  // What was created is indexed, committed and announced, also when a later page failed.
  changes.finish("memory scaffold");
  // Nothing is rolled back. If the third page fails, the first two stay, and a later call lists
  // them under existed and goes on with the rest.
  if (failure) return memory_write_reply(*failure);
  // With only standards present in "global", created holds _guide, preferences and projects-index,
  // and existed holds standards. When nothing was missing, created is an empty array and the
  // status is still 200.
  nlohmann::ordered_json o{{"namespace", *ns}, {"created", created}, {"existed", existed}};
  return HttpResponse::json(200, core::dump_compact(o));
}

}  // namespace

void add_memory_bootstrap_routes(RouteTable& table) {
  table.add("POST", "/api/memory/{namespace}/bootstrap", bootstrap_memory_route);
}

}  // namespace sorvel
