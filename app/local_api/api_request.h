#pragma once
// One request as a route handler sees it: the HTTP request, the raw path parameters its route
// matched, the shared `ApiContext`, and, behind the bearer layer, the caller's `AuthInfo`. The
// extractors of extract.h read parameters, the query and a JSON body out of it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/local_api/http.h"
#include "app/local_api/services.h"
#include "app/token/token.h"

namespace sorvel {

// The caller of one request: copies from its registry record, taken when the request came.
struct AuthInfo {
  std::string client_id;
  std::string client_name;
  std::vector<std::string> namespaces;  // empty: every agent-memory namespace
  std::optional<std::string> kind;
  ClientScope scope = ClientScope::Notes;
};

struct ApiRequest {
  HttpRequest http;
  std::vector<std::string> param_names;  // of the matched route, in pattern order
  std::vector<std::string> raw_params;   // the matched segments, not yet decoded
  std::shared_ptr<const ApiContext> context;
  std::optional<AuthInfo> auth;

  LocalApiServices& services() const { return *context->services; }
};

}  // namespace sorvel
