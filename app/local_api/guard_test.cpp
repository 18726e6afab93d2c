/*
 * Checks the host rule, the origin guard built on it and the target split that supplies the
 * guard's fallback authority. The guard tests make their requests through one helper that runs the
 * real split_target, so a change in the split can show up here too.
 */
#include "app/local_api/guard.h"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

TEST(OriginGuard, HostNamesTheLoopbackOnly) {
  // The port is not parsed, so "localhost:x" is accepted.
  for (const char* ok : {"localhost:9315", "LOCALHOST", "127.0.0.1", "127.0.0.1:1", "[::1]:9315",
                         "[::1]", "localhost:x"})
    EXPECT_TRUE(is_allowed_host(ok)) << ok;
  // "localhost.example" is here because the whole name must match, not just its start.
  for (const char* bad : {"::1", "[::1", "[]:80", "localhost.example", "127.0.0.2", "0.0.0.0",
                          "[::2]", "", ":9315", "evil"})
    EXPECT_FALSE(is_allowed_host(bad)) << bad;
}

// The default target starts with "/", which leaves the authority empty, so the headers alone
// decide.
HttpRequest with(std::vector<HttpHeader> headers, std::string target = "/api/status") {
  HttpRequest r;
  r.method = "GET";
  r.target = target;
  split_target(r.target, r);
  r.headers = std::move(headers);
  return r;
}

// The scheme is compared with case, so "Chrome-Extension" fails. The Host with byte 0x80 is not
// visible ASCII, and the empty authority that stands in for it is refused.
TEST(OriginGuard, OriginOnlyOfABrowserExtension) {
  struct Case {
    std::vector<HttpHeader> headers;
    bool passes;
  } cases[] = {
      {{{"Host", "localhost"}}, true},
      {{{"Host", "localhost"}, {"Origin", "moz-extension://4b1c"}}, true},
      {{{"Host", "localhost"}, {"Origin", "chrome-extension://abc"}}, true},
      {{{"Host", "localhost"}, {"Origin", "safari-web-extension://x"}}, true},
      {{{"Host", "localhost"}, {"Origin", "web-extension://x"}}, false},
      {{{"Host", "localhost"}, {"Origin", "Chrome-Extension://x"}}, false},
      {{{"Host", "localhost"}, {"Origin", "chrome-extension:/x"}}, false},
      {{{"Host", "localhost"}, {"Origin", "http://127.0.0.1:9315"}}, false},
      {{{"Host", "localhost"}, {"Origin", "null"}}, false},
      {{{"Host", "localhost"}, {"Origin", ""}}, false},
      {{{"Host", "evil"}, {"Origin", "chrome-extension://abc"}}, false},
      {{}, false},
      {{{"Host", "local\x80host"}}, false},
  };
  for (const auto& c : cases) {
    auto refused = origin_guard(with(c.headers));
    // The failure text names the last header's value; the case with no headers needs the empty
    // string, as back() on an empty vector is undefined.
    EXPECT_EQ(!refused.has_value(), c.passes) << (c.headers.empty() ? "" : c.headers.back().value);
    if (refused) {
      EXPECT_EQ(refused->status, 403);
      EXPECT_TRUE(refused->body.empty());
      EXPECT_TRUE(refused->headers.empty());
    }
  }
}

TEST(OriginGuard, WithoutAUsableHostTheTargetsAuthorityCounts) {
  // A false result is an empty optional, meaning the request may go on.
  EXPECT_FALSE(origin_guard(with({}, "http://localhost:9315/api/status")));
  EXPECT_TRUE(origin_guard(with({}, "http://evil/api/status")));
  EXPECT_FALSE(origin_guard(with({{"Host", "bad\x01"}}, "http://[::1]/api/status")));
  // A usable Host header decides over the authority.
  EXPECT_TRUE(origin_guard(with({{"Host", "evil"}}, "http://localhost/api/status")));
}

TEST(Target, SplitsPathQueryAndAuthority) {
  HttpRequest r;
  split_target("/api/pages/a%2Fb?x=1&y", r);
  EXPECT_EQ(r.path, "/api/pages/a%2Fb");
  EXPECT_EQ(r.query, "x=1&y");
  EXPECT_EQ(r.authority, "");
  // The same request is filled again to show that no field keeps its earlier value.
  split_target("http://localhost:9315/api/status?q", r);
  EXPECT_EQ(r.authority, "localhost:9315");
  EXPECT_EQ(r.path, "/api/status");
  EXPECT_EQ(r.query, "q");
  split_target("http://localhost", r);
  EXPECT_EQ(r.path, "/");
}

}  // namespace
}  // namespace sorvel
