#pragma once
// A scripted HTTP/1.1 server for tests of HTTP clients: one thread on 127.0.0.1, a port chosen
// by the system, one connection at a time, each answered by the test's handler and closed. It
// records every request as it arrived and can misbehave on purpose: stall before its head or
// inside its body, announce more body than it sends, or close without answering. Stalls end as
// soon as the client hangs up or the server stops.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sorvel::testing {

struct ScriptedRequest {
  std::string method;
  std::string target;  // as sent on the request line
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < k.size() && same; ++i)
        same = std::tolower(k[i]) == std::tolower(name[i]);
      if (same) return v;
    }
    return {};
  }
};

struct ScriptedReply {
  int status = 200;
  std::string reason = "OK";
  // With a Content-Length or Transfer-Encoding header here, `body` goes as given (chunks framed
  // by the test) and no length is added.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds stall_before_head{0};
  std::size_t body_sent_before_stall = 0;  // with stall_in_body: bytes sent before it
  std::chrono::milliseconds stall_in_body{0};
  std::optional<std::size_t> cut_after;  // close after this many body bytes (Content-Length stays)
  bool close_without_answer = false;
};

class ScriptedHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const ScriptedRequest&)>;

  explicit ScriptedHttpServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 16) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0)
      std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedHttpServer() {
    stop_ = true;
    (void)!::write(stop_pipe_[1], "x", 1);
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<ScriptedRequest> requests() {
    std::lock_guard l(mu_);
    return requests_;
  }

 private:
  // Waits up to `d` or until the client hangs up or the server stops; false then.
  bool pause(int c, std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      pollfd fds[2] = {{c, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      int n = ::poll(fds, 2, static_cast<int>(left.count()));
      if (n < 0) return false;
      if (fds[1].revents) return false;
      if (fds[0].revents) {
        char b;
        if (::recv(c, &b, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;  // the client hung up
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  static bool send_all(int c, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(c, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  static bool read_request(int c, ScriptedRequest& r) {
    std::string in;
    char buf[4096];
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
    }
    std::string_view head(in.data(), end);
    std::size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::size_t length = 0;
    while (line_end != std::string_view::npos) {
      head.remove_prefix(line_end + 2);
      line_end = head.find("\r\n");
      std::string_view h = head.substr(0, line_end);
      std::size_t colon = h.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view v = h.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      r.headers.emplace_back(std::string(h.substr(0, colon)), std::string(v));
    }
    if (auto cl = r.header("content-length"); !cl.empty()) length = std::stoul(cl);
    r.body = in.substr(end + 4);
    while (r.body.size() < length) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      r.body.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  void answer(int c, const ScriptedReply& a) {
    if (a.close_without_answer) return;
    if (a.stall_before_head.count() > 0 && !pause(c, a.stall_before_head)) return;
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason + "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : a.headers) {
      head += k + ": " + v + "\r\n";
      has_length = has_length || k == "Content-Length" || k == "Transfer-Encoding";
    }
    if (!has_length) head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!send_all(c, head)) return;
    std::string_view body = a.body;
    if (a.cut_after) body = body.substr(0, *a.cut_after);
    if (a.stall_in_body.count() > 0) {
      std::string_view first = body.substr(0, std::min(a.body_sent_before_stall, body.size()));
      if (!send_all(c, first) || !pause(c, a.stall_in_body)) return;
      body.remove_prefix(first.size());
    }
    send_all(c, body);
  }

  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      ScriptedRequest r;
      if (read_request(c, r)) {
        {
          std::lock_guard l(mu_);
          requests_.push_back(r);
        }
        answer(c, handler_(r));
      }
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
  }

  Handler handler_;
  int fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<ScriptedRequest> requests_;
  std::thread thread_;
};

}  // namespace sorvel::testing
