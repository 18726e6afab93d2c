/*
 * Compares two HTTP clients by sending the same request through each and checking that answers,
 * failures and the bytes seen by the server agree. Scripted servers choose their reply from the
 * request's target, so a case is picked by its path. The first test covers exchanges that succeed,
 * the second failures and a stop request, the third requests that must be refused before anything
 * is sent. All start from loopback_options and change single fields.
 */
#include "app/net/loopback_http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stop_token>
#include <thread>

#include "app/net/http_client.h"
#include "app/net/test_http_server.h"
#include "tests/wait.h"

// The loopback client is held to the library client: each exchange goes through both, against
// the same scripted server, and what the server received and what each client gave back must be
// the same.
namespace sorvel::net {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedHttpServer;
using testing::ScriptedReply;
using testing::ScriptedRequest;
using Headers = std::vector<std::pair<std::string, std::string>>;
using Result = std::expected<HttpResponse, HttpError>;

// path_as_is must be set, or the loopback client refuses every request. The total of 20 s bounds
// an exchange that hangs.
HttpOptions loopback_options() {
  HttpOptions o;
  o.allowed = AllowedAddresses::LoopbackOnly;
  o.total_timeout = 20s;
  o.path_as_is = true;
  return o;
}

// Takes a copy, so the recorded headers keep their order.
Headers sorted(Headers h) {
  std::sort(h.begin(), h.end());
  return h;
}

// Targets under "/created" match by prefix, so several cases can share that reply; the other named
// ones must match exactly.
ScriptedReply scripted(const ScriptedRequest& r) {
  ScriptedReply a;
  if (r.target.starts_with("/created")) {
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
  } else if (r.target == "/chunked") {
    a.headers = {{"Transfer-Encoding", "chunked"}};
    // The chunk framing is written by hand: four bytes "abcd", then three bytes "efg" with an
    // extension after the size, then the closing zero chunk. A client should give back "abcdefg".
    a.body = "4\r\nabcd\r\n3;x=y\r\nefg\r\n0\r\n\r\n";
  } else if (r.target == "/odd") {
    a.status = 599;
    a.reason = "Odd";
    // An empty value and one with spaces around it show whether both clients trim in the same way.
    a.headers = {{"X-Empty", ""}, {"X-Spaced", "  a b  "}};
    a.body = "x";
  } else {
    // The length 8 is needed because the text holds a zero byte, at which a plain C string would
    // end. The method and target are echoed, so a wrong request also shows up in the body.
    a.body = std::string("bin\0ary\xff", 8) + r.method + " " + r.target;
  }
  return a;
}

TEST(LoopbackHttp, SendsAndReadsAsTheLibraryClientDoes) {
  // Large enough that a non-blocking send may take just a part, which exercises the partial sends
  // and the waiting for space.
  const std::string upload(300000, '\x01');
  struct Case {
    std::string name;
    HttpRequest request;  // the URL's path only; the server's address goes before it
  };
  const Case cases[] = {
      {"a JSON post", {"POST", "/created", {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}}, R"({"a":1})"}},
      {"a put without a body", {"PUT", "/created/p", {{"If-Match", "etag-1"}}, {}}},
      {"a large upload", {"PUT", "/up", {}, upload}},
      {"no content", {"DELETE", "/none", {}, {}}},
      {"a server error", {"GET", "/boom", {}, {}}},
      {"a query and dot segments as built", {"GET", "/api/pages/%2E%2E/./a?q=x%20y&z", {}, {}}},
      {"a header without a value", {"GET", "/h", {{"X-Empty", ""}, {"X-Name", "caf\xc3\xa9\tx"}}, {}}},
      {"a chunked answer", {"GET", "/chunked", {}, {}}},
      {"an unknown status and odd header values", {"GET", "/odd", {}, {}}},
      {"a head request", {"HEAD", "/created/h", {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each client gets a server of its own, so each request log must hold exactly one entry.
    ScriptedHttpServer library(scripted), loopback(scripted);
    HttpRequest via_library = c.request, via_loopback = c.request;
    via_library.url = library.base() + c.request.url;
    via_loopback.url = loopback.base() + c.request.url;
    Result expected = http_request(via_library, loopback_options());
    Result got = loopback_http_request(via_loopback, loopback_options());
    // Asserted before the results are used, since reading the value of a failed std::expected is
    // undefined.
    ASSERT_TRUE(expected) << expected.error().message;
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->status, expected->status);
    // Compared without sorting, so the order of the answer's headers must agree too.
    EXPECT_EQ(got->headers, expected->headers);
    EXPECT_EQ(got->body, expected->body);

    auto sent = loopback.requests(), library_sent = library.requests();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(library_sent.size(), 1u);
    EXPECT_EQ(sent[0].method, library_sent[0].method);
    EXPECT_EQ(sent[0].target, library_sent[0].target);
    EXPECT_EQ(sent[0].body, library_sent[0].body);
    // The Host header names each server's own port; everything else is the same.
    EXPECT_EQ(sorted(sent[0].headers).size(), sorted(library_sent[0].headers).size());
    // The loop variables are copies, so the Host value can be checked against the loopback
    // server's port and then replaced by the library server's, after which the same search works
    // for every header. Together with the equal counts above, this finds extra and changed
    // headers; their order is not compared.
    for (auto [name, value] : sorted(sent[0].headers)) {
      if (name == "Host") {
        EXPECT_EQ(value, "127.0.0.1:" + std::to_string(loopback.port()));
        value = "127.0.0.1:" + std::to_string(library.port());
      }
      EXPECT_NE(std::find(library_sent[0].headers.begin(), library_sent[0].headers.end(), std::pair(name, value)),
                library_sent[0].headers.end())
          << name << ": " << value;
    }
  }
}

TEST(LoopbackHttp, FailuresAreTheLibraryClientsFailures) {
  // Every reply has a body of 100 bytes, which the cut after 10 and the limit of 99 refer to. A
  // path not named here, such as "/x", gets the plain reply.
  auto failing = [](const ScriptedRequest& r) {
    ScriptedReply a;
    a.body = std::string(100, 'x');
    if (r.target == "/cut") a.cut_after = 10;
    if (r.target == "/no-answer") a.close_without_answer = true;
    if (r.target == "/slow-head") a.stall_before_head = 20s;
    if (r.target == "/slow-body") {
      a.body_sent_before_stall = 5;
      a.stall_in_body = 20s;
    }
    return a;
  };
  int closed_port = 0;
  {
    // Started and destroyed at once to learn a port number on which nothing listens any more, so
    // connecting to it is refused.
    ScriptedHttpServer gone([](const ScriptedRequest&) { return ScriptedReply{}; });
    closed_port = gone.port();
  }
  HttpOptions head_limit = loopback_options(), body_limit = loopback_options(),
              total_limit = loopback_options(), small = loopback_options();
  head_limit.head_timeout = 300ms;
  body_limit.body_timeout = 300ms;
  total_limit.total_timeout = 300ms;
  // One byte less than the body, so the smallest possible excess must already fail.
  small.max_body_bytes = 99;
  struct Case {
    std::string name;
    std::string path;
    HttpOptions options;
    HttpError::Kind kind;
    bool timed_out;
    std::string same_text_up_to;  // empty: the whole text is the same
  };
  // "/slow-head" is used twice: with head_limit the head's own timeout ends the wait, with
  // total_limit the total does, and the texts differ. Both count as Request, because no head has
  // arrived.
  const Case cases[] = {
      {"no server", "", loopback_options(), HttpError::Kind::Request, false, " after "},
      {"closed without an answer", "/no-answer", loopback_options(), HttpError::Kind::Request,
       false, ""},
      {"cut inside the body", "/cut", loopback_options(), HttpError::Kind::Body, false, ""},
      {"a body over the limit", "/x", small, HttpError::Kind::TooLarge, false, ""},
      {"no head in time", "/slow-head", head_limit, HttpError::Kind::Request, true, ""},
      {"no body in time", "/slow-body", body_limit, HttpError::Kind::Body, true, ""},
      {"the whole exchange too long", "/slow-head", total_limit, HttpError::Kind::Request, true,
       " after "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer library(failing), loopback(failing);
    auto url = [&](const ScriptedHttpServer& s) {
      // An empty path stands for the closed port. Both clients then use the same address, so the
      // port in their messages is the same too.
      return c.path.empty() ? "http://127.0.0.1:" + std::to_string(closed_port) + "/" : s.base() + c.path;
    };
    Result expected = http_request({"GET", url(library), {}, {}}, c.options);
    Result got = loopback_http_request({"GET", url(loopback), {}, {}}, c.options);
    ASSERT_FALSE(expected);
    ASSERT_FALSE(got);
    EXPECT_EQ(expected.error().kind, c.kind) << expected.error().message;
    EXPECT_EQ(got.error().kind, c.kind) << got.error().message;
    EXPECT_EQ(got.error().timed_out, c.timed_out);
    EXPECT_EQ(expected.error().timed_out, c.timed_out);
    // Texts with an elapsed time can differ by milliseconds between runs, so they are compared up
    // to " after ": "Operation timed out after 301 milliseconds ..." becomes "Operation timed
    // out".
    auto up_to = [&](const std::string& text) {
      return c.same_text_up_to.empty() ? text : text.substr(0, text.find(c.same_text_up_to));
    };
    EXPECT_EQ(up_to(got.error().message), up_to(expected.error().message));
  }

  // A stop request ends the exchange while the server keeps quiet.
  std::atomic<int> requests{0};
  // The counter is declared before the server and so destroyed after it, which keeps the handler's
  // reference valid.
  ScriptedHttpServer quiet([&](const ScriptedRequest&) {
    ++requests;
    ScriptedReply a;
    a.stall_before_head = 20s;
    return a;
  });
  std::stop_source during;
  HttpOptions stoppable = loopback_options();
  // Zero switches the total limit off, so it can't end the exchange before the stop request does.
  stoppable.total_timeout = 0ms;
  stoppable.stop = during.get_token();
  std::jthread stopper([&] {
    // The stop is held back until the server has the request. An earlier one could be noticed
    // before the socket is opened and would give Refused instead of Request.
    EXPECT_TRUE(testing::wait_until([&] { return requests.load() > 0; }));
    during.request_stop();
  });
  auto cut = loopback_http_request({"GET", quiet.base() + "/x", {}, {}}, stoppable);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, HttpError::Kind::Request);
  EXPECT_EQ(cut.error().message, "the request was cancelled");
}

// Nothing leaves for an address, method, header or option outside the loopback client's rule.
TEST(LoopbackHttp, SendsNothingOutsideItsRule) {
  // A real server is running, so a request that slipped through to its port would be recorded and
  // not just fail to connect.
  ScriptedHttpServer srv(scripted);
  const std::string port = std::to_string(srv.port());
  HttpOptions https_only = loopback_options(), resolving = loopback_options(),
              following = loopback_options(), stopped = loopback_options();
  // Each of these option sets breaks one rule while the rest stays valid, so a refusal can be
  // traced to that rule.
  https_only.allowed = AllowedAddresses::HttpsOnly;
  resolving.path_as_is = false;
  following.max_redirects = 1;
  std::stop_source stop;
  stop.request_stop();
  stopped.stop = stop.get_token();
  struct Case {
    HttpRequest request;
    HttpOptions options;
  };
  // The addresses cover a wrong scheme, a foreign host, user information before an "@", a loopback
  // address as the start of a longer name, a port out of range and a space in the path. The last
  // three cases break the form of the request: a lower-case method, a space in a header name and a
  // line break in a header value.
  const Case cases[] = {
      {{"GET", "https://127.0.0.1:" + port + "/x", {}, {}}, loopback_options()},
      {{"GET", "http://example.invalid:" + port + "/x", {}, {}}, loopback_options()},
      {{"GET", "http://127.0.0.1@example.invalid:" + port + "/x", {}, {}}, loopback_options()},
      {{"GET", "http://user@127.0.0.1:" + port + "/x", {}, {}}, loopback_options()},
      {{"GET", "http://127.0.0.1.example.invalid:" + port + "/x", {}, {}}, loopback_options()},
      {{"GET", "http://127.0.0.1:99999/x", {}, {}}, loopback_options()},
      {{"GET", "http://127.0.0.1:" + port + "/a b", {}, {}}, loopback_options()},
      {{"GET", "http://127.0.0.1:" + port + "/x", {}, {}}, https_only},
      {{"GET", "http://127.0.0.1:" + port + "/x", {}, {}}, resolving},
      {{"GET", "http://127.0.0.1:" + port + "/x", {}, {}}, following},
      {{"GET", "http://127.0.0.1:" + port + "/x", {}, {}}, stopped},
      {{"get", "http://127.0.0.1:" + port + "/x", {}, {}}, loopback_options()},
      {{"GET", "http://127.0.0.1:" + port + "/x", {{"Bad Name", "v"}}, {}}, loopback_options()},
      {{"GET", "http://127.0.0.1:" + port + "/x", {{"X-A", "a\r\nX-Injected: 1"}}, {}},
       loopback_options()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.method + " " + c.request.url);
    Result r = loopback_http_request(c.request, c.options);
    ASSERT_FALSE(r);
    // The kind matters as much as the failure: a connection error would be Request and would mean
    // that the client had tried to connect.
    EXPECT_EQ(r.error().kind, HttpError::Kind::Refused) << r.error().message;
  }
  // Checked after the loop, so a single request sent by any case would show.
  EXPECT_TRUE(srv.requests().empty());
  // The loopback names it does take.
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    Result r = loopback_http_request({"GET", "http://" + host + ":" + port + "/ok", {}, {}},
                                     loopback_options());
    // Shows that the refusals above come from the rule and not from a client that refuses
    // everything.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
  }
}

}  // namespace
}  // namespace sorvel::net
