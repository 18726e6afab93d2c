#pragma once
// The local API's routing: a table of path patterns, each with the methods it serves, and the
// application that `build_router` makes of it with the layers around the routes.
//
// A route family registers its handlers in its own file under app/local_api/routes/ and is
// listed once in routes/route_families.cpp:
//
//   void add_status_routes(RouteTable& t) {
//     t.add("GET", "/api/status", status_route);              // behind the bearer layer
//   }
//   t.add("POST", "/api/pair", pair_route, RouteAccess::Open);  // no token
//   t.add_async("GET", "/api/browser/jobs", poll_route);      // a coroutine handler
//
// A pattern's segments are literals or one-segment parameters "{name}", handed to the handler
// percent-decoded (extract.h); a "/" inside a parameter must be sent as "%2F". At each
// position a literal segment wins over a parameter. A known path asked with a method it does
// not serve is answered 405 (after the bearer layer, for a bearer route); HEAD is not GET. An
// unknown path is 404 "Route not found" without authentication. A body still on the
// connection (HttpRequest::read_body) is read only after the bearer layer let the request
// through, just before its handler.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/local_api/api_request.h"
#include "app/state/awaitable.h"

namespace sorvel {

using RouteHandler = std::function<HttpResponse(ApiRequest&)>;
using AsyncRouteHandler = std::function<boost::asio::awaitable<HttpResponse>(ApiRequest&)>;

enum class RouteAccess { Bearer, Open };

class RouteTable {
 public:
  RouteTable();
  ~RouteTable();
  RouteTable(RouteTable&&) noexcept;
  RouteTable& operator=(RouteTable&&) noexcept;

  // One (method, pattern) once; a path's access is the same for all its methods. A malformed
  // or doubled registration is a programming error that ends the process.
  void add(std::string_view method, std::string_view pattern, RouteHandler handler,
           RouteAccess access = RouteAccess::Bearer);
  void add_async(std::string_view method, std::string_view pattern, AsyncRouteHandler handler,
                 RouteAccess access = RouteAccess::Bearer);

  struct Entry {
    std::string method;
    std::string pattern;
    RouteAccess access;
  };
  // Every registration, in order (the route tests walk it).
  std::vector<Entry> entries() const;

  struct Path;
  struct Match {
    const Path* path = nullptr;
    std::vector<std::string> raw_params;
  };
  // The path pattern a raw request path matches, literal segments first.
  std::optional<Match> match(std::string_view raw_path) const;

 private:
  friend class ApiRouter;
  void add_handler(std::string_view method, std::string_view pattern, AsyncRouteHandler handler,
                   RouteAccess access);
  std::vector<std::unique_ptr<Path>> paths_;
  std::vector<Entry> entries_;
};

// The whole local API: the guard, the context layer, the routes (behind the bearer layer where
// their table says so) and the not-found reply. Immutable; shared by every connection.
class ApiRouter {
 public:
  ApiRouter(std::shared_ptr<LocalApiServices> services, RouteTable table);

  // The guard, run on the request's head before its body is read: the refusal, or none.
  std::optional<HttpResponse> screen(const HttpRequest& head) const;
  // Everything inside the guard.
  boost::asio::awaitable<HttpResponse> handle(HttpRequest request) const;
  // Both, for a request already read whole.
  boost::asio::awaitable<HttpResponse> serve(HttpRequest request) const;

  const RouteTable& table() const { return table_; }

 private:
  std::shared_ptr<const ApiContext> context_;
  RouteTable table_;
};

// The router of every route family with the services.
std::shared_ptr<const ApiRouter> build_router(std::shared_ptr<LocalApiServices> services);

}  // namespace sorvel
