#pragma once
// The bearer layer around every route but pairing: the token's client, the operation, the
// policy verdict, the secret-read limit, the user's approval where the vault asks for it, the
// caller's AuthInfo for the route, the API's activity stamp, and one access-log line for every
// request that came while a vault was open, whatever its outcome. Refusals are plain text.
// Scope and namespace rules are the routes' own.

#include <functional>

#include "app/local_api/api_request.h"
#include "app/state/awaitable.h"

namespace sorvel {

using NextLayer = std::function<boost::asio::awaitable<HttpResponse>(ApiRequest&)>;

boost::asio::awaitable<HttpResponse> auth_middleware(ApiRequest& request, const NextLayer& next);

}  // namespace sorvel
