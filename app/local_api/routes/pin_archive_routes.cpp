// PATCH /api/pages/{path_or_id}/pin and /archive: one front-matter flag set to a value, or
// flipped when none is given. A Notes client may not touch a page that holds secrets.

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/page_write_reply.h"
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

// What the twins share: the flag set to the body's value, or turned over without one.
HttpResponse flag_route(ApiRequest& req, const PageChangeSink& sink,
                        const std::function<void(PageMeta&)>& set) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto param = extract_path_param(req);
  if (!param) return param.error();
  return write_meta_change(
      req, *auth, *param, sink, [&](PageDraft& draft) { set(draft.meta); }, false);
}

HttpResponse pin_route(ApiRequest& req) {
  auto body = json_body_as<PinBody>(req);
  if (!body) return body.error();
  // A pin is only announced: it neither changes what search finds nor needs a commit of its own.
  PageChangeSink sink;
  sink.notify = [&req] { req.services().notify_pages_changed(); };
  return flag_route(req, sink, [&](PageMeta& m) { m.pinned = body->pinned.value_or(!m.pinned); });
}

HttpResponse archive_route(ApiRequest& req) {
  auto body = json_body_as<ArchiveBody>(req);
  if (!body) return body.error();
  return flag_route(req, api_page_sink(req.services()),
                    [&](PageMeta& m) { m.archived = body->archived.value_or(!m.archived); });
}

}  // namespace

void add_pin_archive_routes(RouteTable& table) {
  table.add("PATCH", "/api/pages/{path_or_id}/pin", pin_route);
  table.add("PATCH", "/api/pages/{path_or_id}/archive", archive_route);
}

}  // namespace sorvel
