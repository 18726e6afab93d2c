// POST /api/pair: the one route without a token. Within the pairing window the user opened,
// the first caller gets a new client of the window's scope; the window closes with that call.

#include "app/local_api/clients.h"
#include "app/local_api/pairing.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/api_error.h"
#include "app/local_api/routes/route_families.h"
#include "app/vault/vault_state.h"
#include "core/util/json.h"
#include "core/util/log.h"

namespace sorvel {
namespace {

constexpr std::string_view kPairRouteLog = "sorvel_lib::local_api::routes";

// The window is taken before the vault is looked at, so a call that then finds the vault locked or
// fails to register has used it up, and the user has to open pairing again.
HttpResponse pair_route(ApiRequest& req) {
  std::optional<ClientScope> scope = req.services().pairing_state().take();
  if (!scope)
    return ApiError{403,
                    ApiErrorCode::PairingClosed,
                    "pairing is not open \u2014 ask Sorvel to connect an extension first",
                    {}}
        .into_response();
  auto root = req.services().vault_state().vault_path();
  if (!root) return ApiError::vault_locked().into_response();
  const std::string name = name_with_hostname("Browser extension");
  // The passkey routes admit only callers whose kind is this same word, "extension", so the two
  // must change together.
  auto reg = register_client(*root, name, *scope, {}, std::string("extension"));
  if (!reg)
    return ApiError{500,
                    ApiErrorCode::InternalError,
                    "could not register the paired client: " + reg.error(),
                    {}}
        .into_response();
  // The log line names the scope and the client and leaves the token out.
  log::info(kPairRouteLog, "[pair] issued a {}-scope token to paired client {}", scope_name(*scope),
            reg->client.name);
  nlohmann::ordered_json o;
  o["token"] = std::string(reg->token.view());
  o["scope"] = *scope == ClientScope::Notes ? "notes" : "secrets";
  o["client_id"] = reg->client.id;
  o["name"] = reg->client.name;
  std::string body = core::dump_compact(o);
  // The reply text is already built, so the JSON object's own copy of the token can be wiped.
  // get_ref reaches the string inside the object; a plain get would wipe a copy and leave this
  // one.
  std::string& in_json = o["token"].get_ref<std::string&>();
  core::secure_zero(in_json.data(), in_json.size());
  return HttpResponse::json(200, std::move(body));
}

}  // namespace

void add_pairing_routes(RouteTable& table) {
  table.add("POST", "/api/pair", pair_route, RouteAccess::Open);
}

}  // namespace sorvel
