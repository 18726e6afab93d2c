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

namespace sorvel {

MemorySections split_memory_sections(std::string_view body) {
  // A "## " line starts a section only outside code fences and secret blocks, as the blocks'
  // one walk finds them: a section never splits a block the sealer seals.
  std::vector<std::size_t> starts;
  SecretBlockWalk walk;
  walk.text = [&](const SecretTextLine& l) {
    if (!l.delimiter && !l.fenced && l.line.text.starts_with("## ")) starts.push_back(l.line.begin);
  };
  visit_secret_blocks(body, walk);
  MemorySections out;
  out.preamble = std::string(body.substr(0, starts.empty() ? body.size() : starts.front()));
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : body.size();
    out.sections.emplace_back(body.substr(starts[i], end - starts[i]));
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
  // The last section would move with its block left open, into the archive in the clear.
  if (auto unclosed = refuse_unclosed_memory(*page, title)) return page_error_reply(*unclosed);
  const std::string archive_title =
      title + " archive " + core::format_utc(req.services().vault_state().clock().now(), "%Y-%m-%d");
  std::string moved;
  for (std::size_t i = keep; i < n; ++i) moved += parts.sections[i];
  auto archive_found = find_memory_page(*root, ns, archive_title);
  if (!archive_found) return page_error_reply(archive_found.error());
  MemoryChanges changes(req.services());
  const PageWriteContext ctx = api_write_context(*root, key->span(), &changes.sink());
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
  std::string kept = parts.preamble;
  for (std::size_t i = 0; i < keep; ++i) kept += parts.sections[i];
  MemoryWrite w;
  w.title = title;
  w.content = kept;
  w.tags = page->meta.tags;
  w.ttl_hours = page->meta.ttl_hours;
  w.custom_meta = page->meta.custom_meta;
  auto rewritten = write_memory_page(ctx, ns, w, writer);
  if (!rewritten) return memory_write_reply(rewritten.error());
  // Both pages are re-indexed, so search finds the moved sections in the archive only.
  serial.unlock();
  changes.finish(title);
  return compact_reply(keep, n - keep, archive_title);
}

}  // namespace

void add_memory_compact_routes(RouteTable& table) {
  table.add("POST", "/api/memory/{namespace}/{title}/compact", compact_memory_route);
}

}  // namespace sorvel
