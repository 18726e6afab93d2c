// GET, PATCH and DELETE /api/pages/{path_or_id}/secret and PATCH .../secret/rename: the secret
// blocks of one page read (opened for a Secrets client, only their labels for a Notes client),
// one block's fields set or removed, one block removed, or one block relabelled. The writes
// are for Secrets clients only; the stored file never holds a block in the clear.

#include <map>

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/routes/secret_reference.h"
#include "app/local_api/routes/secret_route_util.h"
#include "app/local_api/services.h"
#include "app/pages/secret.h"
#include "app/search/indexing.h"
#include "app/vault/vault_state.h"

namespace sorvel {
namespace {

using nlohmann::ordered_json;

// The path is resolved and the page read for both scopes, then the ways part: a Notes client is
// answered from the stored text without the key being asked for, and a Secrets client goes on to
// decryption. A Notes client can therefore be served where a Secrets client is told that the vault
// is locked.
HttpResponse read_secret_blocks_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto param = extract_path_param(req);
  if (!param) return param.error();
  auto root = vault_root_or_locked(req);
  if (!root) return root.error();
  auto path = resolve_page_ref(req.services(), *root, *param);
  if (!path) return path.error().into_response();
  auto page = read_page_file(*root, *path);
  if (!page) return vault_error_to_api_error(page.error()).into_response();

  ordered_json items = ordered_json::array();
  if (auth->scope == ClientScope::Notes) {
    // Only the openers as stored: nothing is opened for a Notes client.
    for (const std::string& label : find_secret_blocks(page->content))
      items.push_back(ordered_json{{"label", label}, {"fields", {{"redacted", true}}}});
    // A page with one block labelled "Bank" gives
    // {"items":[{"label":"Bank","fields":{"redacted":true}}]}. Not even the names of the fields
    // are told.
    return HttpResponse::json(200, core::dump_compact(ordered_json{{"items", items}}));
  }
  // The key stays in this local because page_secret_blocks is given only a span over it.
  auto key = req.services().vault_state().master_key();
  if (!key) return ApiError::vault_locked().into_response();
  auto opened = page_secret_blocks(std::move(*page), key->span());
  if (!opened)
    return ApiError{opened.error().first, ApiErrorCode::InternalError, opened.error().second, {}}
        .into_response();
  // The blocks are parsed from the opened text; in the stored text the fields of a sealed block
  // could not be read.
  for (const SecretBlock& block : parse_each_secret_block(opened->content)) {
    ordered_json fields = ordered_json::object();
    // The map holds one reference per key and sorts them. A block with username, password and
    // username again gives fields in the order username, password, but references in the order
    // password, username.
    std::map<std::string, std::string> refs;
    for (const SecretField& f : block.fields) {
      fields[f.key] = f.value;  // a repeated key keeps its first place and its last value
      refs.try_emplace(f.key, build_secret_reference(*path, block.label, f.key));
    }
    ordered_json references = ordered_json::object();
    for (auto& [k, v] : refs) references[k] = std::move(v);
    items.push_back(ordered_json{
        {"label", block.label}, {"fields", std::move(fields)}, {"references", std::move(references)}});
  }
  std::string out = core::dump_compact(ordered_json{{"items", items}});
  return HttpResponse::json(200, std::move(out));
}

// The label and the fields are not marked optional, so a request that only removes fields still
// sends an empty "fields" object. Without the other two, nothing is removed and upsert is false.
struct PatchSecretBody {
  std::string label;
  std::map<std::string, std::string> fields;
  std::vector<std::string> delete_fields;
  bool upsert = false;
  static const core::RecordSchema& record_schema();
};

const core::RecordSchema& PatchSecretBody::record_schema() {
  using core::field;
  using core::Presence;
  // Built once, at the first request that needs it, and shared by later ones; the language makes
  // that first building thread-safe.
  static const core::RecordSchema s{
      "struct PatchSecretBody",
      {field<&PatchSecretBody::label>("label"), field<&PatchSecretBody::fields>("fields"),
       field<&PatchSecretBody::delete_fields>("delete_fields", Presence::Optional),
       field<&PatchSecretBody::upsert>("upsert", Presence::Optional)},
      true};
  return s;
}

// The handler only reads the request and describes the edit; write_secret_edit is given the
// refusal for Notes clients and a function from the opened text to the new one. That function
// refers to this handler's locals, so it must have run by the time the handler returns.
HttpResponse patch_secret_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto param = extract_path_param(req);
  if (!param) return param.error();
  auto body = json_body_as<PatchSecretBody>(req, last_value_wins());
  if (!body) return body.error();
  std::vector<SecretField> fields;
  // The map is sorted by key, so the fields reach the block editor in that order and not in the
  // order of the request.
  for (auto& [k, v] : body->fields) fields.push_back(SecretField{k, v});
  return write_secret_edit(
      req, *auth, *param, "Notes token cannot modify secret blocks",
      [&](const Page&, std::string opened) -> std::expected<SecretEditOutcome, ApiError> {
        // The edit is tried before the keys are checked, so an error of the edit itself, such as a
        // block that is not there, is the one reported when both apply. The edited text is still
        // only in memory, and a key refused below discards it. A field with an empty value is let
        // past that check: {"a:b":"x"} gives 400, {"a:b":""} does not.
        auto edited =
            render_secret_block(opened, body->label, fields, body->delete_fields, body->upsert);
        if (!edited) return std::unexpected(secret_edit_error_to_api_error(edited.error()));
        // A key the field reader would split or pass over on the next read is not written.
        for (const SecretField& f : fields)
          if (!f.value.empty() && !is_secret_field_key(f.key))
            return std::unexpected(
                ApiError{400,
                         ApiErrorCode::BadRequest,
                         "Secret field key \"" + f.key +
                             "\" may hold only letters, digits, spaces, \"-\", \".\" and \"_\"",
                         {}});
        // The false says that the page stays where it is; only the delete route can ask for the
        // trash.
        return SecretEditOutcome{std::move(edited->content), false};
      });
}

struct DeleteSecretBody {
  std::string label;
  // Off unless the client asks for it, so by default removing the last block leaves the page in
  // place.
  bool delete_page_if_empty = false;
  static const core::RecordSchema& record_schema();
};

const core::RecordSchema& DeleteSecretBody::record_schema() {
  using core::field;
  static const core::RecordSchema s{
      "struct DeleteSecretBody",
      {field<&DeleteSecretBody::label>("label"),
       field<&DeleteSecretBody::delete_page_if_empty>("delete_page_if_empty",
                                                      core::Presence::Optional)},
      true};
  return s;
}

// Follows the same path as the patch route, with the difference that its outcome may also send the
// page to the trash.
HttpResponse delete_secret_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto param = extract_path_param(req);
  if (!param) return param.error();
  auto body = json_body_as<DeleteSecretBody>(req);
  if (!body) return body.error();
  return write_secret_edit(
      req, *auth, *param, "Notes token cannot delete secret blocks",
      [&](const Page&, std::string opened) -> std::expected<SecretEditOutcome, ApiError> {
        auto removed = delete_secret_block(opened, body->label);
        // The removal gives no reason when it fails, so the error is named here and mapped by the
        // same function as the other edits' errors.
        if (!removed)
          return std::unexpected(secret_edit_error_to_api_error(SecretBlockError::BlockNotFound));
        // Both conditions are needed. A page with the heading "# Bank" and a single block goes to
        // the trash if the flag is set; without the flag the heading is kept as a page, and with
        // other text left on the page the flag has no effect.
        const bool to_trash = body->delete_page_if_empty && removed->only_headings_left;
        return SecretEditOutcome{std::move(removed->content), to_trash};
      });
}

// Both labels are needed, as neither has a default that would make sense: the old one finds the
// block and the new one replaces its label.
struct RenameSecretBody {
  std::string old_label;
  std::string new_label;
  static const core::RecordSchema& record_schema();
};

const core::RecordSchema& RenameSecretBody::record_schema() {
  using core::field;
  static const core::RecordSchema s{"struct RenameSecretBody",
                                    {field<&RenameSecretBody::old_label>("old_label"),
                                     field<&RenameSecretBody::new_label>("new_label")}};
  return s;
}

HttpResponse rename_secret_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto param = extract_path_param(req);
  if (!param) return param.error();
  auto body = json_body_as<RenameSecretBody>(req);
  if (!body) return body.error();
  return write_secret_edit(
      req, *auth, *param, "Notes token cannot rename secret blocks",
      [&](const Page&, std::string opened) -> std::expected<SecretEditOutcome, ApiError> {
        // The result is the whole page text with the label changed, not just the block, so it can
        // be handed on as the new content. A failure keeps its own reason here, unlike in the
        // delete route.
        auto renamed = rename_secret_block(opened, body->old_label, body->new_label);
        if (!renamed) return std::unexpected(secret_edit_error_to_api_error(renamed.error()));
        return SecretEditOutcome{std::move(*renamed), false};
      });
}

}  // namespace

// No access level is given, unlike for the pairing route, so these are not open routes. What a
// scope may do is settled in the handlers: the read route chooses its form by scope, and the three
// writes pass their Notes refusal to write_secret_edit.
void add_secret_block_routes(RouteTable& table) {
  table.add("PATCH", "/api/pages/{path_or_id}/secret/rename", rename_secret_route);
  table.add("GET", "/api/pages/{path_or_id}/secret", read_secret_blocks_route);
  table.add("PATCH", "/api/pages/{path_or_id}/secret", patch_secret_route);
  table.add("DELETE", "/api/pages/{path_or_id}/secret", delete_secret_route);
}

}  // namespace sorvel
