// The secret store and the two audit routes over real HTTP: a credential stored into its
// service's page in "ai" (found or made, tagged, sealed, referenced), and the reports of
// unencrypted secret material and of credentials due for rotation.

#include <thread>

#include "app/local_api/routes/secret_reference.h"
#include "app/pages/listing.h"
#include "core/util/encoding.h"
#include "tests/api_vault_fixture.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {

const std::string kStore = "/api/secrets";

std::string percent_path(const std::string& p) { return percent_encode_path(p); }
std::string percent_component(const std::string& p) { return core::percent_encode_component(p); }

std::vector<std::string> ai_pages(ApiServer& s, const std::string& title) {
  std::vector<std::string> out;
  for (const auto& p : walk_vault_pages(s.root()))
    if (p.meta.title == title) out.push_back(p.path);
  return out;
}

// A service name or label the store refuses is the client's mistake.
Check bad_request(std::string message) {
  return [=](ApiServer&, const CurlReply& r) {
    auto doc = body_json(r);
    EXPECT_EQ(doc["error"]["code"], "BAD_REQUEST") << r.body;
    EXPECT_EQ(doc["error"]["message"], message) << r.body;
  };
}

Check internal_error(std::string message) {
  return [=](ApiServer&, const CurlReply& r) {
    auto doc = body_json(r);
    EXPECT_EQ(doc["error"]["code"], "INTERNAL_ERROR") << r.body;
    EXPECT_EQ(doc["error"]["message"], message) << r.body;
  };
}

std::string store_body(const std::string& service, const std::string& label,
                       nlohmann::ordered_json fields = nlohmann::ordered_json::object()) {
  return nlohmann::ordered_json{{"service", service}, {"label", label}, {"fields", fields}}.dump();
}

std::vector<ApiRow> store_rows() {
  std::vector<ApiRow> v;
  v.push_back({.name = "store_new_service_then_update",
               .method = "POST",
               .target = kStore,
               .headers = {kJson},
               .body = R"({"service":"github","label":"web login","fields":{"username":"me","password":")" +
                       std::string(kSecretValue) + R"("},"tags":["dev","github"]})",
               .setup = with_git,
               .status = 200,
               .content_type = "application/json",
               .check = [](ApiServer& s, const CurlReply& r) {
                 auto doc = body_json(r);
                 EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"meta", "content", "path", "references"}));
                 const std::string path = doc["path"];
                 EXPECT_TRUE(path.starts_with("ai/")) << path;
                 EXPECT_EQ(doc["meta"]["title"], "github");
                 EXPECT_EQ(doc["meta"]["folder"], "ai");
                 EXPECT_EQ(doc["meta"]["tags"], nlohmann::json::parse(R"(["github","dev"])"));
                 EXPECT_EQ(doc["meta"]["agent_ns"], "mcp");
                 EXPECT_EQ(doc["meta"]["custom_meta"]["source"], "mcp");
                 EXPECT_EQ(r.body.find(kSecretValue), std::string::npos);
                 EXPECT_TRUE(std::string(doc["content"]).starts_with(":::secret[web login]\nenc:v1:"));
                 EXPECT_EQ(keys_of(doc["references"]), (std::vector<std::string>{"password", "username"}));
                 EXPECT_EQ(doc["references"]["password"],
                           "sorvel://secret/" + percent_path(path) + "?block=web%20login#password");
                 EXPECT_EQ(read_file(s.root() / path).find(kSecretValue), std::string::npos);
                 for (const auto& hit : search_for(s, kSecretValue))
                   EXPECT_EQ(hit.snippet.find(kSecretValue), std::string::npos);
                 EXPECT_TRUE(flushed_subject(s).starts_with("Update: github")) << flushed_subject(s);
                 // A second store lands on the same page: a field changes in place.
                 CurlReply again = s.curl(
                     {.method = "POST",
                      .target = kStore,
                      .headers = {s.caller_authorization, kJson},
                      .body = R"({"service":"github","label":"web login","fields":{"username":"you","password":""}})"});
                 ASSERT_EQ(again.status, 200) << again.body;
                 EXPECT_EQ(body_json(again)["path"], path);
                 EXPECT_EQ(ai_pages(s, "github").size(), 1u);
                 EXPECT_EQ(keys_of(body_json(again)["references"]),
                           (std::vector<std::string>{"password", "username"}));
                 CurlReply read = s.curl({.target = "/api/pages/" + percent_component(path) + "/secret",
                                          .headers = {s.caller_authorization}});
                 EXPECT_EQ(body_json(read)["items"][0]["fields"],
                           nlohmann::ordered_json::parse(R"({"username":"you"})"))
                     << read.body;
               },
               .log_action = "secret.store"});
  // Only a page in "ai" itself titled exactly so is the service's; a pinned one first.
  v.push_back({.name = "store_finds_only_the_service_page",
               .method = "POST",
               .target = kStore,
               .headers = {kJson},
               .body = store_body("svc", "L", {{"k", "v"}}),
               .setup =
                   [](ApiServer& s) {
                     fixture(s);
                     s.write("ai/sub/a.md", front("s1", "svc", "ai/sub") + "x\n");
                     s.write("notes/b.md", front("s2", "svc", "ai") + "x\n");
                     s.write("ai/c.md", front("s3", "Svc", "ai") + "x\n");
                     s.write("ai/d.md", front("s4", "svc", "ai") + "old\n");
                     s.write("ai/e.md", front("s5", "svc", "ai", "pinned: true\n") + "pinned\n");
                   },
               .status = 200,
               .check = [](ApiServer&, const CurlReply& r) {
                 EXPECT_EQ(body_json(r)["path"], "ai/e.md");
                 EXPECT_TRUE(std::string(body_json(r)["content"]).starts_with("pinned\n\n:::secret[L]\nenc:v1:"))
                     << r.body;
               }});
  v.push_back({.name = "store_service_with_space",
               .method = "POST",
               .target = kStore,
               .headers = {kJson},
               .body = store_body(" x", "L", {{"password", ""}}),
               .status = 400,
               .check = bad_request("invalid folder name: service must be alphanumeric with "
                                    "hyphens, underscores, or dots")});
  v.push_back({.name = "store_label_escaped_in_reference",
               .method = "POST",
               .target = kStore,
               .headers = {kJson},
               .body = store_body("svc", " a]b\\c ", {{"password", ""}, {"B", "1"}}),
               .setup = fixture,
               .status = 200,
               .check = [](ApiServer& s, const CurlReply& r) {
                 auto doc = body_json(r);
                 EXPECT_EQ(keys_of(doc["references"]), (std::vector<std::string>{"B", "password"}));
                 EXPECT_TRUE(std::string(doc["references"]["password"]).ends_with("?block=%20a%5Db%5Cc%20#password"));
                 std::string file = read_file(s.root() / std::string(doc["path"]));
                 EXPECT_NE(file.find(":::secret[ a\\]b\\\\c ]"), std::string::npos) << file;
               }});
  v.push_back({.name = "store_blank_label",
               .method = "POST",
               .target = kStore,
               .headers = {kJson},
               .body = store_body("svc", "   "),
               .setup = fixture,
               .status = 400,
               .check = bad_request("invalid folder name: label cannot be empty")});
  v.push_back({.name = "store_service_64", .method = "POST", .target = kStore, .headers = {kJson},
               .body = store_body(std::string(64, 's'), "L"), .setup = fixture, .status = 200});
  v.push_back({.name = "store_service_65",
               .method = "POST",
               .target = kStore,
               .headers = {kJson},
               .body = store_body(std::string(65, 's'), "L"),
               .setup = fixture,
               .status = 400,
               .check = bad_request("invalid folder name: service must be 1-64 characters")});
  v.push_back({.name = "store_service_dot", .method = "POST", .target = kStore, .headers = {kJson},
               .body = store_body("a.b", "L"), .setup = fixture, .status = 200});
  v.push_back({.name = "store_service_two_dots",
               .method = "POST",
               .target = kStore,
               .headers = {kJson},
               .body = store_body("a..b", "L"),
               .setup = fixture,
               .status = 400,
               .check = bad_request("invalid folder name: service cannot contain ..")});
  v.push_back({.name = "store_service_not_ascii",
               .method = "POST",
               .target = kStore,
               .headers = {kJson},
               .body = store_body("caf\xc3\xa9", "L"),
               .setup = fixture,
               .status = 400});
  auto many = [](int n) {
    nlohmann::ordered_json f = nlohmann::ordered_json::object();
    for (int i = 0; i < n; ++i) f["k" + std::to_string(i)] = "v";
    return f;
  };
  v.push_back({.name = "store_64_fields", .method = "POST", .target = kStore, .headers = {kJson},
               .body = store_body("svc", "L", many(64)), .setup = fixture, .status = 200});
  v.push_back({.name = "store_65_fields", .method = "POST", .target = kStore, .headers = {kJson},
               .body = store_body("svc", "L", many(65)), .setup = fixture, .status = 500,
               .check = internal_error("secret block error: too many fields (max 64)")});
  v.push_back({.name = "store_value_32768", .method = "POST", .target = kStore,
               .headers = {kJson}, .body = store_body("svc", "L", {{"k", std::string(32768, 'v')}}),
               .setup = fixture, .status = 200});
  v.push_back({.name = "store_value_32769", .method = "POST", .target = kStore,
               .headers = {kJson}, .body = store_body("svc", "L", {{"k", std::string(32769, 'v')}}),
               .setup = fixture, .status = 500,
               .check = internal_error("secret block error: field value too large (max 32768 bytes)")});
  v.push_back({.name = "store_control_character", .method = "POST", .target = kStore,
               .headers = {kJson}, .body = store_body("svc", "L", {{"k", "a\nb"}}), .setup = fixture,
               .status = 500,
               .check = internal_error("secret block error: Secret label and field values may not "
                                       "contain newlines or control characters")});
  v.push_back({.name = "store_warnings_in_reply", .method = "POST", .target = kStore,
               .headers = {kJson}, .body = store_body("svc", "L", {{"password", "p"}}),
               .setup = fixture, .status = 200,
               .check = [](ApiServer&, const CurlReply& r) {
                 auto doc = body_json(r);
                 EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"meta", "content", "path", "warnings", "references"}));
                 EXPECT_EQ(doc["warnings"].size(), 1u);
               }});
  v.push_back({.name = "store_notes_malformed_body", .method = "POST", .target = kStore,
               .as = Caller::Notes, .headers = {kJson}, .body = "{", .setup = fixture,
               .status = 400});
  v.push_back({.name = "store_notes_refused", .method = "POST", .target = kStore,
               .as = Caller::Notes, .headers = {kJson}, .body = store_body("svc", "L"),
               .setup = fixture, .status = 403,
               .body_contains = "Notes token cannot store secrets"});
  v.push_back({.name = "store_key_locked", .method = "POST", .target = kStore,
               .headers = {kJson}, .body = store_body("svc", "L"), .vault = VaultMode::KeyLocked,
               .setup = fixture, .status = 403, .body_contains = "VAULT_LOCKED"});
  // Two stores for one new service at the same time make one page.
  v.push_back({.name = "store_parallel_one_page", .method = "POST", .target = kStore,
               .headers = {kJson}, .body = store_body("par", "L0", {{"k", "v"}}), .setup = fixture,
               .status = 200,
               .check = [](ApiServer& s, const CurlReply&) {
                 std::vector<std::thread> ts;
                 for (int i = 1; i <= 6; ++i)
                   ts.emplace_back([&s, i] {
                     s.curl({.method = "POST",
                             .target = kStore,
                             .headers = {s.caller_authorization, kJson},
                             .body = store_body("fresh", "L" + std::to_string(i), {{"k", "v"}})});
                   });
                 for (auto& t : ts) t.join();
                 auto pages = ai_pages(s, "fresh");
                 ASSERT_EQ(pages.size(), 1u);
                 CurlReply read = s.curl({.target = "/api/pages/" + percent_component(pages[0]) + "/secret",
                                          .headers = {s.caller_authorization}});
                 EXPECT_EQ(body_json(read)["items"].size(), 6u) << read.body;
               }});
  return v;
}
const std::vector<ApiRow> kStoreRows = store_rows();
SORVEL_API_ROWS(SecretStore, kStoreRows);

void audit_vault(ApiServer& s) {
  fixture(s);
  s.write("notes/open.md", front("a1", "Open", "notes") +
                               ":::secret[Plain]\nuser: me\n:::\n:::secret[Empty]\n:::\n"
                               "aws AKIAIOSFODNN7EXAMPLE\n");
  auto key = s.services().vault->master_key();
  auto enc = encrypt_enc_v1(":::secret[In]\nk: v\n:::\npassword = \"x1234567\"", key->span());
  s.write("notes/whole.md", front("a2", "Whole", "notes", "encrypted: true\n") + *enc + "\n");
  for (const char* hidden : {".git/x.md", ".zuzovidodod/x.md", ".other/x.md", "_media/y.md"})
    s.write(hidden, front("h", "H", "h") + ":::secret[Hidden]\nk: v\n:::\n");
  s.write("notes/note.txt", front("t", "T", "notes") + ":::secret[Txt]\nk: v\n:::\n");
}

std::vector<ApiRow> audit_rows() {
  std::vector<ApiRow> v;
  v.push_back({.name = "audit_secrets_findings",
               .target = "/api/audit/secrets",
               .vault = VaultMode::KeyLocked,
               .setup = audit_vault,
               .status = 200,
               .content_type = "application/json",
               .check = [](ApiServer&, const CurlReply& r) {
                 auto doc = body_json(r);
                 ASSERT_EQ(doc.size(), 2u) << r.body;
                 EXPECT_EQ(doc[0].dump(),
                           R"({"page_path":"notes/open.md","page_title":"Open","kind":"plaintext-secret-block","label":"Plain","line":null})");
                 EXPECT_EQ(doc[1]["page_path"], "notes/open.md");
                 EXPECT_EQ(doc[1]["label"], nullptr);
                 EXPECT_TRUE(doc[1]["line"].is_number());
                 EXPECT_EQ(keys_of(doc[1]), (std::vector<std::string>{"page_path", "page_title", "kind", "label", "line"}));
               },
               .log_action = "audit"});
  v.push_back({.name = "audit_secrets_empty", .target = "/api/audit/secrets", .status = 200,
               .body_is = "[]"});
  v.push_back({.name = "audit_secrets_notes", .target = "/api/audit/secrets", .as = Caller::Notes,
               .vault = VaultMode::KeyLocked, .status = 403,
               .body_is = "Secrets token required to audit secret storage",
               .content_type = "text/plain; charset=utf-8"});
  v.push_back({.name = "audit_rotation_notes", .target = "/api/audit/rotation",
               .as = Caller::Notes, .status = 403,
               .body_is = "Secrets token required to audit rotation"});
  v.push_back({.name = "audit_rotation_key_locked", .target = "/api/audit/rotation",
               .vault = VaultMode::KeyLocked, .status = 403, .body_is = "Vault is locked"});
  v.push_back({.name = "audit_rotation_limit_zero", .target = "/api/audit/rotation",
               .setup = [](ApiServer& s) {
                 fixture(s);
                 s.set_setting("rotation_reminder_days", "0");
               },
               .status = 200, .body_is = R"({"max_age_days":0,"due":[]})"});
  return v;
}
const std::vector<ApiRow> kAuditRows = audit_rows();
SORVEL_API_ROWS(SecretAudit, kAuditRows);

// A field last set exactly the limit's days ago is due; one a day younger is not.
TEST(SecretAuditRotation, DueFromTheLimitOn) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  auto clock = std::make_shared<core::ManualClock>(core::UtcTime{1'735'689'600 + 30 * 86'400, 0});
  ApiServer s(clock);  // 2025-01-31, the pages below are of 2025-01-01 and 2025-01-02
  std::string token = s.add_client("auditor", ClientScope::Secrets);
  fixture(s);
  s.set_setting("rotation_reminder_days", "30");
  auto key = s.services().vault->master_key();
  auto sealed = seal_secret_blocks(":::secret[Db]\npassword: x\n:::", key->span());
  std::string old_front = front("r1", "Old", "notes");
  old_front.replace(old_front.find("updated_at: 2025-01-02"), 22, "updated_at: 2025-01-01");
  s.write("notes/old.md", old_front + *sealed + "\n");
  s.write("notes/young.md", front("r2", "Young", "notes") + *sealed + "\n");
  CurlReply r = s.curl({.target = "/api/audit/rotation", .headers = {"Authorization: Bearer " + token}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto doc = body_json(r);
  EXPECT_EQ(doc["max_age_days"], 30);
  std::vector<std::string> paths;
  for (const auto& d : doc["due"]) paths.push_back(d["page_path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"notes/old.md"})) << r.body;
  EXPECT_EQ(keys_of(doc["due"][0]), (std::vector<std::string>{"page_path", "page_title", "label",
                                                               "field", "since", "age_days", "basis"}));
  EXPECT_EQ(doc["due"][0]["age_days"], 30);
  EXPECT_EQ(doc["due"][0]["basis"], "page_updated");
}

}  // namespace
}  // namespace sorvel::testing
