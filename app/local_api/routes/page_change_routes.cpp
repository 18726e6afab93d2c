// PATCH /api/pages/{path_or_id}/tags, /title and /move: a page's tag list replaced, its title
// set, or its file moved to another folder. A Notes client may not change a page that holds
// secrets; the reply is the page as stored (sealed) with its new ETag.

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/page_write_reply.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/routes/secret_route_util.h"
#include "app/local_api/services.h"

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

// What the three share: the page found, then under its lock guarded, changed and written
// (its unsealed blocks sealed while the key is held), re-indexed and committed. A page of the
// memory folder carries the client that wrote it.
HttpResponse change_page(ApiRequest& req, const AuthInfo& auth, const std::string& param,
                         const std::optional<std::string>& move_folder,
                         const std::function<void(PageDraft&)>& change) {
  if (move_folder && has_hidden_folder_segment(*move_folder))
    return ApiError{400, ApiErrorCode::BadRequest, kHiddenFolderMessage, {}}.into_response();
  return write_meta_change(req, auth, param, api_page_sink(req.services()), [&](PageDraft& draft) {
    change(draft);
    const std::string& folder = move_folder ? *move_folder : draft.meta.folder;
    if (is_memory_folder(folder))
      stamp_memory_writer(draft.meta, MemoryWriter{auth.client_id, auth.client_name});
  });
}

HttpResponse update_page_tags_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto param = extract_path_param(req);
  if (!param) return param.error();
  auto body = json_body_as<UpdateTagsBody>(req);
  if (!body) return body.error();
  return change_page(req, *auth, *param, std::nullopt,
                     [&](PageDraft& draft) { draft.meta.tags = body->tags; });
}

HttpResponse update_page_title_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto param = extract_path_param(req);
  if (!param) return param.error();
  auto body = json_body_as<UpdateTitleBody>(req);
  if (!body) return body.error();
  return change_page(req, *auth, *param, std::nullopt,
                     [&](PageDraft& draft) { draft.meta.title = body->title; });
}

HttpResponse move_page_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto param = extract_path_param(req);
  if (!param) return param.error();
  auto body = json_body_as<MovePageBody>(req);
  if (!body) return body.error();
  // A name taken in the target gives the moved page a free one; the other page stays. A move
  // into the page's own folder still writes it, as any other change does.
  return change_page(req, *auth, *param, body->folder,
                     [&](PageDraft& draft) { draft.move_to(body->folder); });
}

}  // namespace

void add_page_change_routes(RouteTable& table) {
  table.add("PATCH", "/api/pages/{path_or_id}/move", move_page_route);
  table.add("PATCH", "/api/pages/{path_or_id}/title", update_page_title_route);
  table.add("PATCH", "/api/pages/{path_or_id}/tags", update_page_tags_route);
}

}  // namespace sorvel
