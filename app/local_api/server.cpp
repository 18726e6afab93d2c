#include "app/local_api/server.h"

#include <utility>  // before Asio, see app/state/awaitable.h

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http.hpp>

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <list>
#include <thread>
#include <vector>

#include "app/local_api/extract.h"
#include "app/local_api/request_files.h"
#include "app/local_api/router.h"
#include "app/state/async_notify.h"
#include "core/util/log.h"
#include "core/util/thread.h"

namespace sorvel {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view kLocalApiServerLog = "sorvel_lib::local_api::server";

auto nothrow(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// The end of a detached task: nothing of ours throws, but a library might; say so.
void task_ended(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    log::error(kLocalApiServerLog, "[api] a connection task failed: {}", x.what());
  } catch (...) {
    log::error(kLocalApiServerLog, "[api] a connection task failed");
  }
}

// The connections' threads: one event loop each, so a request's read, route and write all run
// on the thread that owns its connection. On the shared multi-threaded runtime every completion
// went through its queue and woke another thread to wait for the next one, a futex round trip
// per step of every request. A loop is a strand by itself, so waits on AsyncNotify hold.
// Each loop keeps to a CPU of its own when there are enough: a loop sleeps and wakes at every
// request of its connection, and a loop left free to move was woken on another CPU most times,
// a migration per request that under load cost more than the request's own work.
class SessionLoops {
 public:
  explicit SessionLoops(unsigned count) {
    for (unsigned i = 0; i < count; ++i) loops_.push_back(std::make_unique<Loop>());
    std::vector<int> cpus = core::allowed_cpus();
    if (cpus.size() < count) cpus.clear();
    for (unsigned i = 0; i < count; ++i)
      loops_[i]->thread = std::thread([io = &loops_[i]->io, i, cpu = cpus.empty() ? -1 : cpus[i]] {
        core::set_thread_name("api-conn-" + std::to_string(i));
        if (cpu >= 0 && !core::pin_thread_to_cpu(cpu))
          log::debug(kLocalApiServerLog, "[api] loop {} stays free to move: CPU {} refused", i, cpu);
        io->run();
      });
  }
  // Once every connection has ended: whatever a route left queued runs out, then the threads go.
  ~SessionLoops() {
    for (auto& l : loops_) l->guard.reset();
    for (auto& l : loops_) l->thread.join();
  }
  SessionLoops(const SessionLoops&) = delete;
  SessionLoops& operator=(const SessionLoops&) = delete;

  asio::io_context::executor_type next() {
    return loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]
        ->io.get_executor();
  }

 private:
  struct Loop {
    asio::io_context io{1};  // run by one thread
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<std::size_t> next_{0};
};

// As many as the async runtime has workers.
unsigned session_loop_count() { return std::max(2u, std::thread::hardware_concurrency()); }

struct Session {
  explicit Session(tcp::socket s) : socket(std::move(s)) {
    error_code ec;
    socket.non_blocking(true, ec);
    writes_at_once = !ec;
  }
  tcp::socket socket;     // bound to its connection thread's loop
  bool idle = true;       // on the strand: waiting for the next request's head
  bool draining = false;  // on the strand: close after the current request
  bool writes_at_once = false;  // non-blocking: a reply is sent in place while the socket takes it
};

// What the accept loop, the sessions and the stop share.
struct ServerCore {
  std::mutex mutex;
  std::list<std::weak_ptr<Session>> sessions;  // guarded by mutex
  std::size_t live = 0;                        // guarded by mutex: sessions not yet ended
  bool accepting = true;                       // guarded by mutex
  AsyncNotify changed;                         // a session ended, or the accept loop did
};

HttpRequest head_of(const http::request<http::string_body>& r) {
  HttpRequest h;
  h.method = std::string(r.method_string());
  h.target = std::string(r.target());
  split_target(h.target, h);
  for (const auto& f : r)
    h.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  return h;
}

http::response<http::string_body> beast_response(HttpResponse resp, unsigned version,
                                                 bool keep_alive, bool head_only) {
  http::response<http::string_body> out{static_cast<http::status>(resp.status), version};
  for (auto& h : resp.headers) out.insert(h.name, h.value);
  out.keep_alive(keep_alive);
  if (head_only) {
    out.content_length(resp.body.size());
  } else {
    out.body() = std::move(resp.body);
    out.prepare_payload();
  }
  return out;
}

// Counts a session as ended however its task ends, so a stop never waits for it in vain.
struct SessionEnd {
  std::shared_ptr<Session> s;
  std::shared_ptr<ServerCore> core;
  ~SessionEnd() {
    error_code ignored;
    s->socket.shutdown(tcp::socket::shutdown_both, ignored);
    s->socket.close(ignored);
    {
      std::lock_guard lock(core->mutex);
      --core->live;
    }
    core->changed.notify_all();
  }
};

// The next request's head, read straight from the socket: a read that completes runs the rest of
// the request in its own completion, where a composed read would queue it behind another look
// at the loop's descriptors first. Bytes past the head stay in `buffer` for the body or the next
// request.
asio::awaitable<error_code> read_head(Session& s, boost::beast::flat_buffer& buffer,
                                      http::request_parser<http::string_body>& parser) {
  error_code ec;
  for (;;) {
    if (buffer.size() > 0) {
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (!ec && parser.is_header_done()) co_return ec;
      if (ec && ec != http::error::need_more) co_return ec;
      ec = {};
    }
    const std::size_t want = boost::beast::read_size(buffer, 65536);
    if (want == 0) co_return http::error::buffer_overflow;
    const std::size_t n = co_await s.socket.async_read_some(buffer.prepare(want), nothrow(ec));
    buffer.commit(n);
    if (ec == asio::error::eof) {
      // A connection closed between requests ends quietly; one closed inside a head is cut.
      if (parser.got_some()) parser.put_eof(ec);
      co_return ec ? ec : http::error::end_of_stream;
    }
    if (ec) co_return ec;
  }
}

// Sends the reply in place while the socket takes it, and waits for the rest only when its
// buffer is full: a small reply costs one send and no trip through the loop.
asio::awaitable<error_code> write_reply(Session& s, http::response<http::string_body>& out) {
  http::serializer<false, http::string_body> sr{out};
  error_code ec;
  if (s.writes_at_once) {
    bool full = false;
    while (!ec && !full && !sr.is_done()) {
      sr.next(ec, [&](error_code& e, const auto& buffers) {
        std::size_t n = s.socket.write_some(buffers, e);
        if (e == asio::error::would_block || e == asio::error::try_again) {
          e = {};
          full = true;
          n = 0;
        }
        sr.consume(n);
      });
    }
    if (ec || sr.is_done()) co_return ec;
  }
  co_await http::async_write(s.socket, sr, nothrow(ec));
  co_return ec;
}

// A connection closed with a body still arriving answers it with a reset, and a client that is
// still sending may lose the reply it was sent. So the reply's side is shut first and what
// remains is read and dropped, for a short while and a bounded amount, before the close.
asio::awaitable<void> drop_unread_body(Session& s) {
  constexpr auto kLinger = std::chrono::seconds(2);
  constexpr std::size_t kMostDropped = 16u << 20;
  error_code ec;
  s.socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  s.idle = true;  // a stop cancels it like a wait for the next request
  asio::steady_timer deadline(s.socket.get_executor(), kLinger);
  deadline.async_wait([&s](error_code e) {
    error_code ignored;
    if (!e) s.socket.cancel(ignored);
  });
  std::vector<char> scratch(64 * 1024);
  std::size_t dropped = 0;
  while (dropped < kMostDropped && !s.draining) {
    const std::size_t n =
        co_await s.socket.async_read_some(asio::buffer(scratch), nothrow(ec));
    if (ec) break;
    dropped += n;
  }
  deadline.cancel();
}

asio::awaitable<void> run_session(std::shared_ptr<Session> s,
                                  std::shared_ptr<const ApiRouter> router,
                                  std::shared_ptr<ServerCore> core) {
  SessionEnd end{s, core};
  boost::beast::flat_buffer buffer;
  bool body_unread = false;  // the last request's body is still on the wire
  for (;;) {
    if (s->draining) break;
    http::request_parser<http::string_body> parser;
    // The limit is checked against the head below; Beast 1.74 compares a length with an empty
    // optional limit as larger, so "no limit" is the largest one.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    s->idle = true;
    error_code ec = co_await read_head(*s, buffer, parser);
    s->idle = false;
    if (ec) break;
    note_request_received();
    const auto& msg = parser.get();
    const unsigned version = msg.version();
    bool keep_alive = msg.keep_alive();
    const bool head_only = msg.method() == http::verb::head;
    HttpRequest req = head_of(msg);
    if (auto refused = router->screen(req)) {
      // The body of a refused request is never read; the connection goes with it.
      keep_alive = keep_alive && parser.is_done();
      body_unread = !parser.is_done();
      auto out = beast_response(std::move(*refused), version, keep_alive, head_only);
      ec = co_await write_reply(*s, out);
      if (ec || !keep_alive) break;
      continue;
    }
    if (!parser.is_done()) {
      auto length = parser.content_length();
      if (length && *length > kJsonBodyLimit) {
        req.body_too_large = true;
      } else {
        parser.body_limit(kJsonBodyLimit);
        co_await http::async_read(s->socket, buffer, parser, nothrow(ec));
        if (ec == http::error::body_limit)
          req.body_too_large = true;
        else if (ec)
          break;
      }
      if (req.body_too_large) {
        keep_alive = false;  // the rest of it is still on the wire
        body_unread = true;
      } else
        req.body = std::move(parser.get().body());
    }
    HttpResponse resp = co_await router->handle(std::move(req));
    if (s->draining) keep_alive = false;
    auto out = beast_response(std::move(resp), version, keep_alive, head_only);
    ec = co_await write_reply(*s, out);
    if (ec || !keep_alive) break;
  }
  if (body_unread) co_await drop_unread_body(*s);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, SessionLoops& loops,
                                  std::shared_ptr<const ApiRouter> router,
                                  std::shared_ptr<ServerCore> core) {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(loops.next(), nothrow(ec));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than spin.
      log::warn(kLocalApiServerLog, "[api] accept failed: {}", ec.message());
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(nothrow(ec));
      continue;
    }
    auto session = std::make_shared<Session>(std::move(socket));
    {
      std::lock_guard lock(core->mutex);
      std::erase_if(core->sessions, [](const std::weak_ptr<Session>& w) { return w.expired(); });
      core->sessions.push_back(session);
      ++core->live;
    }
    auto ex = session->socket.get_executor();
    asio::co_spawn(ex, run_session(session, router, core), task_ended);
  }
  {
    std::lock_guard lock(core->mutex);
    core->accepting = false;
  }
  core->changed.notify_all();
}

}  // namespace

struct LocalApiListener::Impl {
  explicit Impl(tcp::acceptor a, asio::io_context& i) : acceptor(std::move(a)), io(i) {}
  tcp::acceptor acceptor;
  asio::io_context& io;
};

LocalApiListener::LocalApiListener(std::unique_ptr<Impl> i) : impl(std::move(i)) {}
LocalApiListener::LocalApiListener(LocalApiListener&&) noexcept = default;
LocalApiListener& LocalApiListener::operator=(LocalApiListener&&) noexcept = default;
LocalApiListener::~LocalApiListener() = default;

std::uint16_t LocalApiListener::port() const {
  error_code ec;
  auto ep = impl->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

std::expected<LocalApiListener, std::string> bind_local_api(asio::io_context& io,
                                                            std::uint16_t port) {
  const std::string address = fmt::format("127.0.0.1:{}", port);
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  tcp::acceptor acceptor(asio::make_strand(io));
  error_code ec;
  auto fail = [&](const error_code& e) {
    return std::unexpected(fmt::format("Failed to bind {}: {}", address, e.message()));
  };
  if (acceptor.open(ep.protocol(), ec); ec) return fail(ec);
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return fail(ec);
  if (acceptor.bind(ep, ec); ec) return fail(ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return fail(ec);
  log::info(kLocalApiServerLog, "Local API server started on {}", address);
  return LocalApiListener(std::make_unique<LocalApiListener::Impl>(std::move(acceptor), io));
}

asio::awaitable<std::expected<void, std::string>> serve_local_api(
    LocalApiListener listener, std::shared_ptr<LocalApiServices> services,
    ShutdownReceiver receiver) {
  auto router = build_router(std::move(services));
  auto core = std::make_shared<ServerCore>();
  // Outlives every connection: the loop below returns only once none is left.
  SessionLoops loops(session_loop_count());
  tcp::acceptor& acceptor = listener.impl->acceptor;
  asio::co_spawn(acceptor.get_executor(), accept_loop(acceptor, loops, router, core),
                 task_ended);
  co_await wait_for_shutdown(receiver);
  asio::post(acceptor.get_executor(), [&acceptor] {
    error_code ignored;
    acceptor.close(ignored);
  });
  std::list<std::shared_ptr<Session>> open;
  for (;;) {
    {
      std::lock_guard lock(core->mutex);
      for (auto& w : core->sessions)
        if (auto s = w.lock()) open.push_back(std::move(s));
      core->sessions.clear();
      if (!core->accepting && core->live == 0) break;
    }
    for (auto& s : open)
      asio::post(s->socket.get_executor(), [s] {
        s->draining = true;
        if (s->idle) {
          error_code ignored;
          s->socket.cancel(ignored);
        }
      });
    open.clear();
    co_await core->changed.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  }
  co_return std::expected<void, std::string>();
}

std::expected<StartOutcome, std::string> start_server(
    std::shared_ptr<LocalApiState> state, const ServerHost& host, std::uint16_t port,
    std::function<void(const std::string&)> on_failure) {
  if (state->is_running()) return StartOutcome::AlreadyRunning;
  std::shared_ptr<LocalApiServices> services = host.make_services();
  auto listener = bind_local_api(*host.io, port);
  if (!listener) return std::unexpected(listener.error());
  const std::uint16_t bound = listener->port();
  auto [sender, receiver] = shutdown_channel();
  {
    std::lock_guard s(state->shutdown_mutex);
    state->shutdown = std::move(sender);  // an older sender, if any, stops its server
    std::lock_guard r(state->running_mutex);
    state->running = true;
    std::lock_guard p(state->port_mutex);
    state->port = bound;
  }
  auto serve = [](std::shared_ptr<LocalApiState> st, LocalApiListener l,
                  std::shared_ptr<LocalApiServices> sv, ShutdownReceiver rx,
                  std::function<void(const std::string&)> fail) -> asio::awaitable<void> {
    auto result = co_await serve_local_api(std::move(l), std::move(sv), std::move(rx));
    {
      std::lock_guard s(st->shutdown_mutex);
      st->shutdown.reset();
    }
    {
      std::lock_guard r(st->running_mutex);
      st->running = false;
    }
    {
      std::lock_guard p(st->port_mutex);
      st->port = 0;
    }
    log::info(kLocalApiServerLog, "Local API server stopped");
    if (!result && fail) fail(result.error());
  };
  asio::co_spawn(asio::make_strand(*host.io),
                 serve(std::move(state), std::move(*listener), std::move(services),
                       std::move(receiver), std::move(on_failure)),
                 task_ended);
  return StartOutcome::Started;
}

void stop_server(LocalApiState& state) {
  std::lock_guard lock(state.shutdown_mutex);
  if (!state.shutdown) return;
  state.shutdown->signal_shutdown();
  log::info(kLocalApiServerLog, "Local API server shutdown signal sent");
}

}  // namespace sorvel
