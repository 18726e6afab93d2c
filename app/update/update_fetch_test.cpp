/*
 * Runs the update check and the download against a small HTTP server on the loopback address. A
 * test starts the server, registers a route, calls the code with options that permit loopback
 * HTTP, and compares the result or the exact error text. The server thread and the test share the
 * route table and the list of requested paths under one mutex. Signed downloads use freshly
 * generated keys.
 */
#include "app/update/update_fetch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/update/minisign_test_key.h"

namespace sorvel::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::TestKey;

// A stand-in for the update service: one thread on 127.0.0.1, port chosen by the system,
// answering each GET from a fixed table and closing the connection.
class StandInServer {
 public:
  struct Route {
    int status = 200;
    std::string body;
    std::string extra_headers;
  };

  // The socket is already listening when the thread starts, so a client may connect as soon as the
  // constructor returns; the connection waits in the backlog until accept takes it.
  StandInServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) std::abort();
    // Port 0 let the system choose, so the real port has to be read back before base() can name
    // it.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set first so the loop ends after a request in progress. Shutting the socket down
  // wakes a blocked accept with an error, and the join then keeps the mutex and tables alive until
  // the thread has left them.
  ~StandInServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Replaces an existing route, so a test can change the answer for the same path between two
  // calls.
  void route(const std::string& path, Route r) {
    std::lock_guard l(mu_);
    routes_[path] = std::move(r);
  }
  // Returns a copy made under the lock, because the server thread may still append to the list.
  std::vector<std::string> requested() {
    std::lock_guard l(mu_);
    return requested_;
  }

 private:
  // Handles one connection at a time: reads the request head, records its path, sends the answer
  // and closes.
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[2048];
      // A request head may arrive in several pieces; the blank line marks its end. The requests
      // here are GETs, so no body follows.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      std::string path;
      // Takes what stands between the first two spaces: "GET /f HTTP/1.1" gives "/f".
      if (auto sp = req.find(' '); sp != std::string::npos) path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      // Stays in force when the path has no route, which is what the missing-file download relies
      // on.
      Route r{404, "not found", ""};
      {
        // The route is copied out so that the lock is released before the sends, which can block
        // on a slow client.
        std::lock_guard l(mu_);
        requested_.push_back(path);
        if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
      }
      // extra_headers must bring its own line ending for each header, because the bare line break
      // after it closes the head. A 204 answer carries no body.
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " +
                        std::to_string(r.body.size()) + "\r\nConnection: close\r\n" + r.extra_headers + "\r\n" +
                        (r.status == 204 ? std::string() : r.body);
      for (std::size_t off = 0; off < out.size();) {
        // send may take only part of a large body, hence the offset. MSG_NOSIGNAL turns a client
        // that hung up early, as in the oversized-answer test, into an error instead of a SIGPIPE
        // that would end the test program.
        ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requested_;
  std::thread thread_;
};

std::string manifest(const std::string& version, const std::string& url, const std::string& sig) {
  nlohmann::json j{{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T00:00:00Z"},
                   {"url", url}, {"signature", sig}};
  return j.dump();
}

UpdateFetchOptions loopback() {
  UpdateFetchOptions o;
  o.allow_loopback_http = true;
  o.timeout_seconds = 10;
  return o;
}

TEST(UpdateFetch, VersionOrder) {
  // "4.10.0" over "4.9.9" fails under plain text comparison, and "4.2" against "4.2.0" shows that
  // missing parts count as zero. The last rows hold unreadable candidates, which must not count as
  // newer.
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"4.2.1", "4.2.0", true},   {"4.10.0", "4.9.9", true},    {"v5.0.0", "4.2.0", true},
      {"4.2.0", "4.2.0", false},  {"4.1.9", "4.2.0", false},    {"4.2", "4.2.0", false},
      {"4.2.0", "4.2.0-rc1", true}, {"4.2.0-rc1", "4.2.0", false}, {"4.2.x", "4.2.0", false},
      {"", "4.2.0", false},       {"4..2", "4.2.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate;
}

TEST(UpdateFetch, CheckAsksTheEndpointForThisBuildAndReadsTheManifest) {
  StandInServer srv;
  TestKey key(3);
  // Built from the same two functions the code under test uses, so the expected path fits
  // whichever architecture the test is compiled for.
  std::string path = "/api/v1/updates/" + std::string(build_target()) + "/" + std::string(build_arch());
  UpdaterSettings s{srv.base() + "/api/v1/updates/{{target}}/{{arch}}", key.pubkey_setting()};

  srv.route(path, {200, manifest("4.3.0", srv.base() + "/f", "sig"), ""});
  auto m = check_for_update(s, "4.2.0", loopback());
  ASSERT_TRUE(m) << m.error();
  ASSERT_TRUE(m->has_value());
  EXPECT_EQ((*m)->version, "4.3.0");
  EXPECT_EQ((*m)->notes, "Fixes");
  EXPECT_EQ((*m)->url, srv.base() + "/f");
  // Shows that both placeholders were replaced in the address that was really requested.
  EXPECT_EQ(srv.requested().front(), path);

  // Nothing newer: 204, or a manifest of the running version.
  srv.route(path, {204, "", ""});
  auto none = check_for_update(s, "4.2.0", loopback());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
  srv.route(path, {200, manifest("4.2.0", srv.base() + "/f", "sig"), ""});
  none = check_for_update(s, "4.2.0", loopback());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(UpdateFetch, CheckFailuresAreErrors) {
  StandInServer srv;
  std::string path = "/api/v1/updates/" + std::string(build_target()) + "/" + std::string(build_arch());
  // The public key can stay empty because the check does not read it; the signature is verified
  // only on download.
  UpdaterSettings s{srv.base() + "/api/v1/updates/{{target}}/{{arch}}", ""};
  // Each answer gets past the checks before the one it aims at: "bad version" has all three
  // required fields, so only its version can be refused.
  struct Case {
    const char* name;
    StandInServer::Route route;
    std::string error;
  } cases[] = {
      {"server error", {500, "boom", ""}, "the update server answered with status 500"},
      {"not json", {200, "<html>", ""}, "the update server's answer is not a JSON object"},
      {"array", {200, "[1]", ""}, "the update server's answer is not a JSON object"},
      {"no signature", {200, R"({"version":"9.0.0","url":"https://x/y"})", ""},
       "the update server's answer lacks version, url or signature"},
      {"bad version", {200, R"({"version":"nine","url":"https://x/y","signature":"s"})", ""},
       "the update server's version is not readable: nine"},
  };
  for (const auto& c : cases) {
    srv.route(path, c.route);
    auto r = check_for_update(s, "4.2.0", loopback());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // An oversized answer is cut off rather than read whole.
  UpdateFetchOptions small = loopback();
  // 1000 spaces against a limit of 16 bytes; the size error must come up before any attempt to
  // read the body as JSON.
  small.max_manifest_bytes = 16;
  srv.route(path, {200, std::string(1000, ' '), ""});
  auto big = check_for_update(s, "4.2.0", small);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "the update check is larger than allowed");
}

TEST(UpdateFetch, OnlyHttpsLeavesTheMachine) {
  // Loopback HTTP is permitted here, yet the address is refused because its host is not a loopback
  // one.
  UpdaterSettings plain{"http://updates.example.invalid/api/v1/updates/{{target}}/{{arch}}", ""};
  auto r = check_for_update(plain, "4.2.0", loopback());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("the update address is not an HTTPS address: http://updates.example.invalid/"));

  StandInServer srv;
  UpdaterSettings local{srv.base() + "/api/v1/updates/{{target}}/{{arch}}", ""};
  // Default options refuse even the loopback address, and the empty request list below proves that
  // no request was sent.
  auto refused = check_for_update(local, "4.2.0", UpdateFetchOptions{});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("the update address is not an HTTPS address"));
  EXPECT_TRUE(srv.requested().empty());

  // A redirect may not lead to another protocol.
  std::string path = "/api/v1/updates/" + std::string(build_target()) + "/" + std::string(build_arch());
  // The first address passes the check, so the refusal has to come from following the redirect,
  // which the "update check failed" prefix confirms.
  srv.route(path, {302, "", "Location: file:///etc/passwd\r\n"});
  auto redirected = check_for_update(local, "4.2.0", loopback());
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().starts_with("update check failed: ")) << redirected.error();
}

TEST(UpdateFetch, DownloadGivesTheBytesOnlyWhenTheSignatureVerifies) {
  StandInServer srv;
  TestKey key(4), other(5);
  // Large enough to arrive in several pieces. The factor 31 makes neighbouring bytes differ, so
  // lost or shifted data shows up in the comparison.
  Bytes file(200000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 31);
  srv.route("/f", {200, std::string(file.begin(), file.end()), ""});
  // The endpoint is left empty because download_update takes the address from the manifest.
  UpdaterSettings s{"", key.pubkey_setting()};

  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  UpdateManifest m{"4.3.0", "", "", srv.base() + "/f", key.signature(file, true)};
  auto ok = download_update(s, m, [&](std::uint64_t got, std::uint64_t total) { seen.emplace_back(got, total); },
                            loopback());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, file);
  ASSERT_FALSE(seen.empty());
  // The last report must equal the full size on both sides, 200000 of 200000.
  EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t{file.size()}, std::uint64_t{file.size()}));
  // Strictly growing counts mean that no progress report is repeated.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].first, seen[i - 1].first);

  // The first two cases fetch the right file and fail on the signature. The third carries a
  // matching signature, so only the 404 status can stop it.
  struct Case {
    const char* name;
    UpdateManifest m;
    std::string error;
  } cases[] = {
      {"other key", {"4.3.0", "", "", srv.base() + "/f", other.signature(file, true)},
       "the update was signed with another key"},
      {"signature of other bytes", {"4.3.0", "", "", srv.base() + "/f", key.signature(Bytes{1, 2, 3}, true)},
       "the update's signature does not verify"},
      {"missing file", {"4.3.0", "", "", srv.base() + "/gone", key.signature(file, true)},
       "the update download answered with status 404"},
  };
  for (const auto& c : cases) {
    // nullptr becomes an empty progress function, which the download has to accept.
    auto r = download_update(s, c.m, nullptr, loopback());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace sorvel::shell
