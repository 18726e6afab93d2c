/*
 * Maps request paths to handlers and runs them. Registration turns patterns into segments; a
 * request is screened, matched by path alone, passed through the bearer layer when its path asks
 * for it, and only then has its body read and its method looked up. Both kinds of handler end up
 * as coroutines, so dispatch has one way to call them.
 */
#include "app/local_api/router.h"

#include <utility>
#include <variant>

#include "app/local_api/auth.h"
#include "app/local_api/guard.h"
#include "app/local_api/routes/api_error.h"
#include "app/local_api/routes/route_families.h"
#include "core/util/log.h"

namespace sorvel {

struct RouteTable::Path {
  struct Segment {
    std::string text;  // the literal, or the parameter's name
    bool param = false;
  };
  std::string pattern;
  std::vector<Segment> segments;
  // Access belongs to the path, not the method, so it is known before the method is looked up.
  RouteAccess access = RouteAccess::Bearer;
  struct Method {
    std::string name;
    AsyncRouteHandler handler;
  };
  std::vector<Method> methods;

  const Method* find(std::string_view method) const {
    for (const auto& m : methods)
      if (m.name == method) return &m;
    return nullptr;
  }
  // Joins the names in registration order, such as "GET,POST", for the allow header of a 405.
  std::string allow() const {
    std::string out;
    for (const auto& m : methods) out += (out.empty() ? "" : ",") + m.name;
    return out;
  }
};

namespace {

// The pieces between the slashes of a path that begins with one; empty pieces are kept, so
// "/api//status" and "/api/status/" are paths of their own.
std::optional<std::vector<std::string_view>> split_path(std::string_view path) {
  // The empty path is refused here too, while "/" gives one empty piece.
  if (!path.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> out;
  std::size_t i = 1;
  for (;;) {
    std::size_t j = path.find('/', i);
    out.push_back(path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

}  // namespace

RouteTable::RouteTable() = default;
RouteTable::~RouteTable() = default;
RouteTable::RouteTable(RouteTable&&) noexcept = default;
RouteTable& RouteTable::operator=(RouteTable&&) noexcept = default;

void RouteTable::add(std::string_view method, std::string_view pattern, RouteHandler handler,
                     RouteAccess access) {
  // A handler that never suspends runs inside the coroutine frame of the dispatch.
  auto shared = std::make_shared<RouteHandler>(std::move(handler));
  // The wrapper shares ownership of the handler, so copies of it call the same object.
  add_handler(
      method, pattern,
      [shared](ApiRequest& r) -> boost::asio::awaitable<HttpResponse> { co_return (*shared)(r); },
      access);
}

void RouteTable::add_async(std::string_view method, std::string_view pattern,
                           AsyncRouteHandler handler, RouteAccess access) {
  add_handler(method, pattern, std::move(handler), access);
}

void RouteTable::add_handler(std::string_view method, std::string_view pattern,
                             AsyncRouteHandler handler, RouteAccess access) {
  auto pieces = split_path(pattern);
  SORVEL_INVARIANT(pieces && !method.empty(), "assertion failed: a route pattern begins with /");
  Path* path = nullptr;
  for (auto& p : paths_)
    if (p->pattern == pattern) path = p.get();
  if (path == nullptr) {
    // Each Path is allocated on its own, so its address holds when paths_ grows or the table is
    // moved; a Match points straight at it.
    auto p = std::make_unique<Path>();
    p->pattern = std::string(pattern);
    p->access = access;
    for (std::string_view s : *pieces) {
      // Only a whole piece in braces is a parameter: "{id}" is one named id, while "x{id}" is
      // literal text.
      bool param = s.size() >= 2 && s.front() == '{' && s.back() == '}';
      p->segments.push_back({std::string(param ? s.substr(1, s.size() - 2) : s), param});
    }
    paths_.push_back(std::move(p));
    path = paths_.back().get();
  }
  SORVEL_INVARIANT(
      path->access == access && path->find(method) == nullptr,
      "assertion failed: each route method is registered once, with its path's access");
  path->methods.push_back({std::string(method), std::move(handler)});
  entries_.push_back({std::string(method), std::string(pattern), access});
}

std::vector<RouteTable::Entry> RouteTable::entries() const { return entries_; }

std::optional<RouteTable::Match> RouteTable::match(std::string_view raw_path) const {
  auto pieces = split_path(raw_path);
  if (!pieces) return std::nullopt;
  const Path* best = nullptr;
  std::vector<bool> best_rank;
  for (const auto& p : paths_) {
    if (p->segments.size() != pieces->size()) continue;
    // For "/a/b", the pattern "/a/{x}" ranks {true, false} and "/{y}/b" ranks {false, true};
    // vectors compare from the left, so "/a/{x}" wins whichever was added first.
    std::vector<bool> rank;  // literal positions; the first difference decides
    bool ok = true;
    for (std::size_t i = 0; i < pieces->size() && ok; ++i) {
      const auto& seg = p->segments[i];
      // A parameter needs at least one character, so "/items/" does not match "/items/{id}".
      if (seg.param)
        ok = !(*pieces)[i].empty();
      else
        ok = seg.text == (*pieces)[i];
      rank.push_back(!seg.param);
    }
    // Strictly greater: patterns that differ only in parameter names tie, and the one registered
    // first stays.
    if (ok && (best == nullptr || rank > best_rank)) {
      best = p.get();
      best_rank = std::move(rank);
    }
  }
  if (best == nullptr) return std::nullopt;
  Match m{best, {}};
  // Values are collected in segment order, the order in which handle lists the names, so the two
  // lists pair up by index. No decoding is done here.
  for (std::size_t i = 0; i < pieces->size(); ++i)
    if (best->segments[i].param) m.raw_params.emplace_back((*pieces)[i]);
  return m;
}

ApiRouter::ApiRouter(std::shared_ptr<LocalApiServices> services, RouteTable table)
    : context_(std::make_shared<const ApiContext>(ApiContext{std::move(services)})),
      table_(std::move(table)) {}

std::optional<HttpResponse> ApiRouter::screen(const HttpRequest& head) const {
  return origin_guard(head);
}

boost::asio::awaitable<HttpResponse> ApiRouter::handle(HttpRequest http) const {
  ApiRequest req;
  req.http = std::move(http);
  req.context = context_;
  auto m = table_.match(req.http.path);
  if (!m) co_return route_not_found();
  const RouteTable::Path& path = *m->path;
  for (const auto& s : path.segments)
    if (s.param) req.param_names.push_back(s.text);
  req.raw_params = std::move(m->raw_params);
  // The coroutine reads path through the closure, so dispatch must outlive the call. It does,
  // being a local of this frame, which awaits the result.
  NextLayer dispatch = [&path](ApiRequest& r) -> boost::asio::awaitable<HttpResponse> {
    // The exchange empties read_body, so a second run of the dispatch would not read again. The
    // body is read before the method check, so even a 405 comes after it.
    if (auto read_body = std::exchange(r.http.read_body, nullptr))
      if (!co_await read_body(r.http))
        co_return HttpResponse::text(400, "Failed to buffer the request body");
    const RouteTable::Path::Method* method = path.find(r.http.method);
    // The path was chosen without regard to the method, so a less specific pattern that has this
    // method is not tried.
    if (method == nullptr) {
      HttpResponse refused = HttpResponse::empty(405);
      refused.set_header("allow", path.allow());
      co_return refused;
    }
    co_return co_await method->handler(r);
  };
  // On a bearer path the 405 and its allow list also lie behind the middleware; a 404 was answered
  // before it.
  if (path.access == RouteAccess::Bearer) co_return co_await auth_middleware(req, dispatch);
  co_return co_await dispatch(req);
}

// handle does not screen by itself, so a caller that takes the two steps separately must call
// screen first.
boost::asio::awaitable<HttpResponse> ApiRouter::serve(HttpRequest request) const {
  if (auto refused = screen(request)) co_return std::move(*refused);
  co_return co_await handle(std::move(request));
}

// Routes are added before the router takes the table; afterwards it is only read, through const
// methods, so matching takes no lock.
std::shared_ptr<const ApiRouter> build_router(std::shared_ptr<LocalApiServices> services) {
  RouteTable table;
  add_api_routes(table);
  return std::make_shared<const ApiRouter>(std::move(services), std::move(table));
}

}  // namespace sorvel
