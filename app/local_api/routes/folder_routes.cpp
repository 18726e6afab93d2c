// GET, POST, PATCH and DELETE /api/folders: list, create, rename (the pages below get their new
// `folder`) and delete (the pages moved or trashed). Renames and deletes index the moved pages
// again and record a commit, as the window's folder commands do; a Notes client may not
// restructure a folder that holds secrets.

#include <system_error>

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/page_write_reply.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/pages/folders.h"
#include "app/pages/listing.h"
#include "app/pages/safe_path.h"
#include "app/pages/secret.h"
#include "app/search/indexing.h"
#include "app/vault/folder_changes.h"
#include "app/vault/vault_state.h"
#include "core/pages/text.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

ApiError restructure_refused() {
  return {403,
          ApiErrorCode::ScopeInsufficient,
          "Notes token cannot restructure a folder containing secrets",
          {}};
}

// Whether a Notes client may restructure the folder: none of the pages the operation will act
// on holds secrets. They are every page file below the folder's directory (found the way the
// operation finds them) and every page whose `folder` names the folder, the name trimmed as the
// operation trims it. What cannot be read cannot be cleared. The operation asks it under the
// working-tree lock, so no page written after it judged is restructured with it.
bool notes_may_restructure(const fs::path& root, std::string_view name) {
  const std::string folder(core::trim_unicode(name));
  if (auto dir = safe_join(root, folder); dir) {
    std::error_code ec;
    if (fs::is_directory(*dir, ec)) {
      fs::recursive_directory_iterator it(*dir, ec), end;
      if (ec) return false;
      for (; it != end; it.increment(ec)) {
        if (ec) return false;
        std::error_code sec;
        const fs::path& p = it->path();
        if (!fs::is_regular_file(p, sec) || p.extension() != ".md") continue;
        std::string rel = p.lexically_relative(root).generic_string();
        auto page = read_page_file(root, rel);
        if (!page || page_holds_secrets(*page)) return false;
      }
      if (ec) return false;
    }
  }
  for (const PageSummary& s : walk_vault_pages(root)) {
    if (s.meta.folder != folder && !s.meta.folder.starts_with(folder + "/")) continue;
    auto page = read_page_file(root, s.path);
    if (!page || page_holds_secrets(*page)) return false;
  }
  return true;
}

// The judge handed to the folder operation: none for a Secrets client; `refused` tells the
// route that the change was refused by it.
FolderJudge notes_folder_judge(const fs::path& root, ClientScope scope, bool& refused) {
  if (scope == ClientScope::Secrets) return {};
  return [&root, &refused](const std::string& folder) {
    refused = !notes_may_restructure(root, folder);
    return !refused;
  };
}

// The moved pages indexed as the window indexes them (opened by the write while the key is held),
// trashed ones removed, the change committed; those left in the memory folder carry the caller.
FolderChangeTail api_tail(LocalApiServices& services, const AuthInfo& auth) {
  return {[&services](const Page& page) { reindex_page_locked(services, page); },
          [&services](std::string_view id) { unindex_page_logged(services.search_state(), id); },
          [&services](std::string_view message) { commit_change_locked(services, message); },
          MemoryWriter{auth.client_id, auth.client_name}};
}

HttpResponse list_folders_route(ApiRequest& req) {
  auto vault = open_vault_plain(req, false);
  if (!vault) return vault.error();
  auto folders = collect_folders(vault->root);
  if (!folders) return page_error_reply(folders.error());
  return HttpResponse::json(200, core::dump_compact(ordered_json(*folders)));
}

struct CreateFolderBody {
  std::string name;
  static const core::RecordSchema& record_schema();
};
const core::RecordSchema& CreateFolderBody::record_schema() {
  static const core::RecordSchema s{"struct CreateFolderBody",
                                    {core::field<&CreateFolderBody::name>("name")}};
  return s;
}

HttpResponse create_folder_route(ApiRequest& req) {
  auto body = json_body_as<CreateFolderBody>(req);
  if (!body) return body.error();
  auto vault = open_vault_plain(req, false);
  if (!vault) return vault.error();
  if (auto refused = reject_hidden_folder_segments(body->name)) return std::move(*refused);
  auto made = create_folder_dir(vault->root, body->name);
  if (!made) return page_error_reply(made.error());
  commit_change_locked(req.services(), "Created folder: " + *made);
  req.services().notify_pages_changed();
  return HttpResponse::json(201, core::dump_compact(ordered_json{{"name", *made}}));
}

struct RenameFolderBody {
  std::string new_name;
  static const core::RecordSchema& record_schema();
};
const core::RecordSchema& RenameFolderBody::record_schema() {
  static const core::RecordSchema s{"struct RenameFolderBody",
                                    {core::field<&RenameFolderBody::new_name>("new_name")}};
  return s;
}

HttpResponse bad_request(std::string message) {
  return ApiError{400, ApiErrorCode::BadRequest, std::move(message), {}}.into_response();
}

HttpResponse rename_folder_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto name = extract_path_param(req);
  if (!name) return name.error();
  auto body = json_body_as<RenameFolderBody>(req);
  if (!body) return body.error();
  auto root = vault_root_or_locked(req);
  if (!root) return root.error();
  if (has_hidden_folder_segment(*name) || has_hidden_folder_segment(body->new_name))
    return bad_request(kHiddenFolderMessage);
  auto key = req.services().vault_state().master_key();
  bool refused = false;
  auto renamed = rename_folder_with_tail(
      api_write_context(*root, key ? key->span() : std::span<const std::uint8_t>(), nullptr), *name,
      body->new_name, api_tail(req.services(), *auth),
      notes_folder_judge(*root, auth->scope, refused));
  if (refused) return restructure_refused().into_response();
  if (!renamed) return vault_error_to_api_error(renamed.error()).into_response();
  req.services().notify_pages_changed();
  return HttpResponse::json(
      200, core::dump_compact(ordered_json{{"old_name", *name}, {"new_name", body->new_name}}));
}

HttpResponse delete_folder_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto name = extract_path_param(req);
  if (!name) return name.error();
  auto query = QueryParams::of(req);
  if (!query) return query.error();
  auto action = query->text("action");
  if (!action) return action.error();
  auto move_to = query->text("move_to");
  if (!move_to) return move_to.error();
  auto root = vault_root_or_locked(req);
  if (!root) return root.error();
  if (has_hidden_folder_segment(*name)) return bad_request(kHiddenFolderMessage);
  const std::string action_text = *action && **action == "delete"
                                      ? std::string("delete_pages")
                                      : "move_pages:" + move_to->value_or("general");
  auto key = req.services().vault_state().master_key();
  bool refused = false;
  auto removed = delete_folder_with_tail(
      api_write_context(*root, key ? key->span() : std::span<const std::uint8_t>(), nullptr), *name,
      action_text, core::read_config(*root).trash_retention_days, api_tail(req.services(), *auth),
      notes_folder_judge(*root, auth->scope, refused));
  if (refused) return restructure_refused().into_response();
  if (!removed) return vault_error_to_api_error(removed.error()).into_response();
  req.services().notify_pages_changed();
  return HttpResponse::empty(204);
}

}  // namespace

void add_folder_routes(RouteTable& table) {
  table.add("GET", "/api/folders", list_folders_route);
  table.add("POST", "/api/folders", create_folder_route);
  table.add("PATCH", "/api/folders/{name}", rename_folder_route);
  table.add("DELETE", "/api/folders/{name}", delete_folder_route);
}

}  // namespace sorvel
