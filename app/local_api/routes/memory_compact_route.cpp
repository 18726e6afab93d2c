// POST /api/memory/{namespace}/{title}/compact: a running log of "## " sections keeps its
// newest sections and moves the rest, in order, to the dated archive page of the namespace.

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/memory_route_util.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/vault/vault_state.h"
#include "core/pages/text.h"

namespace sorvel {

MemorySections split_memory_sections(std::string_view body) {
  MemorySections out;
  bool fence = false, block = false;
  std::string* current = &out.preamble;
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t nl = body.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? body.size() : nl + 1;
    std::string_view line = body.substr(pos, end - pos);
    pos = end;
    if (!fence && !block && line.starts_with("## ")) {
      out.sections.emplace_back();
      current = &out.sections.back();
    }
    std::string_view t = core::trim_unicode(line);
    if (!block && (t.starts_with("```") || t.starts_with("~~~")))
      fence = !fence;
    else if (!fence && t.starts_with(":::secret["))
      block = true;
    else if (block && t == ":::")
      block = false;
    current->append(line);
  }
  return out;
}

namespace {

struct CompactBody {
  std::uint64_t keep_sections = 10;
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{
        "struct CompactBody",
        {core::field<&CompactBody::keep_sections>("keep_sections", core::Presence::Optional)},
        true};
    return s;
  }
};

HttpResponse compact_reply(std::size_t kept, std::size_t moved,
                           const std::optional<std::string>& archive) {
  nlohmann::ordered_json o{{"kept_sections", kept}, {"moved_sections", moved}};
  o["archive_title"] = archive ? nlohmann::ordered_json(*archive) : nlohmann::ordered_json(nullptr);
  return HttpResponse::json(200, core::dump_compact(o));
}

HttpResponse compact_memory_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto path = extract_namespace_title(req);
  if (!path) return path.error();
  auto body = json_body_as<CompactBody>(req);
  if (!body) return body.error();
  const auto& [ns, title] = *path;
  auto access = memory_vault_access(req, *auth, ns);
  if (!access) return access.error();
  const std::filesystem::path* root = &access->root;
  const core::SecretBytes* key = &access->key;
  if (auth->scope == ClientScope::Notes)
    return HttpResponse::text(
        403, "Notes token cannot compact memories (the rewrite handles secret blocks)");
  const std::size_t keep =
      body->keep_sections == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(body->keep_sections, SIZE_MAX));
  const MemoryWriter writer{auth->client_id, auth->client_name};
  auto serial = lock_memory_namespace(*root, ns);
  auto page = read_memory_page(*root, ns, title);
  if (!page) return page_error_reply(page.error());
  MemorySections parts = split_memory_sections(decrypt_secret_blocks(page->content, key->span()));
  const std::size_t n = parts.sections.size();
  if (n <= keep) return compact_reply(n, 0, std::nullopt);
  const std::string archive_title =
      title + " archive " + core::format_utc(req.services().vault_state().clock().now(), "%Y-%m-%d");
  std::string moved;
  for (std::size_t i = keep; i < n; ++i) moved += parts.sections[i];
  auto archive_found = find_memory_page(*root, ns, archive_title);
  if (!archive_found) return page_error_reply(archive_found.error());
  PageResult<Page> archive = std::unexpected(core::PageError::io("archive not written"));
  if (!*archive_found) {
    std::string text = "# " + archive_title + "\n\nSections moved out of `" + title +
                       "` by memory_compact.\n\n" + moved;
    MemoryWrite w;
    w.title = archive_title;
    w.content = text;
    w.tags = {"memory", "archive"};
    w.kind = MemoryKind::Episodic;
    archive = write_memory_page(*root, ns, w, key->span(), writer);
  } else {
    archive = append_memory_text(*root, ns, archive_title, moved, key->span(), writer);
  }
  if (!archive) return page_error_reply(archive.error());
  std::string kept = parts.preamble;
  for (std::size_t i = 0; i < keep; ++i) kept += parts.sections[i];
  MemoryWrite w;
  w.title = title;
  w.content = kept;
  w.tags = page->meta.tags;
  w.ttl_hours = page->meta.ttl_hours;
  w.custom_meta = page->meta.custom_meta;
  auto rewritten = write_memory_page(*root, ns, w, key->span(), writer);
  if (!rewritten) return page_error_reply(rewritten.error());
  // Both pages are re-indexed, so search finds the moved sections in the archive only.
  std::vector<QueuedIndexChange> indexing;
  indexing.push_back(queue_page_reindex(req.services(), *archive));
  indexing.push_back(queue_page_reindex(req.services(), *rewritten));
  serial.unlock();
  wait_reindexed(indexing);
  commit_change_locked(req.services(), title);
  req.services().notify_pages_changed();
  return compact_reply(keep, n - keep, archive_title);
}

}  // namespace

void add_memory_compact_routes(RouteTable& table) {
  table.add("POST", "/api/memory/{namespace}/{title}/compact", compact_memory_route);
}

}  // namespace sorvel
