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
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <fmt/core.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <list>
#include <thread>
#include <vector>

#include "app/local_api/access_log.h"
#include "app/local_api/extract.h"
#include "app/local_api/request_files.h"
#include "app/local_api/router.h"
#include "app/state/async_notify.h"
#include "app/state/runtime.h"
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

struct Session;

// The connections' threads: one event loop each, so a request's read, route and write all run
// on the thread that owns its connection. On the shared multi-threaded runtime every completion
// went through its queue and woke another thread to wait for the next one, a futex round trip
// per step of every request. A loop is a strand by itself, so waits on AsyncNotify hold.
// The loops are not held to CPUs of their own: a loop held to one shares it with whatever else
// the scheduler puts there (the clients themselves, on one machine), and waits for it while
// other CPUs stand idle.
class SessionLoops {
 public:
  struct Loop {
    asio::io_context io{1};  // run by one thread
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;
    // On the loop's thread only: its sessions, and the sweep that closes those past their
    // deadline. The sweep runs while the loop has a session.
    std::vector<Session*> sessions;
    asio::steady_timer sweep{io};
    bool sweeping = false;
  };

  SessionLoops(unsigned count, const ServerLimits& limits) : limits_(limits) {
    for (unsigned i = 0; i < count; ++i) loops_.push_back(std::make_unique<Loop>());
    for (unsigned i = 0; i < count; ++i)
      loops_[i]->thread = std::thread([io = &loops_[i]->io, i] {
        core::set_thread_name("api-conn-" + std::to_string(i));
        io->run();
      });
  }
  // Once every connection has ended: whatever a route left queued runs out, then the threads go,
  // and a route's work on the blocking pool has reported back before its loop goes.
  ~SessionLoops() {
    for (auto& l : loops_) l->guard.reset();
    for (auto& l : loops_) l->thread.join();
    for (auto& l : loops_)
      if (asio::has_service<OutsideTasks>(l->io))
        asio::use_service<OutsideTasks>(l->io).wait_idle(std::chrono::seconds(30));
  }
  SessionLoops(const SessionLoops&) = delete;
  SessionLoops& operator=(const SessionLoops&) = delete;

  Loop& next() { return *loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]; }
  const ServerLimits& limits() const { return limits_; }

 private:
  ServerLimits limits_;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<std::size_t> next_{0};
};

// As many as the async runtime has workers.
unsigned session_loop_count() { return std::max(2u, std::thread::hardware_concurrency()); }

// Where a connection stands. Only Answering holds a request in progress.
enum class Phase : unsigned char {
  Waiting,    // for the first byte of the next request
  Head,       // its head is arriving
  Answering,  // its head is whole: being routed and answered
  Lingering,  // answered; the rest of an unread body is dropped before the close
};

using Ticks = std::chrono::steady_clock::duration::rep;

Ticks ticks(std::chrono::steady_clock::time_point t) { return t.time_since_epoch().count(); }

struct Session {
  Session(tcp::socket s, SessionLoops::Loop& l) : socket(std::move(s)), loop(l) {
    error_code ec;
    socket.non_blocking(true, ec);
    writes_at_once = !ec;
    waiting_since = ticks(std::chrono::steady_clock::now());
  }
  tcp::socket socket;  // bound to its connection thread's loop
  SessionLoops::Loop& loop;
  // Written on the loop, read by the accept loop when it must choose a connection to close.
  std::atomic<Phase> phase{Phase::Waiting};
  // When the connection last began to wait without a request: its accept, or its last answer.
  std::atomic<Ticks> waiting_since;
  // On the strand:
  std::chrono::steady_clock::time_point head_since;  // the first byte of the head now arriving
  std::size_t slot = 0;                              // in loop.sessions
  bool draining = false;                             // close after the current request
  bool expired = false;         // past its deadline, or closed for a newer connection
  bool writes_at_once = false;  // non-blocking: a reply is sent in place while the socket takes it
  // Under ServerCore::mutex: chosen to make room for a newer connection.
  bool evicted = false;

  void wait_for_request() {
    waiting_since.store(ticks(std::chrono::steady_clock::now()), std::memory_order_relaxed);
    phase.store(Phase::Waiting, std::memory_order_relaxed);
  }
  void set_phase(Phase p) { phase.store(p, std::memory_order_relaxed); }
  bool in_progress() const { return phase.load(std::memory_order_relaxed) == Phase::Answering; }
  // On the strand: ends the read or wait it is in.
  void expire() {
    expired = true;
    error_code ignored;
    socket.cancel(ignored);
  }
};

// What the accept loop, the sessions and the stop share.
struct ServerCore {
  std::mutex mutex;
  std::list<std::weak_ptr<Session>> sessions;  // guarded by mutex
  std::size_t live = 0;                        // guarded by mutex: sessions not yet ended
  std::size_t evicting = 0;                    // guarded by mutex: of those, the ones told to go
  bool accepting = true;                       // guarded by mutex
  AsyncNotify changed;                         // a session ended, or the accept loop did
};

// How often a loop looks for connections past their deadline: a tenth of the shorter time
// limit, so a deadline holds to within a tenth.
std::chrono::steady_clock::duration sweep_interval(const ServerLimits& limits) {
  using namespace std::chrono;
  const auto shorter = std::min(limits.head_timeout, limits.idle_timeout);
  return std::clamp<steady_clock::duration>(shorter / 10, milliseconds(5), seconds(1));
}

// On the loop's thread. A wait cancelled because the loop's last session ended finds none and
// stops; one that finds sessions again goes on.
void sweep_loop(SessionLoops::Loop& loop, const ServerLimits& limits) {
  loop.sweep.expires_after(sweep_interval(limits));
  loop.sweep.async_wait([&loop, &limits](error_code) {
    if (loop.sessions.empty()) {
      loop.sweeping = false;
      return;
    }
    using clock = std::chrono::steady_clock;
    const auto now = clock::now();
    for (Session* s : loop.sessions) {
      if (s->expired) continue;
      switch (s->phase.load(std::memory_order_relaxed)) {
        case Phase::Waiting: {
          const clock::time_point since(
              clock::duration(s->waiting_since.load(std::memory_order_relaxed)));
          if (now - since >= limits.idle_timeout) s->expire();
          break;
        }
        case Phase::Head:
          if (now - s->head_since >= limits.head_timeout) s->expire();
          break;
        case Phase::Answering:
        case Phase::Lingering:
          break;  // a request in progress, or the linger's own limit
      }
    }
    sweep_loop(loop, limits);
  });
}

// On the loop's thread, for the sweep to see the session.
void join_loop(Session& s, const ServerLimits& limits) {
  SessionLoops::Loop& loop = s.loop;
  s.slot = loop.sessions.size();
  loop.sessions.push_back(&s);
  if (!loop.sweeping) {
    loop.sweeping = true;
    sweep_loop(loop, limits);
  }
}

void leave_loop(Session& s) {
  SessionLoops::Loop& loop = s.loop;
  Session* last = loop.sessions.back();
  loop.sessions[s.slot] = last;
  last->slot = s.slot;
  loop.sessions.pop_back();
  if (loop.sessions.empty()) loop.sweep.cancel();  // so that the loop can end at a stop
}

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
    leave_loop(*s);
    {
      std::lock_guard lock(core->mutex);
      --core->live;
      if (s->evicted) --core->evicting;
    }
    core->changed.notify_all();
  }
};

// The next request's head, read straight from the socket: a read that completes runs the rest of
// the request in its own completion, where a composed read would queue it behind another look
// at the loop's descriptors first. Bytes past the head stay in `buffer` for the body or the next
// request. The session's phase tells the sweep which deadline holds: the idle one until a byte
// of the head is there, then the head's own.
asio::awaitable<error_code> read_head(Session& s, boost::beast::flat_buffer& buffer,
                                      http::request_parser<http::string_body>& parser) {
  error_code ec;
  for (;;) {
    if (buffer.size() > 0) {
      if (s.phase.load(std::memory_order_relaxed) == Phase::Waiting) {
        s.head_since = std::chrono::steady_clock::now();
        s.set_phase(Phase::Head);
      }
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
    if (s.expired) co_return asio::error::timed_out;
    if (ec == asio::error::eof) {
      // A connection closed between requests ends quietly; one closed inside a head is cut.
      if (parser.got_some()) parser.put_eof(ec);
      co_return ec ? ec : http::error::end_of_stream;
    }
    if (ec) co_return ec;
  }
}

// The status that refuses a head which cannot be routed, or 0 when it can (or the connection
// ended, timed out or failed, which nothing answers): 431 for one that never ended within the
// limit, 400 for any other the parser refused, for a version other than HTTP/1.0 and 1.1, and
// for two Host fields (the Host guard checks only the first, so the second would go unchecked).
unsigned head_refusal(const error_code& ec,
                      const http::request_parser<http::string_body>& parser) {
  if (!ec) {
    const auto& head = parser.get();
    const unsigned version = head.version();
    if (version != 10 && version != 11) return 400;
    return head.count(http::field::host) > 1 ? 400 : 0;
  }
  if (ec == http::error::header_limit) return 431;
  const bool parser_error = ec.category() == make_error_code(http::error::bad_method).category();
  return parser_error && ec != http::error::end_of_stream && ec != http::error::partial_message
             ? 400
             : 0;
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
  s.set_phase(Phase::Lingering);  // a stop or a newer connection cancels it like a wait
  asio::steady_timer deadline(s.socket.get_executor(), kLinger);
  deadline.async_wait([&s](error_code e) {
    error_code ignored;
    if (!e) s.socket.cancel(ignored);
  });
  std::vector<char> scratch(64 * 1024);
  std::size_t dropped = 0;
  while (dropped < kMostDropped && !s.draining && !s.expired) {
    const std::size_t n =
        co_await s.socket.async_read_some(asio::buffer(scratch), nothrow(ec));
    if (ec) break;
    dropped += n;
  }
  deadline.cancel();
}

// The body of a request that a route is to get, read when the router asks for it.
asio::awaitable<bool> read_request_body(Session& s, boost::beast::flat_buffer& buffer,
                                        http::request_parser<http::string_body>& parser,
                                        HttpRequest& req) {
  auto length = parser.content_length();
  if (length && *length > kJsonBodyLimit) {
    req.body_too_large = true;
    co_return true;
  }
  parser.body_limit(kJsonBodyLimit);
  error_code ec;
  // A client that asked to be told before it sends waits for this (curl: a second, for every
  // upload past 1 MiB); the head has passed every check that could refuse it by now.
  const auto& head = parser.get();
  if (head.version() == 11 && boost::beast::iequals(head[http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    co_await asio::async_write(s.socket, asio::buffer(kContinue), nothrow(ec));
    if (ec) co_return false;
  }
  co_await http::async_read(s.socket, buffer, parser, nothrow(ec));
  if (ec == http::error::body_limit) {
    req.body_too_large = true;
    co_return true;
  }
  if (ec) co_return false;
  req.body = std::move(parser.get().body());
  co_return true;
}

asio::awaitable<void> run_session(std::shared_ptr<Session> s,
                                  std::shared_ptr<const ApiRouter> router,
                                  std::shared_ptr<ServerCore> core, const ServerLimits* limits) {
  join_loop(*s, *limits);
  SessionEnd end{s, core};
  boost::beast::flat_buffer buffer;
  bool body_unread = false;  // the last request's body is still on the wire
  for (;;) {
    if (s->draining || s->expired) break;
    http::request_parser<http::string_body> parser;
    // The limit is checked against the head below; Beast 1.74 compares a length with an empty
    // optional limit as larger, so "no limit" is the largest one.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec = co_await read_head(*s, buffer, parser);
    if (const unsigned refused = head_refusal(ec, parser)) {
      // Nothing of the head can be routed, and what follows on the connection cannot be told
      // apart from it: the answer ends the connection, and what is still arriving is dropped
      // first so that the client reads the answer rather than a reset.
      auto out = beast_response(HttpResponse::empty(refused), 11, false, false);
      body_unread = true;
      co_await write_reply(*s, out);
      break;
    }
    if (ec) break;
    s->set_phase(Phase::Answering);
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
      s->wait_for_request();
      continue;
    }
    if (!parser.is_done())
      req.read_body = [&s = *s, &buffer, &parser](HttpRequest& r) -> asio::awaitable<bool> {
        return read_request_body(s, buffer, parser, r);
      };
    HttpResponse resp = co_await router->handle(std::move(req));
    // A body the route never asked for (a refusal of the bearer layer, an unknown path) or one
    // past the limit is still on the wire: the connection goes with it.
    if (!parser.is_done()) {
      keep_alive = false;
      body_unread = true;
    }
    if (s->draining) keep_alive = false;
    auto out = beast_response(std::move(resp), version, keep_alive, head_only);
    ec = co_await write_reply(*s, out);
    if (ec || !keep_alive) break;
    s->wait_for_request();
  }
  if (body_unread) co_await drop_unread_body(*s);
}

// At the cap: the connection that has waited longest without a request in progress is told to
// go. False when every open connection has a request in progress.
bool make_room(ServerCore& core) {
  std::shared_ptr<Session> oldest;
  Ticks oldest_since = 0;
  for (auto& w : core.sessions) {
    auto s = w.lock();
    if (!s || s->evicted || s->in_progress()) continue;
    const Ticks since = s->waiting_since.load(std::memory_order_relaxed);
    if (!oldest || since < oldest_since) {
      oldest = std::move(s);
      oldest_since = since;
    }
  }
  if (!oldest) return false;
  oldest->evicted = true;
  ++core.evicting;
  asio::post(oldest->socket.get_executor(), [s = oldest] {
    // A request that began meanwhile is answered first.
    if (s->in_progress())
      s->draining = true;
    else
      s->expire();
  });
  return true;
}

// A connection accepted close-on-exec, as the listening socket is made: a child the web view
// starts must not hold the port or a caller's connection open after the server has let go.
asio::awaitable<tcp::socket> accept_cloexec(tcp::acceptor& acceptor, asio::io_context& io,
                                            error_code& ec) {
  tcp::socket socket(io.get_executor());
  for (;;) {
    co_await acceptor.async_wait(tcp::acceptor::wait_read, nothrow(ec));
    if (ec) co_return socket;
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      socket.assign(tcp::v4(), fd, ec);
      if (ec) ::close(fd);
      co_return socket;
    }
    const int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED) continue;
    ec = error_code(e, boost::system::system_category());
    co_return socket;
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, SessionLoops& loops,
                                  std::shared_ptr<const ApiRouter> router,
                                  std::shared_ptr<ServerCore> core) {
  for (;;) {
    error_code ec;
    SessionLoops::Loop& loop = loops.next();
    tcp::socket socket = co_await accept_cloexec(acceptor, loop.io, ec);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than spin.
      log::warn(kLocalApiServerLog, "[api] accept failed: {}", ec.message());
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(nothrow(ec));
      continue;
    }
    auto session = std::make_shared<Session>(std::move(socket), loop);
    {
      std::lock_guard lock(core->mutex);
      std::erase_if(core->sessions, [](const std::weak_ptr<Session>& w) { return w.expired(); });
      if (core->live - core->evicting >= loops.limits().max_connections && !make_room(*core)) {
        log::warn(kLocalApiServerLog,
                  "[api] {} connections, each with a request in progress: "
                  "a new one is closed",
                  core->live);
        error_code ignored;
        session->socket.close(ignored);
        continue;
      }
      core->sessions.push_back(session);
      ++core->live;
    }
    auto ex = session->socket.get_executor();
    asio::co_spawn(ex, run_session(session, router, core, &loops.limits()), task_ended);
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
  // Non-blocking: a connection reset between the wake-up and the accept must not stall the loop.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(error_code(errno, boost::system::system_category()));
  if (acceptor.assign(ep.protocol(), fd, ec); ec) {
    ::close(fd);
    return fail(ec);
  }
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return fail(ec);
  if (acceptor.bind(ep, ec); ec) return fail(ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return fail(ec);
  log::info(kLocalApiServerLog, "Local API server started on {}", address);
  return LocalApiListener(std::make_unique<LocalApiListener::Impl>(std::move(acceptor), io));
}

asio::awaitable<std::expected<void, std::string>> serve_local_api(
    LocalApiListener listener, std::shared_ptr<LocalApiServices> services,
    ShutdownReceiver receiver, ServerLimits limits) {
  auto router = build_router(std::move(services));
  auto core = std::make_shared<ServerCore>();
  // Outlives every connection: the loop below returns only once none is left.
  SessionLoops loops(session_loop_count(), limits);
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
        if (!s->in_progress()) {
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
                  std::shared_ptr<LocalApiServices> sv, ShutdownReceiver rx, ServerLimits limits,
                  std::function<void(const std::string&)> fail) -> asio::awaitable<void> {
    auto result = co_await serve_local_api(std::move(l), std::move(sv), std::move(rx), limits);
    flush_access_log();  // every request has been answered: its line is on disk once stopped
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
                       std::move(receiver), host.limits, std::move(on_failure)),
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
