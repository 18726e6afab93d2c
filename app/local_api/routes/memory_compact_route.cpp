// POST /api/memory/{namespace}/{title}/compact: a running log of "## " sections keeps its
// newest sections and moves the rest, in order, to the dated archive page of the namespace.

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/memory_route_util.h"
#include "app/local_api/routes/page_write_reply.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/pages/secret.h"
#include "app/vault/vault_state.h"
#include "core/pages/text.h"
#include "core/sync/working_tree_lock.h"

namespace sorvel {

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
  // Declared before the locks, so that what it queued is waited for only once they are let go.
  MemoryChanges changes(req.services());
  auto serial = lock_memory_namespace(*root, ns);
  // From the read to the page's write: a write answered meanwhile would otherwise be undone by
  // the rewrite of what was read before it. Both writes come under this lock (no page lock is
  // taken, as in a folder rename), and their changes are only queued until it is let go.
  std::unique_lock tree_lock(core::working_tree_mutex());
  auto page = read_memory_page(*root, ns, title);
  if (!page) return page_error_reply(page.error());
  MemorySections parts = split_memory_sections(decrypt_secret_blocks(page->content, key->span()));
  const std::size_t n = parts.sections.size();
  if (n <= keep) return compact_reply(n, 0, std::nullopt);
  // The last section would move with its block left open, into the archive in the clear.
  if (auto unclosed = refuse_unclosed_memory(*page, title)) return page_error_reply(*unclosed);
  const std::string archive_title =
      title + " archive " + core::format_utc(req.services().vault_state().clock().now(), "%Y-%m-%d");
  std::string moved;
  for (std::size_t i = keep; i < n; ++i) moved += parts.sections[i];
  auto archive_found = find_memory_page(*root, ns, archive_title);
  if (!archive_found) return page_error_reply(archive_found.error());
  PageWriteContext ctx = api_write_context(*root, key->span(), &changes.sink());
  ctx.tree_locked_by_caller = true;
  PageWriteResult<PageWritten> archive = std::unexpected(PageWriteError{});
  if (!*archive_found) {
    std::string text = "# " + archive_title + "\n\nSections moved out of `" + title +
                       "` by memory_compact.\n\n" + moved;
    MemoryWrite w;
    w.title = archive_title;
    w.content = text;
    w.tags = {"memory", "archive"};
    w.kind = MemoryKind::Episodic;
    archive = write_memory_page(ctx, ns, w, writer);
  } else {
    archive = append_memory_text(ctx, ns, archive_title, moved, writer);
  }
  if (!archive) return memory_write_reply(archive.error());
  // Only a program that takes none of the locks can have saved the page since it was read: the
  // sections it keeps then go on the page only when the archive got the rest as they are now,
  // and only while the file is still the one read here.
  PageWritePolicy unchanged;
  unchanged.only_if_unchanged = true;
  bool changed = false;
  auto rewritten = write_page(ctx, ExistingPage{page->path}, unchanged, [&](PageDraft& draft) {
    const Page& now = *draft.stored();
    MemorySections current = split_memory_sections(decrypt_secret_blocks(now.content, key->span()));
    std::string rest;
    for (std::size_t i = keep; i < current.sections.size(); ++i) rest += current.sections[i];
    if (current.sections.size() <= keep || rest != moved) {
      changed = true;
      return false;
    }
    std::string kept = std::move(current.preamble);
    for (std::size_t i = 0; i < keep; ++i) kept += current.sections[i];
    MemoryWrite w;
    w.title = title;
    w.tags = now.meta.tags;
    w.ttl_hours = now.meta.ttl_hours;
    w.custom_meta = now.meta.custom_meta;
    draft.set_plain_body(strip_unreviewed_wrapper(kept));
    apply_memory_meta(draft.meta, MemoryMetaContext{w.tags, ns, w, writer});
    return true;
  });
  tree_lock.unlock();
  serial.unlock();
  // Both pages are re-indexed, so search finds the moved sections in the archive only; a
  // failed rewrite leaves the archive with what it got, which is recorded all the same.
  changes.finish(rewritten ? title : archive_title);
  if (!rewritten && (changed || rewritten.error().kind == PageWriteError::Kind::Changed))
    return HttpResponse::text(
        409, "the memory page changed while it was compacted; run the compaction again");
  if (!rewritten) return memory_write_reply(rewritten.error());
  return compact_reply(keep, n - keep, archive_title);
}

}  // namespace

void add_memory_compact_routes(RouteTable& table) {
  table.add("POST", "/api/memory/{namespace}/{title}/compact", compact_memory_route);
}

}  // namespace sorvel
