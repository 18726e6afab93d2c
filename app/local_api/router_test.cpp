/*
 * Drives the router in process, with no socket: most tests build their own Fixture and push
 * requests through ApiRouter::serve. The Fixture's small route table points at echo handlers, so a
 * reply shows which pattern matched and what the extractors in extract.h made of the request. One
 * test instead fills a table with add_api_routes and compares its entries with a written list,
 * without serving anything. The last test also reads the access log's files under the Fixture's
 * vault, to see whether a line was there when its reply came back.
 */
#include "app/local_api/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/local_api/access_log.h"
#include "app/local_api/clients.h"
#include "app/local_api/extract.h"
#include "app/local_api/request_files.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/test_services.h"
#include "app/pages/test_vault.h"
#include "core/vault/settings_file.h"
#include "tests/wait.h"

namespace sorvel {
namespace {

using testing::run_task;
using testing::TempVault;
using testing::TestServices;

// Prints each path parameter as "name=value;", so the body tells which pattern won: a route with
// no parameters gives an empty body. A parameter that can't be decoded is answered with the
// extractor's own reply.
HttpResponse echo_params(ApiRequest& req) {
  auto params = path_params(req);
  if (!params) return params.error();
  std::string out;
  for (auto& [k, v] : *params) out += k + "=" + v + ";";
  return HttpResponse::text(200, out);
}

// Checks by hand that "ok" is there but not its type, so {"ok":1} and {"ok":"yes"} both pass here,
// while echo_record refuses the second. Other rejections come from json_body itself.
HttpResponse echo_body(ApiRequest& req) {
  auto body = json_body(req);
  if (!body) return body.error();
  if (!body->contains("ok")) return body_shape_rejection("missing field `ok`");
  return HttpResponse::json(200, core::dump_compact(*body));
}

// The typed counterpart of echo_body's check: "ok" must be present and a boolean, while "note" may
// be left out or null, and both leave it empty.
struct NoteBody {
  bool ok = false;
  std::optional<std::string> note;
  static const core::RecordSchema& record_schema() {
    // Built once, on the first call, and shared from then on, so the returned reference stays
    // valid.
    static const core::RecordSchema s{
        "struct NoteBody",
        {core::field<&NoteBody::ok>("ok"),
         core::field<&NoteBody::note>("note", core::Presence::Optional)}};
    return s;
  }
};

// Prints both fields, so a test sees what was filled in: {"note":"n","ok":false} gives "no|n", and
// a missing note shows as "-".
HttpResponse echo_record(ApiRequest& req) {
  auto body = json_body_as<NoteBody>(req);
  if (!body) return body.error();
  return HttpResponse::text(200, (body->ok ? "ok|" : "no|") + body->note.value_or("-"));
}

// Prints "tag|wait" with "-" for a parameter that is absent, which keeps an absent tag ("-|-")
// apart from an empty one ("|-").
HttpResponse echo_query(ApiRequest& req) {
  auto q = QueryParams::of(req);
  if (!q) return q.error();
  auto tag = q->text("tag");
  if (!tag) return tag.error();
  auto wait = q->u64("wait");
  if (!wait) return wait.error();
  // Two layers to unwrap: the first * takes the value out of the result already checked for an
  // error, the second out of the optional that is empty when the query has no "wait".
  return HttpResponse::text(200, tag->value_or("-") + "|" + (*wait ? std::to_string(**wait) : "-"));
}

// Member order matters: `services` is built from the address of `rt`, so `rt` must be declared
// first. Destruction runs in reverse, so the router and the services are released before the
// runtime they use, and the vault goes last.
struct Fixture {
  Fixture() : services(std::make_shared<TestServices>(&rt)) { setup(); }
  void setup() {
    (void)services->vault->set_root(v.root());
    (void)core::write_config(v.root(), core::VaultConfig::default_config());
    // This client has Secrets scope, and its token is the one call() sends by default. The log
    // test registers a second client with Notes scope to compare.
    auto r = register_client(v.root(), "tester", ClientScope::Secrets, {}, std::nullopt);
    token = std::string(r->token.view());
    RouteTable t;
    // The patterns overlap on purpose of the tests: "search" competes with {namespace} for GET,
    // while "bulk" competes with {title} but serves only POST.
    t.add("GET", "/api/memory/search", echo_params);
    t.add("GET", "/api/memory/{namespace}", echo_params);
    t.add("GET", "/api/memory/{namespace}/{title}", echo_params);
    t.add("POST", "/api/memory/{namespace}/bulk", echo_params);
    t.add("GET", "/api/pages/{path_or_id}", echo_params);
    t.add("POST", "/api/body", echo_body);
    t.add("POST", "/api/record", echo_record);
    t.add("GET", "/api/query", echo_query);
    // The handler asks for the auth info that the bearer layer supplies, so its reply tells
    // whether that layer ran: 200 "auth" if it did, the extractor's error if it did not.
    t.add(
        "POST", "/api/open",
        [](ApiRequest& r) {
          auto a = auth_info_of(r);
          return a ? HttpResponse::text(200, "auth") : a.error();
        },
        RouteAccess::Open);
    // The table has to be moved: it holds its paths through unique_ptr and can't be copied.
    router = std::make_shared<ApiRouter>(services, std::move(t));
  }
  // Sends one request and blocks until its coroutine has finished. The `extra` headers are added
  // after Host and the default token, so a test that brings its own Authorization header must pass
  // with_token = false, or the request would carry two.
  HttpResponse call(std::string method, std::string target, std::string body = {},
                    std::vector<HttpHeader> extra = {}, bool with_token = true) {
    HttpRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    // Works from r.target, so the target must be set before this call.
    split_target(r.target, r);
    r.headers = {{"Host", "localhost"}};
    if (with_token) r.headers.push_back({"Authorization", "Bearer " + token});
    for (auto& h : extra) r.headers.push_back(h);
    r.body = std::move(body);
    return run_task(rt, router->serve(std::move(r)));
  }
  TempVault v;
  AsyncRuntime rt{2};
  std::shared_ptr<TestServices> services;
  std::shared_ptr<ApiRouter> router;
  std::string token;
};

// The whole local API, route by route: a route left out of the router, or one behind the wrong
// layer, fails here (the credential matrix is made from the router's own list and cannot tell).
TEST(Router, TheTableHoldsEveryRouteOfTheApi) {
  // The order here is free, since both lists are sorted before they are compared. Only an open
  // route carries a suffix, so a route that changes layer changes its text: "POST /api/pair
  // (open)" would become "POST /api/pair" and no longer match.
  std::vector<std::string> want = {
      "GET /api/status",
      "GET /api/pages",
      "POST /api/pages",
      "PATCH /api/pages/{path_or_id}/secret/rename",
      "GET /api/pages/{path_or_id}/secret",
      "PATCH /api/pages/{path_or_id}/secret",
      "DELETE /api/pages/{path_or_id}/secret",
      "PATCH /api/pages/{path_or_id}/move",
      "PATCH /api/pages/{path_or_id}/title",
      "PATCH /api/pages/{path_or_id}/tags",
      "PATCH /api/pages/{path_or_id}/pin",
      "PATCH /api/pages/{path_or_id}/archive",
      "GET /api/pages/{path_or_id}",
      "PUT /api/pages/{path_or_id}",
      "DELETE /api/pages/{path_or_id}",
      "GET /api/search",
      "GET /api/folders",
      "POST /api/folders",
      "PATCH /api/folders/{name}",
      "DELETE /api/folders/{name}",
      "POST /api/generate/password",
      "POST /api/generate/passphrase",
      "POST /api/generate/memorable",
      "POST /api/generate/pin",
      "GET /api/generate/uuid",
      "POST /api/generate/strength",
      "POST /api/generate/bulk",
      "GET /api/memory",
      "POST /api/memory/cleanup",
      "GET /api/memory/search",
      "GET /api/memory/{namespace}",
      "PUT /api/memory/{namespace}",
      "POST /api/memory/{namespace}/bulk",
      "POST /api/memory/{namespace}/{title}/append",
      "POST /api/memory/{namespace}/{title}/verify",
      "POST /api/memory/{namespace}/{title}/compact",
      "POST /api/memory/{namespace}/bootstrap",
      "GET /api/secrets",
      "POST /api/secrets",
      "GET /api/audit/secrets",
      "GET /api/audit/rotation",
      "POST /api/browser/login/{page_or_job}",
      "GET /api/browser/login/{page_or_job}",
      "GET /api/browser/jobs",
      "GET /api/ssh/identities",
      "GET /api/passkeys",
      "POST /api/passkeys/{rp_id}/register",
      "POST /api/passkeys/{rp_id}/authenticate",
      "POST /api/browser/jobs/{job_id}/result",
      "GET /api/memory/{namespace}/{title}",
      "DELETE /api/memory/{namespace}/{title}",
      "POST /api/pair (open)",
  };
  RouteTable table;
  add_api_routes(table);
  std::vector<std::string> have;
  for (const auto& e : table.entries())
    have.push_back(e.method + " " + e.pattern + (e.access == RouteAccess::Open ? " (open)" : ""));
  std::sort(want.begin(), want.end());
  std::sort(have.begin(), have.end());
  // Whole vectors are compared, so a missing route, an extra one and a doubled one each fail.
  EXPECT_EQ(have, want);
}

TEST(Router, LiteralSegmentsWinAndParametersArriveDecoded) {
  Fixture f;
  // An empty body means the literal route answered; had {namespace} won, the body would be
  // "namespace=search;".
  EXPECT_EQ(f.call("GET", "/api/memory/search").body, "");
  EXPECT_EQ(f.call("GET", "/api/memory/searchx").body, "namespace=searchx;");
  EXPECT_EQ(f.call("GET", "/api/memory/ns/plan%20b").body, "namespace=ns;title=plan b;");
  // The path is split before it is decoded, so "%2F" stays inside one parameter and becomes a
  // slash only in the handler's value.
  EXPECT_EQ(f.call("GET", "/api/pages/notes%2Fplan.md").body, "path_or_id=notes/plan.md;");
  // A "+" in a path is a plain character; only in a query does it stand for a space (see
  // QueryReader).
  EXPECT_EQ(f.call("GET", "/api/pages/a+b").body, "path_or_id=a+b;");
  // "%FF" decodes to a byte that can't occur in UTF-8, and the reply names the parameter that held
  // it.
  auto bad = f.call("GET", "/api/pages/%FF");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid URL: Invalid UTF-8 in `path_or_id`");
  // The bulk path is a route of its own, which serves POST only.
  auto bulk = f.call("GET", "/api/memory/ns/bulk");
  // The literal "bulk" wins before the method is looked at, and matching does not go back to
  // {title}, although that pattern does serve GET. The allow header lists what the matched path
  // serves.
  EXPECT_EQ(bulk.status, 405);
  EXPECT_TRUE(bulk.body.empty());
  EXPECT_EQ(*bulk.header("allow"), "POST");
}

// None of these targets may be repaired into a known path: an unescaped slash makes one segment
// too many, a trailing slash leaves an empty parameter, a doubled slash is not collapsed, and "x"
// has no leading slash. A 401 here would mean that the bearer layer ran before the path was looked
// up.
TEST(Router, UnknownPathsAnswerNotFoundWithoutAToken) {
  Fixture f;
  for (const char* target :
       {"/api/nothing", "/api/pages/notes/plan.md", "/api/pages/", "//api/query", "x"}) {
    auto r = f.call("GET", target, {}, {}, false);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, R"({"error":{"code":"NOT_FOUND","message":"Route not found"}})");
    EXPECT_EQ(*r.header("content-type"), "application/json");
  }
}

TEST(Router, MethodsAfterTheBearerLayer) {
  Fixture f;
  // The same request with and without a token shows the order: authentication comes first, so a
  // caller without a token gets 401 and does not learn which methods the path serves.
  EXPECT_EQ(f.call("DELETE", "/api/pages/x", {}, {}, false).status, 401);
  EXPECT_EQ(f.call("DELETE", "/api/pages/x").status, 405);
  EXPECT_EQ(f.call("HEAD", "/api/pages/x").status, 405);  // HEAD is not GET
  // Method names are compared with their case, so "get" is not GET.
  EXPECT_EQ(f.call("get", "/api/pages/x").status, 405);
  // An open route skips it: no AuthInfo there.
  auto open = f.call("POST", "/api/open", {}, {}, false);
  // This 500 comes from the handler itself, which shows that the request got through without a
  // token and found no auth info.
  EXPECT_EQ(open.status, 500);
  EXPECT_EQ(open.body, "Auth info missing");
}

TEST(Router, JsonBodyRejections) {
  Fixture f;
  const HttpHeader json{"Content-Type", "application/json"};
  // No content type is sent, so a body that is good JSON is still refused, before it is parsed.
  auto r = f.call("POST", "/api/body", R"({"ok":true})");
  EXPECT_EQ(r.status, 415);
  EXPECT_EQ(r.body, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(*r.header("content-type"), "text/plain; charset=utf-8");
  r = f.call("POST", "/api/body", R"({"ok":)", {json});
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.body.starts_with("Failed to parse the request body as JSON: ")) << r.body;
  // The text is valid JSON grammar, yet a repeated key is refused as 422 and not as the 400 of a
  // syntax error.
  r = f.call("POST", "/api/body", R"({"ok":1,"ok":2})", {json});
  EXPECT_EQ(r.status, 422);
  EXPECT_TRUE(r.body.starts_with(
      "Failed to deserialize the JSON body into the target type: duplicate field `ok`"))
      << r.body;
  r = f.call("POST", "/api/body", R"({"x":1})", {json});
  EXPECT_EQ(r.status, 422);
  // A subtype ending in "+json" counts as JSON and its parameters are ignored, while "text/json"
  // is refused below.
  EXPECT_EQ(f.call("POST", "/api/body", R"({"ok":1})",
                   {{"Content-Type", "application/vnd.x+json; charset=utf-8"}})
                .status,
            200);
  EXPECT_EQ(f.call("POST", "/api/body", R"({"ok":1})", {{"Content-Type", "text/json"}}).status,
            415);
  // Built by hand because call() can't set body_too_large. The flag alone brings the 413, so no
  // large body is needed.
  HttpRequest big;
  big.method = "POST";
  big.target = "/api/body";
  split_target(big.target, big);
  big.headers = {{"Host", "localhost"}, {"Authorization", "Bearer " + f.token}, json};
  big.body_too_large = true;
  r = run_task(f.rt, f.router->serve(std::move(big)));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
}

TEST(Router, JsonBodyIntoARecord) {
  Fixture f;
  const HttpHeader json{"Content-Type", "application/json"};
  constexpr std::string_view kShape = "Failed to deserialize the JSON body into the target type: ";
  // The good cases show that key order is free, unknown keys are skipped and a null note equals a
  // missing one. The 422 cases cover a missing field, a wrong type, a repeated field and a body
  // that is no object.
  const struct {
    const char* body;
    std::uint16_t status;
    std::string text;  // the reply, after kShape for a 422
  } cases[] = {
      {R"({"ok":true})", 200, "ok|-"},
      {R"({"note":"n","ok":false,"other":[1]})", 200, "no|n"},
      {R"({"ok":true,"note":null})", 200, "ok|-"},
      {R"({"note":"n"})", 422, "missing field `ok`"},
      {R"({"ok":"yes"})", 422, "invalid type: string \"yes\", expected a boolean"},
      {R"({"ok":true,"ok":false})", 422, "duplicate field `ok`"},
      {R"([true])", 422, "invalid type: sequence, expected struct NoteBody"},
  };
  for (const auto& c : cases) {
    auto r = f.call("POST", "/api/record", c.body, {json});
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.status == 422 ? std::string(kShape) + c.text : c.text) << c.body;
  }
  // Before the record: the content type, then the JSON text itself.
  EXPECT_EQ(f.call("POST", "/api/record", R"({"ok":true})").status, 415);
  // The literal is cut short, so parsing fails with 400 before the record's schema is consulted.
  auto broken = f.call("POST", "/api/record", R"({"ok":tru)", {json});
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(broken.body.starts_with("Failed to parse the request body as JSON: ")) << broken.body;
}

TEST(Router, QueryReader) {
  Fixture f;
  EXPECT_EQ(f.call("GET", "/api/query").body, "-|-");
  // One query, four rules: "+" becomes a space and "%21" a "!", the empty piece between the two
  // "&" is skipped, and the unknown "other" without a value is ignored.
  EXPECT_EQ(f.call("GET", "/api/query?tag=a+b%21&&wait=7&other").body, "a b!|7");
  EXPECT_EQ(f.call("GET", "/api/query?tag=").body, "|-");
  auto dup = f.call("GET", "/api/query?tag=a&tag=b");
  EXPECT_EQ(dup.status, 400);
  EXPECT_EQ(dup.body, "Failed to deserialize query string: duplicate field `tag`");
  // A number must be unsigned and not empty: "-1" and "" are errors, not an absent value.
  EXPECT_EQ(f.call("GET", "/api/query?wait=-1").status, 400);
  EXPECT_EQ(f.call("GET", "/api/query?wait=").status, 400);
}

// The access log's lines as the files hold them now (the log's own readers first write what
// is queued).
std::vector<std::string> access_lines_on_disk(const std::filesystem::path& root) {
  // With the error code, a log directory that does not exist yet gives no lines instead of an
  // exception. Directory order is unspecified, so callers may count lines but not rely on their
  // order.
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(access_log_dir(root), ec)) {
    std::ifstream in(f.path());
    for (std::string line; std::getline(in, line);) out.push_back(line);
  }
  return out;
}

// A read that may open a secret has its line on disk before its reply comes back; a Notes
// client's read may wait to be written with others, and is written all the same.
TEST(Router, ASecretReadIsLoggedBeforeItsReply) {
  Fixture f;
  // Counts one client's lines only, so entries of the other client don't disturb the numbers;
  // lines that don't parse as an entry are passed over.
  auto count = [&](std::string_view client_id) {
    std::size_t n = 0;
    for (const std::string& line : access_lines_on_disk(f.v.root()))
      if (auto e = AccessEntry::deserialize(line); e && e->client_id == client_id) ++n;
    return n;
  };
  auto reader = register_client(f.v.root(), "reader", ClientScope::Notes, {}, std::nullopt);
  ASSERT_TRUE(reader);
  // The fixture keeps only the token, so the client's id is looked up in the registry. It is
  // copied within this one expression, as the registry handle is a temporary.
  const std::string secrets_id = find_client_by_token(
      (*request_registry(f.v.root()))->clients, f.token)->id;
  // Counted straight after each reply with no waiting: after the second reply there must be
  // exactly two lines. The page need not exist, since the fixture's route only echoes its
  // parameter.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(f.call("GET", "/api/pages/a.md").status, 200);
    EXPECT_EQ(count(secrets_id), static_cast<std::size_t>(i));
  }
  // The reader's token replaces the default one, hence the false at the end.
  ASSERT_EQ(f.call("GET", "/api/pages/a.md", {},
                   {{"Authorization", "Bearer " + std::string(reader->token.view())}}, false)
                .status,
            200);
  // Polled, because this line may reach the disk some time after the reply.
  EXPECT_TRUE(testing::wait_until([&] { return count(reader->client.id) == 1; }));
}

}  // namespace
}  // namespace sorvel
