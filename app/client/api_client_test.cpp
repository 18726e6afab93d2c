/*
 * Each test starts a scripted HTTP server on a local port, points a connection at it and compares
 * either what the server received or what the client made of the reply. The last test needs no
 * server and judges a hand-built reply. Between them they pin the exact wording of user messages,
 * so a change of text in the client has to be made here as well.
 */
#include "app/client/api_client.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "app/net/test_http_server.h"

namespace sorvel::cli {
namespace {

using sorvel::testing::ScriptedHttpServer;
using sorvel::testing::ScriptedReply;
using sorvel::testing::ScriptedRequest;

// The scripted server reports its port as an int, while the connection holds 16 bits, hence the
// cast.
ApiConnection connection(int port) { return ApiConnection{core::SecretString("srvs_tok"), static_cast<std::uint16_t>(port)}; }

TEST(ApiClient, SendsTheRequestAsBuilt) {
  ScriptedHttpServer server([](const ScriptedRequest&) {
    return ScriptedReply{.status = 200, .body = R"({"b":1,"a":2})"};
  });
  auto api = connection(server.port());
  // An ordered value keeps title, folder, content in this order; a plain json object would sort
  // its keys and the body comparison below would fail.
  nlohmann::ordered_json body;
  body["title"] = "T";
  body["folder"] = "general";
  body["content"] = "";
  auto r = api_post_json(api, "/api/pages", body);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"b":1,"a":2})");  // the reply's own member order
  ASSERT_TRUE(api_send_json(api, "PUT", "/api/memory/ns", body, "etag-1"));
  // The encoded dots must reach the server as %2E%2E. Were they decoded or resolved on the way,
  // the request would name /api/secret instead.
  ASSERT_TRUE(api_get(api, "/api/pages/" + percent_encode_component("..") + "/secret"));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, R"({"title":"T","folder":"general","content":""})");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer srvs_tok");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // No If-Match was given to the POST, and the recorded request answers an absent header with an
  // empty string.
  EXPECT_EQ(reqs[0].header("If-Match"), "");
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[1].header("If-Match"), "etag-1");
  EXPECT_EQ(reqs[2].target, "/api/pages/%2E%2E/secret");
  // A GET passes no body, so neither the content type nor any text may go out.
  EXPECT_EQ(reqs[2].header("Content-Type"), "");
  EXPECT_TRUE(reqs[2].body.empty());
}

TEST(ApiClient, RepliesBecomeValuesOrMessages) {
  struct Case {
    int status;
    std::string reason, body;
    std::string expect;  // the message; empty: success
  };
  // This is the form without a token hint, because api_get judges its replies without passing the
  // token on.
  const std::string advice =
      ". The token this tool was given is not one the vault open in Sorvel knows. Run `sorvel mcp "
      "doctor` to see which config file holds a stale token, or `sorvel mcp install <client>` to "
      "issue a fresh shared one";
  const std::string err404 = R"({"error":{"code":"NOT_FOUND","message":"no page","details":null}})";
  // The rows cover trimming of the body (" x " becomes "x"), a status with no known text (599), a
  // 401 with and without a body, and a 204, which fails to parse outside of a delete.
  const Case cases[] = {
      {200, "OK", "[1,2]", ""},
      {404, "Not Found", err404 + "\n", "API error 404 Not Found: " + err404},
      {500, "Internal Server Error", "", "API error 500 Internal Server Error"},
      {599, "Odd", " x ", "API error 599 <unknown status code>: x"},
      {401, "Unauthorized", " nope ", "API error 401 Unauthorized: nope" + advice},
      {401, "Unauthorized", "", "API error 401 Unauthorized" + advice},
      {200, "OK", "not json", "Parse failed: "},
      {204, "No Content", "", "Parse failed: "},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer server([&](const ScriptedRequest&) {
      return ScriptedReply{.status = c.status, .reason = c.reason, .body = c.body};
    });
    auto r = api_get(connection(server.port()), "/api/status");
    if (c.expect.empty()) {
      EXPECT_TRUE(r) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      // The rest of a parse message is the JSON library's own text, so just the prefix is
      // compared.
      if (c.expect == "Parse failed: ")
        EXPECT_TRUE(r.error().starts_with(c.expect)) << r.error();
      else
        EXPECT_EQ(r.error(), c.expect);
    }
  }
}

TEST(ApiClient, DeleteAndTransportFailures) {
  ScriptedHttpServer no_content([](const ScriptedRequest&) {
    return ScriptedReply{.status = 204, .reason = "No Content"};
  });
  auto d = api_delete(connection(no_content.port()), "/api/memory/ns/t");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->dump(), R"({"deleted":true})");
  ScriptedHttpServer body_reply([](const ScriptedRequest&) {
    return ScriptedReply{.status = 200, .body = R"({"gone":1})"};
  });
  // A delete answered with 200 and a body gives that body, not the fixed "deleted" value.
  EXPECT_EQ(api_delete(connection(body_reply.port()), "/x")->dump(), R"({"gone":1})");

  // The server lives in its own block and is gone when the block ends, which leaves a port number
  // that nothing is expected to listen on.
  int port = 0;
  { ScriptedHttpServer closed([](const ScriptedRequest&) { return ScriptedReply{}; }); port = closed.port(); }
  auto refused = api_get(connection(port), "/api/status");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Request failed: ")) << refused.error();

  // The reply breaks off after 10 of its 100 body bytes, so the failure falls after the head and
  // must get the other prefix.
  ScriptedHttpServer cut([](const ScriptedRequest&) {
    return ScriptedReply{.status = 200, .body = std::string(100, 'x'), .cut_after = 10};
  });
  auto partial = api_get(connection(cut.port()), "/api/status");
  ASSERT_FALSE(partial);
  EXPECT_TRUE(partial.error().starts_with("Reading the response failed: ")) << partial.error();
}

TEST(ApiClient, RefusedTokenIsNamedByItsHint) {
  net::HttpResponse reply;
  reply.status = 401;
  // The token has 5 + 64 + 4 = 73 characters, and the hint may show just the prefix and the last
  // four.
  std::string token = "srvs_" + std::string(64, 'a') + "b1c2";
  auto r = api_error_message(reply, token);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Token srvs_…b1c2 is not one the vault open in Sorvel knows. Run"),
            std::string::npos)
      << r.error();
  // The full token must not turn up anywhere in the message.
  EXPECT_EQ(r.error().find(token), std::string::npos);
  // At eight characters a token is too short to show any part of, so the hint is the ellipsis
  // alone.
  auto short_token = api_error_message(reply, std::string_view("abcdefgh"));
  EXPECT_NE(short_token.error().find("Token … is not one"), std::string::npos);
}

}  // namespace
}  // namespace sorvel::cli
