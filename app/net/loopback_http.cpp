/*
 * Runs one HTTP/1.1 exchange with a server on this machine, from start to finish in the calling
 * thread. The request, options and address are checked before a socket exists, so a refusal sends
 * nothing. Connecting, sending and receiving then use a non-blocking socket and fall back to
 * wait_for, which polls under the limits kept by Deadlines and watches the stop token. Received
 * bytes collect in a buffer from which a Beast parser builds the response. Whether the head has
 * arrived is the state they share: it decides the failure kind, the timeouts that apply and the
 * byte counts reported.
 */
#include "app/net/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "app/net/http_rules.h"
#include "core/util/ascii.h"

namespace sorvel::net {
namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Filled by parse_target. `address` holds a sockaddr_in or a sockaddr_in6, and `address_size` is
// the length of the one in use, as connect needs it.
struct Target {
  std::string host;       // as the address names it, brackets included
  std::string authority;  // host and port as written: the Host header
  std::uint16_t port = 80;
  std::string path;       // with its query, as built
  sockaddr_storage address{};
  socklen_t address_size = 0;
};

std::expected<Target, HttpError> parse_target(std::string_view url, AllowedAddresses allowed) {
  // The path goes into the request line unchanged, so a space or line break in it would alter the
  // request. Bytes above 0x7F pass.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F)
      return std::unexpected(refused("the address holds a space or a control character"));
  const std::string text(url);
  const HttpError not_allowed = refused("the address is not allowed here: " + text);
  constexpr std::string_view kScheme = "http://";
  if (allowed == AllowedAddresses::HttpsOnly || url.size() < kScheme.size() ||
      !core::ascii_iequals(url.substr(0, kScheme.size()), kScheme))
    return std::unexpected(not_allowed);
  std::string_view rest = url.substr(kScheme.size());
  // Without any of these characters find_first_of gives npos, and min turns that into the whole
  // rest.
  const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  Target t;
  t.authority = std::string(rest.substr(0, end));
  std::string_view path = rest.substr(end);
  // The fragment is cut off and never sent.
  path = path.substr(0, path.find('#'));
  t.path = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);

  std::string_view authority = t.authority;
  if (authority.find('@') != std::string_view::npos) return std::unexpected(not_allowed);
  // An IPv6 host has colons of its own, so its end is the closing bracket and not the first colon.
  std::size_t host_end = authority.starts_with('[') ? authority.find(']') : authority.find(':');
  // Moves past the bracket so that it stays in the host: in "[::1]:8080" the bracket is at 4,
  // host_end becomes 5, and ":8080" remains for the port. With no closing bracket npos is kept,
  // and the host then fails the loopback check.
  if (authority.starts_with('[')) host_end = host_end == std::string_view::npos ? host_end : host_end + 1;
  t.host = std::string(authority.substr(0, host_end));
  if (host_end != std::string_view::npos && host_end < authority.size()) {
    std::string_view port = authority.substr(host_end);
    // Catches text straight after the bracket, such as "[::1]x".
    if (port.front() != ':') return std::unexpected(refused("the address is not a valid URL: " + text));
    port.remove_prefix(1);
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // A colon with nothing after it is accepted and leaves the port at 80. 99999 is read as a
    // number and then refused as above 65535.
    if (!port.empty() && (ec != std::errc{} || p != port.data() + port.size() || value > 65535))
      return std::unexpected(refused("the address is not a valid URL: " + text));
    if (!port.empty()) t.port = static_cast<std::uint16_t>(value);
  }
  if (t.host.empty() || !is_loopback_host(t.host)) return std::unexpected(not_allowed);

  // sockaddr_storage is large enough and suitably aligned for both address types, which is why one
  // field can serve for either.
  if (t.host == "[::1]") {
    auto* a = reinterpret_cast<sockaddr_in6*>(&t.address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(t.port);
    a->sin6_addr = in6addr_loopback;
    t.address_size = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&t.address);
    a->sin_family = AF_INET;
    a->sin_port = htons(t.port);
    // "localhost" is mapped by hand to the IPv4 address, so no resolver runs and the result can't
    // be a host elsewhere. A server listening on ::1 alone has to be addressed as "[::1]".
    const std::string quad = core::ascii_iequals(t.host, "localhost") ? "127.0.0.1" : t.host;
    // inet_pton has the last word on a quad that passed is_loopback_host.
    if (inet_pton(AF_INET, quad.c_str(), &a->sin_addr) != 1)
      return std::unexpected(refused("the address is not a valid URL: " + text));
    t.address_size = sizeof(sockaddr_in);
  }
  return t;
}

// The request as the library client words it: its Host and Accept first (unless the caller
// gives them), the caller's headers in order, the length where a body goes or must be declared.
std::string request_text(const HttpRequest& req, const Target& t) {
  // The caller's headers are scanned first because the defaults are written ahead of them, and
  // each default must be left out if the caller gives that header in any letter case.
  bool has_host = false, has_accept = false;
  for (const auto& [name, value] : req.headers) {
    has_host = has_host || core::ascii_iequals(name, "host");
    has_accept = has_accept || core::ascii_iequals(name, "accept");
  }
  std::string out;
  out.reserve(256 + req.body.size());
  out.append(req.method).append(" ").append(t.path).append(" HTTP/1.1\r\n");
  if (!has_host) out.append("Host: ").append(t.authority).append("\r\n");
  if (!has_accept) out.append("Accept: */*\r\n");
  for (const auto& [name, value] : req.headers) {
    out.append(name).append(":");
    // An empty value is written as "Name:" with no space after the colon.
    if (!value.empty()) out.append(" ").append(value);
    out.append("\r\n");
  }
  const bool carries_length = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  // A POST, PUT or PATCH without a body still declares "Content-Length: 0", while a DELETE or GET
  // without one declares nothing. For HEAD a body is neither declared nor sent.
  if (carries_length || (!req.body.empty() && req.method != "HEAD"))
    out.append("Content-Length: ").append(std::to_string(req.body.size())).append("\r\n");
  out.append("\r\n");
  if (req.method != "HEAD") out.append(req.body);
  return out;
}

// Owns the descriptor, so every early return of the exchange closes it. Copying is disabled
// because two owners would close the same number twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// One exchange's clock: the limits of the options, measured from its start and from the arrival
// of the answer's head.
class Deadlines {
 public:
  explicit Deadlines(const HttpOptions& o) : o_(o), start_(Clock::now()) {}

  // From here on the head timeout no longer counts, the body timeout starts, and failures are
  // reported as Body instead of Request.
  void head_arrived() { head_at_ = Clock::now(); }
  long elapsed_ms() const {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - start_).count());
  }

  // The time left before the nearest limit; none when there is no limit.
  std::optional<milliseconds> left(bool connecting) const {
    // A limit of zero means no limit. With a total of 20 s and a head limit of 300 ms, the nearest
    // is 300 ms after the start until the head arrives.
    std::optional<Clock::time_point> at;
    auto nearest = [&](Clock::time_point t) { at = at ? std::min(*at, t) : t; };
    if (o_.total_timeout.count() > 0) nearest(start_ + o_.total_timeout);
    if (connecting && o_.connect_timeout.count() > 0) nearest(start_ + o_.connect_timeout);
    if (!head_at_ && o_.head_timeout.count() > 0) nearest(start_ + o_.head_timeout);
    if (head_at_ && o_.body_timeout.count() > 0) nearest(*head_at_ + o_.body_timeout);
    if (!at) return std::nullopt;
    // Rounded up, so 0.4 ms left becomes 1 and not 0: zero is returned just when the limit has
    // really passed, which expired relies on. max keeps an overdue limit from going negative.
    return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(*at - Clock::now()));
  }

  // The failure of a limit that has passed, in the words the library client uses.
  HttpError expired(bool connecting, std::uint64_t received, std::uint64_t announced) const {
    const Clock::time_point now = Clock::now();
    const HttpError::Kind phase = head_at_ ? HttpError::Kind::Body : HttpError::Kind::Request;
    // When the total limit is the shorter of the two, this case is skipped and the total's text at
    // the end is used.
    if (connecting && o_.connect_timeout.count() > 0 && now >= start_ + o_.connect_timeout &&
        (o_.total_timeout.count() == 0 || o_.connect_timeout <= o_.total_timeout))
      return {phase, "Connection timed out after " + std::to_string(elapsed_ms()) + " milliseconds", true};
    if (!head_at_ && o_.head_timeout.count() > 0 && now >= start_ + o_.head_timeout)
      return {phase, "no answer within " + std::to_string(o_.head_timeout.count()) + " ms", true};
    if (head_at_ && o_.body_timeout.count() > 0 && now >= *head_at_ + o_.body_timeout)
      return {phase,
              "the answer's body did not arrive within " + std::to_string(o_.body_timeout.count()) + " ms",
              true};
    // With an announced length this reads "5 out of 100", otherwise just "5".
    std::string bytes = announced > 0 ? std::to_string(received) + " out of " + std::to_string(announced)
                                      : std::to_string(received);
    return {phase,
            "Operation timed out after " + std::to_string(elapsed_ms()) + " milliseconds with " + bytes +
                " bytes received",
            true};
  }

 private:
  // A reference, not a copy: the options must outlive this object.
  const HttpOptions& o_;
  Clock::time_point start_;
  std::optional<Clock::time_point> head_at_;
};

// Ready also covers a failed poll, so it means "try the socket call again" and does not promise
// that data or space is there.
enum class Wait { Ready, Expired, Cancelled };

// Waits for `events` on `fd` in slices short enough to see a stop request within a fifth of a
// second.
Wait wait_for(int fd, short events, const Deadlines& clock, bool connecting, const std::stop_token& stop) {
  for (;;) {
    // Tested before the clock, so a stop request wins over a limit that has passed as well.
    if (stop.stop_requested()) return Wait::Cancelled;
    auto left = clock.left(connecting);
    if (left && left->count() == 0) return Wait::Expired;
    // With 450 ms left the waits are 200, 200 and about 50 ms, as the time left is worked out anew
    // in each round.
    long slice = left ? std::min<long>(left->count(), 200) : 200;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(slice));
    if (n > 0) return Wait::Ready;
    if (n < 0 && errno != EINTR) return Wait::Ready;  // the next call on the socket says why
  }
}

// Reads errno when called, so it has to come before any other call that may change errno.
std::string loopback_http_errno_text() { return std::strerror(errno); }

}  // namespace

std::expected<HttpResponse, HttpError> loopback_http_request(const HttpRequest& req, const HttpOptions& o) {
  if (auto form = check_request_form(req); !form) return std::unexpected(form.error());
  if (!o.path_as_is || o.max_redirects > 0)
    return std::unexpected(refused("the loopback client sends paths as built and follows no redirects"));
  auto target = parse_target(req.url, o.allowed);
  if (!target) return std::unexpected(target.error());
  // A stop before this point is Refused, since nothing was sent. A later one is reported by
  // `await` as a Request or Body failure.
  if (o.stop.stop_requested()) return std::unexpected(refused("the request was cancelled"));

  // A parser reads a single message, so the optional lets emplace replace it after an interim
  // answer.
  std::optional<http::response_parser<http::string_body>> parser;
  auto fresh_parser = [&] {
    parser.emplace();
    // Without eager, put would stop after the head even when body bytes are already in the buffer.
    parser->eager(true);
    parser->header_limit(100 * 1024);
    parser->body_limit(static_cast<std::uint64_t>(o.max_body_bytes));
    // The answer to HEAD may announce a length, but no body follows. Without skip the parser would
    // wait for one.
    if (req.method == "HEAD") parser->skip(true);
  };
  fresh_parser();
  bool head_done = false, any_byte = false;
  std::uint64_t announced = 0;
  // This lambda and the next read their variables by reference, so a failure carries the phase and
  // byte count of the moment it occurs.
  auto phase = [&] { return head_done ? HttpError::Kind::Body : HttpError::Kind::Request; };
  auto received = [&]() -> std::uint64_t { return head_done ? parser->get().body().size() : 0; };

  Deadlines clock(o);
  // Non-blocking, so connect, send and recv return at once and all waiting happens in wait_for,
  // where limits and stop requests are seen. SOCK_CLOEXEC keeps the descriptor from programs
  // started with exec.
  Socket sock(::socket(target->address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0)
    return std::unexpected(HttpError{HttpError::Kind::Request,
                                     "Could not create a socket: " + loopback_http_errno_text(),
                                     false});
  // Waits for the socket; the failure when a limit passes or a stop request comes first.
  auto await = [&](short events, bool connecting) -> std::optional<HttpError> {
    switch (wait_for(sock.get(), events, clock, connecting, o.stop)) {
      case Wait::Cancelled:
        return HttpError{phase(), "the request was cancelled", false};
      case Wait::Expired:
        return clock.expired(connecting, received(), announced);
      case Wait::Ready:
        break;
    }
    return std::nullopt;
  };

  auto connect_failed = [&] {
    return HttpError{HttpError::Kind::Request,
                     "Failed to connect to " + target->host + " port " + std::to_string(target->port) +
                         " after " + std::to_string(clock.elapsed_ms()) + " ms: Couldn't connect to server",
                     false};
  };
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&target->address), target->address_size) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(connect_failed());
    // A non-blocking connect is finished when the socket becomes writable.
    if (auto failed = await(POLLOUT, true)) return std::unexpected(*failed);
    int error = 0;
    socklen_t size = sizeof error;
    // A refused connection also makes the socket writable, and SO_ERROR is what tells it from a
    // successful one.
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
      return std::unexpected(connect_failed());
  }

  const std::string out = request_text(req, *target);
  // send may take just part of the text, so the loop goes on from the first unsent byte. EINTR
  // simply repeats the call.
  for (std::size_t sent = 0; sent < out.size();) {
    // MSG_NOSIGNAL turns a connection closed by the server into an error here. Otherwise SIGPIPE
    // would by default end the process.
    ssize_t n = ::send(sock.get(), out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto failed = await(POLLOUT, false)) return std::unexpected(*failed);
    } else if (n >= 0 || errno != EINTR) {
      return std::unexpected(HttpError{HttpError::Kind::Request,
                                       "Send failure: " + loopback_http_errno_text(), false});
    }
  }

  // Bytes received but not yet taken by the parser. An incomplete line stays here until more
  // arrives.
  std::string pending;
  auto too_large = [&] {
    return HttpError{HttpError::Kind::TooLarge,
                     "the answer's body is larger than " + std::to_string(o.max_body_bytes) + " bytes", false};
  };
  // Feeds what has arrived to the parser; true once the final answer is complete.
  auto feed = [&]() -> std::expected<bool, HttpError> {
    while (!pending.empty()) {
      boost::system::error_code ec;
      std::size_t used = parser->put(boost::asio::buffer(pending), ec);
      // Done before the error is looked at, because put can take some bytes and still report
      // need_more. Keeping them would feed them to the parser twice.
      pending.erase(0, used);
      if (ec == http::error::need_more) return false;
      if (ec == http::error::body_limit) return std::unexpected(too_large());
      if (ec) return std::unexpected(HttpError{phase(), "Weird server reply: " + ec.message(), false});
      if (parser->is_header_done() && !head_done) {
        const unsigned status = parser->get().result_int();
        // After "100 Continue" the new parser starts on what is left in `pending`, which may
        // already hold the final answer. 101 is taken as final, since no further HTTP answer
        // follows it.
        if (status >= 100 && status < 200 && status != 101) {  // an interim answer: the final one follows
          fresh_parser();
          continue;
        }
        head_done = true;
        clock.head_arrived();
        // Stays 0 for an answer without a length, such as a chunked one.
        if (auto length = parser->content_length()) announced = *length;
      }
      // The parser's own limit is not applied to an answer whose head and body it takes in one
      // piece, so the limit is checked here as well.
      if (head_done && req.method != "HEAD" &&
          (announced > o.max_body_bytes || received() > o.max_body_bytes))
        return std::unexpected(too_large());
      // The second argument is 0 while the length is unknown, and nothing is reported before the
      // first body byte.
      if (head_done && o.on_progress && received() > 0) o.on_progress(received(), announced);
      if (parser->is_done()) return true;
      // With nothing taken the same bytes would be offered again forever, so the loop waits for
      // more input instead.
      if (used == 0) return false;
    }
    return false;
  };

  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(sock.get(), buf, sizeof buf, 0);
    if (n > 0) {
      // Tells a server that closed without a word from one that broke off inside its head.
      any_byte = true;
      pending.append(buf, static_cast<std::size_t>(n));
      auto done = feed();
      if (!done) return std::unexpected(done.error());
      // Stops once the answer is complete and doesn't wait for the server to close, which might
      // keep the connection open.
      if (*done) break;
    } else if (n == 0) {
      if (!any_byte) return std::unexpected(HttpError{HttpError::Kind::Request, "Empty reply from server", false});
      boost::system::error_code ec;
      // A body with neither a length nor chunks ends when the connection closes, and put_eof
      // completes such an answer. For the others it reports an error if something is lacking.
      parser->put_eof(ec);
      if (!ec && parser->is_done() && head_done) break;
      if (!head_done)
        return std::unexpected(HttpError{HttpError::Kind::Request, "the answer ended inside its head", false});
      // With 100 bytes announced and 10 received, the text names 90 bytes remaining.
      std::string message = announced > received()
                                ? "transfer closed with " + std::to_string(announced - received()) +
                                      " bytes remaining to read"
                                : std::string("transfer closed with outstanding read data remaining");
      return std::unexpected(HttpError{HttpError::Kind::Body, std::move(message), false});
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto failed = await(POLLIN, false)) return std::unexpected(*failed);
    } else if (errno != EINTR) {
      return std::unexpected(
          HttpError{phase(), "Recv failure: " + loopback_http_errno_text(), false});
    }
  }

  HttpResponse response;
  // Moves the message out of the parser, so `received` and the parser must not be used after this.
  // The fields are copied to strings because their views point into the message, which ends with
  // this function.
  auto message = parser->release();
  response.status = static_cast<long>(message.result_int());
  for (const auto& field : message)
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  response.body = std::move(message.body());
  return response;
}

}  // namespace sorvel::net
