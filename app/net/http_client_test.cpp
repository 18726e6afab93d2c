/*
 * Exercises http_request(), check_address() and the status texts against a scripted server on the
 * local machine. Each test gives the server a function from request to reply, sends real requests
 * to its base address, then checks the returned value or the requests the server recorded. Replies
 * can stall, cut the connection or redirect, which brings out the error kinds and the limits. Most
 * tests start from the options of local() and change only what they are about.
 */
#include "app/net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

#include "app/net/test_http_server.h"
#include "tests/wait.h"

namespace sorvel::net {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedHttpServer;
using testing::ScriptedReply;
using testing::ScriptedRequest;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Plain http to loopback is allowed because the scripted server is reached that way. The default
// total limit keeps a hanging exchange from blocking the run; 0ms switches it off for tests of the
// other limits.
HttpOptions local(std::chrono::milliseconds total = 10s) {
  HttpOptions o;
  o.allowed = AllowedAddresses::HttpsOrLoopbackHttp;
  o.total_timeout = total;
  return o;
}

// Answers with "METHOD target body", so a test can read from the reply what was sent. A request
// without a body leaves a trailing space.
ScriptedHttpServer echo_server() {
  return ScriptedHttpServer([](const ScriptedRequest& r) {
    ScriptedReply a;
    a.body = r.method + " " + r.target + " " + r.body;
    return a;
  });
}

// The eight requests are sent first and their recorded forms are checked together at the end, by
// index, so adding or moving a request shifts the numbers below.
TEST(HttpClient, SendsMethodsHeadersAndBodiesAndReadsTheAnswer) {
  ScriptedHttpServer srv([](const ScriptedRequest& r) {
    ScriptedReply a;
    if (r.target == "/created") {
      a.status = 201;
      a.reason = "Created";
      a.headers = {{"X-Version", "13"}, {"Content-Type", "application/json"}};
      a.body = R"({"id":"x"})";
    } else if (r.target == "/none") {
      a.status = 204;
      a.reason = "No Content";
    } else if (r.target == "/boom") {
      a.status = 500;
      a.reason = "Internal Server Error";
      a.body = "oops";
    } else {
      // The length is spelled out because the text holds a zero byte; without it the string would
      // stop after "bin". The last byte is not valid UTF-8, so the body must pass through
      // untouched.
      a.body = std::string("bin\0ary\xff", 8);
    }
    return a;
  });
  const std::string json = R"({"version":12})";
  HttpRequest post{
      "POST",
      srv.base() + "/created",
      {{"Authorization", "Bearer t"}, {"X-Nonce", "ab"}, {"Content-Type", "application/json"}},
      json};
  auto created = http_request(post, local());
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(created->body, R"({"id":"x"})");
  // Asked for in two spellings, neither of which is the "X-Version" the server sent.
  EXPECT_EQ(created->header("x-version"), "13");
  EXPECT_EQ(created->header("X-VERSION"), "13");
  EXPECT_FALSE(created->header("X-Missing"));

  auto none = http_request({"GET", srv.base() + "/none", {}, {}}, local());
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(none->status, 204);
  EXPECT_TRUE(none->body.empty());
  auto boom = http_request({"GET", srv.base() + "/boom", {}, {}}, local());
  ASSERT_TRUE(boom);  // a status is an answer, not a failure
  EXPECT_EQ(boom->status, 500);
  EXPECT_EQ(boom->body, "oops");
  auto binary = http_request({"GET", srv.base() + "/bytes?x=1", {}, {}}, local());
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->body, std::string("bin\0ary\xff", 8));

  const std::string upload(300000, '\x01');  // large enough that curl would ask for 100-continue
  // PUT, DELETE and POST without a body: the lengths recorded for them are compared further down.
  ASSERT_TRUE(http_request({"PUT", srv.base() + "/put", {}, {}}, local()));
  ASSERT_TRUE(http_request({"DELETE", srv.base() + "/devices/d1", {}, {}}, local()));
  ASSERT_TRUE(http_request({"POST", srv.base() + "/reset", {}, {}}, local()));
  ASSERT_TRUE(http_request({"POST",
                            srv.base() + "/push?version=1",
                            {{"Content-Type", "application/octet-stream"}},
                            upload},
                           local()));

  auto seen = srv.requests();
  // Fatal on a mismatch, since the lines below index up to seen[7].
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, json);
  // The JSON text is 14 bytes long.
  EXPECT_EQ(seen[0].header("content-length"), "14");
  // curl adds headers of its own, such as Host, so only the caller's three are picked out;
  // comparing the lists also checks their order.
  Headers ours;
  for (const auto& [k, v] : seen[0].headers)
    if (k == "Authorization" || k == "X-Nonce" || k == "Content-Type") ours.emplace_back(k, v);
  EXPECT_EQ(ours, (Headers{{"Authorization", "Bearer t"},
                           {"X-Nonce", "ab"},
                           {"Content-Type", "application/json"}}));
  EXPECT_EQ(seen[3].target, "/bytes?x=1");
  EXPECT_EQ(seen[4].method, "PUT");
  // An empty PUT still states a length of 0, and so does the empty POST at seen[6]. An empty
  // DELETE states none, which the server's lookup gives as "".
  EXPECT_EQ(seen[4].header("content-length"), "0");
  EXPECT_EQ(seen[5].method, "DELETE");
  EXPECT_EQ(seen[5].header("content-length"), "");
  EXPECT_EQ(seen[6].header("content-length"), "0");
  EXPECT_EQ(seen[7].body, upload);
  // Nothing the caller did not ask for: no form type, no 100-continue, no agent name.
  for (const auto& r : seen) {
    EXPECT_EQ(r.header("expect"), "") << r.target;
    EXPECT_EQ(r.header("user-agent"), "") << r.target;
    // /created and /push set a content type themselves and are left out; rfind at position 0 is a
    // prefix test that also accepts the query after "/push".
    if (r.target != "/created" && r.target.rfind("/push", 0) != 0) {
      EXPECT_EQ(r.header("content-type"), "") << r.target;
    }
  }
}

TEST(HttpClient, DotSegmentsGoOutAsBuiltOnlyWhenAsked) {
  auto srv = echo_server();
  auto resolved = http_request({"GET", srv.base() + "/api/memory/a/../b/./c", {}, {}}, local());
  ASSERT_TRUE(resolved);
  // By default "a/.." cancels out and "." disappears before the request is sent, so the server
  // sees the shortened path.
  EXPECT_EQ(resolved->body, "GET /api/memory/b/c ");
  HttpOptions as_is = local();
  as_is.path_as_is = true;
  auto kept = http_request({"GET", srv.base() + "/api/memory/a/../b/./c", {}, {}}, as_is);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, "GET /api/memory/a/../b/./c ");
}

// Each limit ends the exchange long before the server would have answered, in the phase it
// belongs to: a stalled head is a request failure, a stalled body a body failure.
TEST(HttpClient, TimeLimitsEndStalledHeadsAndBodies) {
  // The stalls last 20 seconds, far longer than the 300 ms limits under test. The stalled body
  // sends 100 of its 1000 bytes first, so the head has certainly arrived when the limit passes.
  ScriptedHttpServer srv([](const ScriptedRequest& r) {
    ScriptedReply a;
    a.body = std::string(1000, 'b');
    if (r.target == "/stall-head") a.stall_before_head = 20s;
    if (r.target == "/stall-body") {
      a.body_sent_before_stall = 100;
      a.stall_in_body = 20s;
    }
    return a;
  });
  struct Case {
    const char* name;
    const char* path;
    HttpOptions opts;
    HttpError::Kind kind;
  };
  // `head` and `body` switch the total limit off, so only the phase limits can end them. The two
  // total cases leave the phase limits at zero and rely on curl's own timeout.
  HttpOptions head = local(0ms), body = local(0ms), total = local(300ms), total_body = local(300ms);
  head.head_timeout = 300ms;
  // The limit not under test is 20 seconds, so it cannot be the one that fires.
  head.body_timeout = 20s;
  body.head_timeout = 20s;
  body.body_timeout = 300ms;
  const Case cases[] = {
      {"head limit", "/stall-head", head, HttpError::Kind::Request},
      {"body limit", "/stall-body", body, HttpError::Kind::Body},
      {"total limit before the head", "/stall-head", total, HttpError::Kind::Request},
      {"total limit in the body", "/stall-body", total_body, HttpError::Kind::Body},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto r = http_request({"GET", srv.base() + c.path, {}, {}}, c.opts);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
    EXPECT_TRUE(r.error().timed_out) << c.name << ": " << r.error().message;
    // Wide enough for a slow machine, yet half the stall, so waiting for the server's answer would
    // still fail the check.
    EXPECT_LT(took, 10s) << c.name;
  }
  // A body that arrives within its own limit is read whole, however long the head took.
  HttpOptions split = local(0ms);
  split.head_timeout = 5s;
  split.body_timeout = 5s;
  auto fine = http_request({"GET", srv.base() + "/quick", {}, {}}, split);
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_EQ(fine->body.size(), 1000u);
}

TEST(HttpClient, AStopRequestEndsTheExchange) {
  // Atomic because the stopper thread reads it while the handler may be counting.
  std::atomic<int> requests{0};
  ScriptedHttpServer srv([&](const ScriptedRequest&) {
    ++requests;
    ScriptedReply a;
    a.stall_before_head = 20s;
    return a;
  });
  std::stop_source before;
  before.request_stop();
  // No time limit at all, so only the stop request can end these exchanges early.
  HttpOptions first = local(0ms);
  first.stop = before.get_token();
  auto refused = http_request({"GET", srv.base() + "/x", {}, {}}, first);
  ASSERT_FALSE(refused);
  // Refused means that nothing was sent, which the count at the end confirms.
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Refused);
  EXPECT_EQ(refused.error().message, "the request was cancelled");

  std::stop_source during;
  HttpOptions second = local(0ms);
  second.stop = during.get_token();
  // http_request() blocks this thread, so the stop has to come from another. It waits until the
  // handler has run, which puts the stop after the request went out and before any head. The
  // jthread joins when the test ends, before the objects it refers to are destroyed.
  std::jthread stopper([&] {
    EXPECT_TRUE(testing::wait_until([&] { return requests.load() > 0; }));
    during.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto cut = http_request({"GET", srv.base() + "/x", {}, {}}, second);
  ASSERT_FALSE(cut);
  // The head was still outstanding, so the cancellation counts as a failed request and not as a
  // failed body.
  EXPECT_EQ(cut.error().kind, HttpError::Kind::Request);
  EXPECT_EQ(cut.error().message, "the request was cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // One request in all: the second. The first never reached the server.
  EXPECT_EQ(requests.load(), 1);
}

// The limit is 1000 bytes: 50000 is over it and exactly 1000 is still accepted, which fixes the
// boundary.
TEST(HttpClient, ABodyOverTheLimitIsCutOff) {
  ScriptedHttpServer srv([](const ScriptedRequest& r) {
    ScriptedReply a;
    a.body = std::string(r.target == "/big" ? 50000 : 1000, 'x');
    return a;
  });
  HttpOptions small = local();
  small.max_body_bytes = 1000;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  small.on_progress = [&](std::uint64_t got, std::uint64_t total) {
    progress.emplace_back(got, total);
  };
  auto big = http_request({"GET", srv.base() + "/big", {}, {}}, small);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, HttpError::Kind::TooLarge);
  EXPECT_EQ(big.error().message, "the answer's body is larger than 1000 bytes");
  // The refused download may already have reported progress, so the record is emptied before the
  // one that counts.
  progress.clear();
  auto exact = http_request({"GET", srv.base() + "/exact", {}, {}}, small);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->body.size(), 1000u);
  ASSERT_FALSE(progress.empty());
  // The last report holds all 1000 bytes received and the announced length of 1000.
  EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t{1000}, std::uint64_t{1000}));
}

// Nothing leaves for an address, method or header the call may not use.
TEST(HttpClient, RefusedAddressesAndHeadersSendNothing) {
  auto srv = echo_server();
  const std::string port = std::to_string(srv.port());
  struct Case {
    std::string url;
    AllowedAddresses allowed;
  };
  const Case refused[] = {
      {srv.base() + "/x", AllowedAddresses::HttpsOnly},
      {"http://example.invalid:" + port + "/x", AllowedAddresses::HttpsOrLoopbackHttp},
      {"http://127.0.0.1@example.invalid:" + port + "/x", AllowedAddresses::HttpsOrLoopbackHttp},
      {"http://127.0.0.1.example.invalid:" + port + "/x", AllowedAddresses::LoopbackOnly},
      {"https://example.invalid/x", AllowedAddresses::LoopbackOnly},
      {"ftp://127.0.0.1:" + port + "/x", AllowedAddresses::HttpOrHttps},
      {"file:///etc/passwd", AllowedAddresses::HttpOrHttps},
      {"127.0.0.1:" + port + "/x", AllowedAddresses::HttpOrHttps},
      {srv.base() + "/a b", AllowedAddresses::HttpOrHttps},
      {srv.base() + "/a\r\nX-Injected: 1", AllowedAddresses::HttpOrHttps},
      {"", AllowedAddresses::HttpOrHttps},
  };
  for (const auto& c : refused) {
    // The options are built by a lambda called on the spot, so each case gets a fresh copy with
    // its own rule.
    auto r = http_request({"GET", c.url, {}, {}}, [&] {
      HttpOptions o = local();
      o.allowed = c.allowed;
      return o;
    }());
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().kind, HttpError::Kind::Refused) << c.url;
    // The rule on its own has to agree with the full request.
    EXPECT_FALSE(check_address(c.url, c.allowed)) << c.url;
  }
  // Line feed, carriage return, DEL and another control character each spoil a value, wherever
  // they stand in it.
  for (const char* value : {"a\nb", "a\rb", "\x7f", "x\x01"}) {
    auto r = http_request({"GET", srv.base() + "/h", {{"X-Share-Recipient", value}}, {}}, local());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Refused);
    EXPECT_EQ(r.error().message, "invalid header value");
  }
  // The explicit length of 3 keeps the zero byte inside the value; a plain literal would end at
  // "a" and be valid.
  auto nul =
      http_request({"GET", srv.base() + "/h", {{"X-A", std::string("a\0b", 3)}}, {}}, local());
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "invalid header value");
  EXPECT_EQ(
      http_request({"GET", srv.base() + "/h", {{"Bad Name", "v"}}, {}}, local()).error().message,
      "invalid header name");
  EXPECT_EQ(http_request({"get", srv.base() + "/h", {}, {}}, local()).error().message,
            "invalid method");
  // Checked before the permitted requests below, which do reach the server.
  EXPECT_TRUE(srv.requests().empty());

  // What may go: loopback names under each rule, a tab and bytes past ASCII in a value.
  for (AllowedAddresses a : {AllowedAddresses::HttpsOrLoopbackHttp, AllowedAddresses::LoopbackOnly,
                             AllowedAddresses::HttpOrHttps}) {
    for (const std::string& url : {srv.base() + "/ok", "http://localhost:" + port + "/ok"}) {
      HttpOptions o = local();
      o.allowed = a;
      auto r = http_request({"GET", url, {{"X-Name", "caf\xc3\xa9\tx"}}, {}}, o);
      // The message is evaluated only when the check fails; reading error() from a successful
      // result would not be valid.
      EXPECT_TRUE(r) << url << ": " << r.error().message;
    }
  }
  // These only ask for the verdict and send nothing, so no server has to listen at the addresses.
  EXPECT_TRUE(check_address("http://[::1]:9315/api/status", AllowedAddresses::LoopbackOnly));
  EXPECT_TRUE(check_address("http://127.4.5.6/", AllowedAddresses::LoopbackOnly));
  EXPECT_TRUE(check_address("https://sync.example.invalid/api", AllowedAddresses::HttpsOnly));
  // The last permitted request shows that the tab and the two bytes above ASCII arrived unchanged.
  EXPECT_EQ(srv.requests().back().header("x-name"), "caf\xc3\xa9\tx");
}

TEST(HttpClient, CutConnectionsAndSilentPortsAreFailures) {
  ScriptedHttpServer srv([](const ScriptedRequest& r) {
    ScriptedReply a;
    a.body = std::string(100, 'x');
    // 10 of the 100 body bytes arrive before the cut: the head is complete, so the failure belongs
    // to the body.
    if (r.target == "/cut-body") a.cut_after = 10;
    if (r.target == "/no-answer") a.close_without_answer = true;
    return a;
  });
  auto cut = http_request({"GET", srv.base() + "/cut-body", {}, {}}, local());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, HttpError::Kind::Body) << cut.error().message;
  EXPECT_FALSE(cut.error().timed_out);
  auto silent = http_request({"POST", srv.base() + "/no-answer", {}, "x"}, local());
  ASSERT_FALSE(silent);
  // Here the connection closes before any head, so the same sort of cut counts as a failed
  // request.
  EXPECT_EQ(silent.error().kind, HttpError::Kind::Request) << silent.error().message;

  int closed_port = 0;
  {
    // This server exists only to obtain a port number. It is gone when the inner scope ends, so
    // the request that follows should find nothing listening there.
    ScriptedHttpServer gone([](const ScriptedRequest&) { return ScriptedReply{}; });
    closed_port = gone.port();
  }
  auto refused = http_request(
      {"GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/", {}, {}}, local());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Request);
  // The wording comes from curl and is not fixed here; it only has to exist.
  EXPECT_FALSE(refused.error().message.empty());
}

TEST(HttpClient, RedirectsAreFollowedOnlyToAllowedAddresses) {
  // Captured by reference and filled in after the server is built, because the address is known
  // only then. The handler reads it for /next, so it must be set before the first request.
  std::string base;
  ScriptedHttpServer srv([&base](const ScriptedRequest& r) {
    ScriptedReply a;
    // Every path answers 302 unless it is /final, and the lines below only choose the target.
    a.status = 302;
    a.reason = "Found";
    if (r.target == "/start") a.headers = {{"Location", "/next"}};
    if (r.target == "/next") a.headers = {{"Location", base + "/final"}};
    if (r.target == "/away") a.headers = {{"Location", "http://example.invalid/x"}};
    if (r.target == "/file") a.headers = {{"Location", "file:///etc/passwd"}};
    if (r.target == "/loop") a.headers = {{"Location", "/loop"}};
    if (r.target == "/final") {
      a.status = 200;
      a.reason = "OK";
      a.body = "arrived";
    }
    return a;
  });
  base = srv.base();
  HttpOptions follow = local();
  // /start leads to /next by a relative target and on to /final by an absolute one: two redirects,
  // within the three allowed.
  follow.max_redirects = 3;
  auto arrived = http_request({"GET", srv.base() + "/start", {}, {}}, follow);
  ASSERT_TRUE(arrived) << arrived.error().message;
  EXPECT_EQ(arrived->body, "arrived");
  // The default follows none, so the 302 itself comes back with its Location as the server wrote
  // it.
  auto unfollowed = http_request({"GET", srv.base() + "/start", {}, {}}, local());
  ASSERT_TRUE(unfollowed);
  EXPECT_EQ(unfollowed->status, 302);
  EXPECT_EQ(unfollowed->header("location"), "/next");
  // One target breaks the rule by its host, the other by its scheme; both end as Refused although
  // the first request was answered.
  for (const char* path : {"/away", "/file"}) {
    auto r = http_request({"GET", srv.base() + path, {}, {}}, follow);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, HttpError::Kind::Refused) << path;
  }
  // /loop is requested four times: three redirects are followed and the fourth 302 is the error.
  auto loop = http_request({"GET", srv.base() + "/loop", {}, {}}, follow);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message, "more than 3 redirects");
  auto post =
      http_request({"POST", srv.base() + "/start", {}, "x"}, follow);  // never re-sent elsewhere
  ASSERT_TRUE(post);
  // Redirects are allowed in these options, yet a POST gets the 302 back as its answer.
  EXPECT_EQ(post->status, 302);
}

TEST(HttpClient, StatusLinesCarryTheStandardReasonPhrase) {
  const std::pair<long, std::string_view> cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {409, "409 Conflict"},
      {412, "412 Precondition Failed"},
      {413, "413 Payload Too Large"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  // 599 and 299 have no standard phrase, so the line carries a placeholder after the number.
  for (auto [code, line] : cases) EXPECT_EQ(status_line(code), line);
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  // Without a phrase reason_phrase() gives an empty text; the placeholder belongs to status_line()
  // alone.
  EXPECT_EQ(reason_phrase(799), "");
}

}  // namespace
}  // namespace sorvel::net
