// PATCH /api/pages/{path_or_id}/tags, /title and /move: a page's tag list replaced, its title
// set, or its file moved to another folder. A Notes client may not change a page that holds
// secrets; the reply is the page as stored (sealed) with its new ETag.

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/routes/secret_route_util.h"
#include "app/local_api/services.h"
#include "app/pages/move.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;

struct UpdateTagsBody {
  std::vector<std::string> tags;
  static const core::RecordSchema& record_schema();
};
const core::RecordSchema& UpdateTagsBody::record_schema() {
  static const core::RecordSchema s{
      "struct UpdateTagsBody", {core::field<&UpdateTagsBody::tags>("tags")}, true};
  return s;
}

struct UpdateTitleBody {
  std::string title;
  static const core::RecordSchema& record_schema();
};
const core::RecordSchema& UpdateTitleBody::record_schema() {
  static const core::RecordSchema s{
      "struct UpdateTitleBody", {core::field<&UpdateTitleBody::title>("title")}, true};
  return s;
}

struct MovePageBody {
  std::string folder;
  static const core::RecordSchema& record_schema();
};
const core::RecordSchema& MovePageBody::record_schema() {
  static const core::RecordSchema s{
      "struct MovePageBody", {core::field<&MovePageBody::folder>("folder")}, true};
  return s;
}

using PageChange = std::function<PageResult<Page>(const fs::path& root, const std::string& path)>;

// What the three share: the page found and guarded, changed, re-indexed and committed.
HttpResponse change_page(ApiRequest& req, const AuthInfo& auth, const std::string& param,
                         const std::optional<std::string>& move_folder, const PageChange& change) {
  auto root = vault_root_or_locked(req);
  if (!root) return root.error();
  auto path = resolve_page_ref(req.services(), *root, param);
  if (!path) return path.error().into_response();
  if (auto guard = notes_page_guard(*root, *path, auth.scope); !guard)
    return guard.error().into_response();
  if (move_folder && has_hidden_folder_segment(*move_folder))
    return ApiError{400, ApiErrorCode::BadRequest, kHiddenFolderMessage, {}}.into_response();
  auto page = change(*root, *path);
  if (!page) return vault_error_to_api_error(page.error()).into_response();
  reindex_and_commit(req.services(), *page);
  return page_json_response(*page, auth.scope);
}

// An edit of the page's front matter in one write; a page of the memory folder carries the
// client that wrote it.
PageResult<Page> edit_meta(const fs::path& root, const std::string& path, const AuthInfo& auth,
                           const std::function<void(PageMeta&)>& edit) {
  return edit_page_file(root, path, [&](PageMeta& meta, std::string&) {
    edit(meta);
    stamp_api_writer(meta, path, auth);
  });
}

HttpResponse update_page_tags_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto param = extract_path_param(req);
  if (!param) return param.error();
  auto body = json_body_as<UpdateTagsBody>(req);
  if (!body) return body.error();
  return change_page(req, *auth, *param, std::nullopt, [&](const fs::path& root, const std::string& path) {
    return edit_meta(root, path, *auth, [&](PageMeta& m) { m.tags = body->tags; });
  });
}

HttpResponse update_page_title_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto param = extract_path_param(req);
  if (!param) return param.error();
  auto body = json_body_as<UpdateTitleBody>(req);
  if (!body) return body.error();
  return change_page(req, *auth, *param, std::nullopt, [&](const fs::path& root, const std::string& path) {
    return edit_meta(root, path, *auth, [&](PageMeta& m) { m.title = body->title; });
  });
}

HttpResponse move_page_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto param = extract_path_param(req);
  if (!param) return param.error();
  auto body = json_body_as<MovePageBody>(req);
  if (!body) return body.error();
  return change_page(req, *auth, *param, body->folder, [&](const fs::path& root, const std::string& path) {
    // A name taken in the target gives the moved page a free one; the other page stays.
    auto moved = move_page_to_folder(root, path, body->folder);
    if (!moved) return moved;
    const bool same_folder = moved->path == path;
    if (!same_folder && !in_memory_folder(moved->path)) return moved;
    // A move into the page's own folder still writes it, as any other change does.
    return edit_meta(root, moved->path, *auth, [&](PageMeta& m) { m.folder = body->folder; });
  });
}

}  // namespace

void add_page_change_routes(RouteTable& table) {
  table.add("PATCH", "/api/pages/{path_or_id}/move", move_page_route);
  table.add("PATCH", "/api/pages/{path_or_id}/title", update_page_title_route);
  table.add("PATCH", "/api/pages/{path_or_id}/tags", update_page_tags_route);
}

}  // namespace sorvel
