// PATCH /api/pages/{path_or_id}/pin and /archive: one front-matter flag set to a value, or
// flipped when none is given. A Notes client may not touch a page that holds secrets.

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/pages/listing.h"

namespace sorvel {
namespace {

struct PinBody {
  std::optional<bool> pinned;
  static const core::RecordSchema& record_schema();
};
const core::RecordSchema& PinBody::record_schema() {
  static const core::RecordSchema s{
      "struct PinBody", {core::field<&PinBody::pinned>("pinned", core::Presence::Optional)}};
  return s;
}

struct ArchiveBody {
  std::optional<bool> archived;
  static const core::RecordSchema& record_schema();
};
const core::RecordSchema& ArchiveBody::record_schema() {
  static const core::RecordSchema s{
      "struct ArchiveBody",
      {core::field<&ArchiveBody::archived>("archived", core::Presence::Optional)}};
  return s;
}

PageResult<Page> assign_page_pinned(const std::filesystem::path& root, std::string_view path,
                                    bool value) {
  return edit_page_file(root, path, [&](PageMeta& m, std::string&) { m.pinned = value; });
}

PageResult<Page> assign_page_archived(const std::filesystem::path& root, std::string_view path,
                                      bool value) {
  return edit_page_file(root, path, [&](PageMeta& m, std::string&) { m.archived = value; });
}

// What the twins share; `change` writes the flag and `after` ends the request's work.
HttpResponse flag_route(
    ApiRequest& req,
    const std::function<PageResult<Page>(const std::filesystem::path&, const std::string&)>& change,
    const std::function<void(const Page&)>& after) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto param = extract_path_param(req);
  if (!param) return param.error();
  auto root = vault_root_or_locked(req);
  if (!root) return root.error();
  auto path = resolve_page_ref(req.services(), *root, *param);
  if (!path) return path.error().into_response();
  if (auto guard = notes_page_guard(*root, *path, auth->scope); !guard)
    return guard.error().into_response();
  auto page = change(*root, *path);
  if (!page) return vault_error_to_api_error(page.error()).into_response();
  after(*page);
  return HttpResponse::json(200, page_json_in_scope(*page, auth->scope));
}

HttpResponse pin_route(ApiRequest& req) {
  auto body = json_body_as<PinBody>(req);
  if (!body) return body.error();
  return flag_route(
      req,
      [&](const std::filesystem::path& root, const std::string& path) {
        return body->pinned ? assign_page_pinned(root, path, *body->pinned)
                            : set_page_pinned(root, path);
      },
      [&](const Page&) { req.services().notify_pages_changed(); });
}

HttpResponse archive_route(ApiRequest& req) {
  auto body = json_body_as<ArchiveBody>(req);
  if (!body) return body.error();
  return flag_route(
      req,
      [&](const std::filesystem::path& root, const std::string& path) {
        return body->archived ? assign_page_archived(root, path, *body->archived)
                              : set_page_archived(root, path);
      },
      [&](const Page& page) { reindex_and_commit(req.services(), page); });
}

}  // namespace

void add_pin_archive_routes(RouteTable& table) {
  table.add("PATCH", "/api/pages/{path_or_id}/pin", pin_route);
  table.add("PATCH", "/api/pages/{path_or_id}/archive", archive_route);
}

}  // namespace sorvel
