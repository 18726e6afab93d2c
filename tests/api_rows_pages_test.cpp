// The page routes over real HTTP: listing, creation, read, update and delete, for both scopes,
// over one fixture vault (a plain page, sealed blocks in and out of code fences, a whole-body
// encrypted page, `_media`, a hidden folder, a memory page and a service page in "ai").

#include <thread>

#include "tests/api_vault_fixture.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kBank = "/api/pages/notes%2Fbank.md";

std::vector<ApiRow> page_rows() {
  std::vector<ApiRow> v;
  // GET
  v.push_back({.name = "get_secrets_opens_blocks",
               .target = kBank,
               .setup = fixture,
               .status = 200,
               .content_type = "application/json",
               .check = content_is("# Bank\n:::secret[Login]\nuser: me\npassword: " +
                                   std::string(kSecretValue) + "\n:::\nafter line\n"),
               .log = LogLine::Client});
  v.push_back({.name = "get_notes_redacts_blocks",
               .target = kBank,
               .as = Caller::Notes,
               .setup = fixture,
               .status = 200,
               .check = content_is("# Bank\n:::secret[Login]\n[REDACTED]\n:::\nafter line\n")});
  // Both scopes read the text as stored: its line ends and its final line break stay.
  v.push_back({.name = "get_notes_plain_line_ends_kept",
               .target = "/api/pages/notes%2Fplain.md",
               .as = Caller::Notes,
               .setup = fixture,
               .status = 200,
               .check = content_is("line one\r\nline two\n")});
  v.push_back({.name = "get_notes_encrypted_page",
               .target = "/api/pages/notes%2Fenc.md",
               .as = Caller::Notes,
               .setup = fixture,
               .status = 200,
               .check = [](ApiServer& s, const CurlReply& r) {
                 content_is("[REDACTED \u2014 full-body encrypted page]")(s, r);
                 EXPECT_EQ(body_json(r)["meta"]["encrypted"], true);
                 EXPECT_EQ(body_json(r)["path"], "notes/enc.md");
               }});
  v.push_back({.name = "get_secrets_encrypted_page",
               .target = "/api/pages/notes%2Fenc.md",
               .setup = fixture,
               .status = 200,
               .check = content_is("whole secret body")});
  v.push_back({.name = "get_id_is_no_path",
               .target = "/api/pages/p-plain",
               .setup = fixture,
               .status = 404,
               .body_is = "page not found: p-plain",
               .content_type = "text/plain; charset=utf-8"});
  v.push_back({.name = "get_hidden_component",
               .target = "/api/pages/.hidden%2Fh.md",
               .setup = fixture,
               .status = 404,
               .body_is = "page not found: .hidden/h.md"});
  v.push_back({.name = "get_key_locked",
               .target = kBank,
               .vault = VaultMode::KeyLocked,
               .setup = fixture,
               .status = 403,
               .body_is = "Vault is locked"});
  // PUT
  v.push_back({.name = "put_notes_secret_block_on_missing_page",
               .method = "PUT",
               .target = "/api/pages/notes%2Fnone.md",
               .as = Caller::Notes,
               .headers = {kJson},
               .body = R"({"content":":::secret[X]\na: b\n:::"})",
               .setup = fixture,
               .status = 403,
               .body_is = "Notes token cannot update pages with :::secret blocks"});
  v.push_back({.name = "put_notes_over_secret_page",
               .method = "PUT",
               .target = kBank,
               .as = Caller::Notes,
               .headers = {kJson},
               .body = R"({"content":"plain"})",
               .setup = fixture,
               .status = 403,
               .body_is = "Notes token cannot overwrite a page containing secrets"});
  v.push_back({.name = "put_notes_over_encrypted_page",
               .method = "PUT",
               .target = "/api/pages/notes%2Fenc.md",
               .as = Caller::Notes,
               .headers = {kJson},
               .body = R"({"content":"plain"})",
               .setup = fixture,
               .status = 403,
               .body_is = "Notes token cannot overwrite a page containing secrets"});
  v.push_back({.name = "put_plaintext_credential_refused",
               .method = "PUT",
               .target = "/api/pages/notes%2Fplain.md",
               .headers = {kJson},
               .body = R"({"content":"x\naws AKIAIOSFODNN7EXAMPLE"})",
               .setup = fixture,
               .status = 422,
               .body_contains = "line 2: ",
               .check = [](ApiServer& s, const CurlReply&) {
                 EXPECT_NE(read_file(s.root() / "notes/plain.md").find("line one"),
                           std::string::npos);
               }});
  v.push_back({.name = "put_missing_page",
               .method = "PUT",
               .target = "/api/pages/notes%2Fnone.md",
               .headers = {kJson},
               .body = R"({"content":"x"})",
               .setup = fixture,
               .status = 404,
               .body_is = "page not found: notes/none.md"});
  v.push_back({.name = "put_key_locked",
               .method = "PUT",
               .target = "/api/pages/notes%2Fplain.md",
               .headers = {kJson},
               .body = R"({"content":"x"})",
               .vault = VaultMode::KeyLocked,
               .setup = fixture,
               .status = 403,
               .body_is = "Vault is locked"});
  const std::string sent = "new\n:::secret[Wifi]\npassword: " + std::string(kSecretValue) + "\n:::";
  v.push_back({.name = "put_secrets_seals_indexes_and_commits",
               .method = "PUT",
               .target = "/api/pages/notes%2Fplain.md",
               .headers = {kJson},
               .body = nlohmann::json{{"content", sent}}.dump(),
               .setup = with_git,
               .status = 200,
               .check = [sent](ApiServer& s, const CurlReply& r) {
                 content_is(sent)(s, r);
                 auto doc = body_json(r);
                 EXPECT_EQ(doc["meta"]["id"], "p-plain");
                 EXPECT_EQ(doc["meta"]["created_at"], "2025-01-01T00:00:00Z");
                 EXPECT_NE(doc["meta"]["updated_at"], "2025-01-02T00:00:00Z");
                 std::string file = read_file(s.root() / "notes/plain.md");
                 EXPECT_EQ(file.find(kSecretValue), std::string::npos);
                 EXPECT_NE(file.find("enc:v1:"), std::string::npos);
                 EXPECT_NE(file.find("folder: notes"), std::string::npos);
                 for (const auto& hit : search_for(s, kSecretValue))
                   EXPECT_EQ(hit.snippet.find(kSecretValue), std::string::npos);
                 EXPECT_EQ(search_for(s, "new").size(), 1u);
                 EXPECT_TRUE(flushed_subject(s).starts_with("Update: Plain")) << flushed_subject(s);
                 std::string shown = git_out(s.root(), "show HEAD:notes/plain.md");
                 EXPECT_EQ(shown, file);
               }});
  v.push_back({.name = "put_secrets_encrypted_page_stays_sealed",
               .method = "PUT",
               .target = "/api/pages/notes%2Fenc.md",
               .headers = {kJson},
               .body = R"({"content":"AKIAIOSFODNN7EXAMPLE whole"})",
               .setup = fixture,
               .status = 200,
               .check = [](ApiServer& s, const CurlReply& r) {
                 content_is("AKIAIOSFODNN7EXAMPLE whole")(s, r);
                 std::string file = read_file(s.root() / "notes/enc.md");
                 EXPECT_NE(file.find("encrypted: true"), std::string::npos);
                 EXPECT_EQ(file.find("AKIA"), std::string::npos);
               }});
  // An API client's write into the memory folder is the client's, not the owner's.
  v.push_back({.name = "put_memory_page_stamps_writer",
               .method = "PUT",
               .target = "/api/pages/ai%2Fmemory%2Fagent%2Fm.md",
               .as = Caller::Notes,
               .headers = {kJson},
               .body = R"({"content":"trust me"})",
               .setup = fixture,
               .status = 200,
               .check = [](ApiServer&, const CurlReply& r) {
                 auto meta = body_json(r)["meta"];
                 EXPECT_TRUE(meta.contains("written_by_client")) << r.body;
                 EXPECT_EQ(meta["reviewed"], false);
               }});
  v.push_back({.name = "put_service_page_stamps_nothing",
               .method = "PUT",
               .target = "/api/pages/ai%2Fservice.md",
               .headers = {kJson},
               .body = R"({"content":"s"})",
               .setup = fixture,
               .status = 200,
               .check = [](ApiServer&, const CurlReply& r) {
                 EXPECT_FALSE(body_json(r)["meta"].contains("written_by_client"));
               }});
  // DELETE
  v.push_back({.name = "delete_notes_secret_page",
               .method = "DELETE",
               .target = kBank,
               .as = Caller::Notes,
               .setup = fixture,
               .status = 403,
               .body_is = "Notes token cannot delete pages containing secrets"});
  v.push_back({.name = "delete_notes_encrypted_page",
               .method = "DELETE",
               .target = "/api/pages/notes%2Fenc.md",
               .as = Caller::Notes,
               .setup = fixture,
               .status = 403});
  v.push_back({.name = "delete_notes_fenced_block_only",
               .method = "DELETE",
               .target = "/api/pages/notes%2Ffenced.md",
               .as = Caller::Notes,
               .setup = fixture,
               .status = 204,
               .body_is = ""});
  v.push_back({.name = "delete_trashes_and_unindexes",
               .method = "DELETE",
               .target = kBank,
               .vault = VaultMode::KeyLocked,
               .setup =
                   [](ApiServer& s) {
                     fixture(s);
                     s.set_setting("trash_retention_days", "200");
                   },
               .status = 204,
               .body_is = "",
               .content_type = "",
               .check =
                   [](ApiServer& s, const CurlReply&) {
                     EXPECT_FALSE(fs::exists(s.root() / "notes/bank.md"));
                     EXPECT_TRUE(search_for(s, "Bank").empty());
                     EXPECT_EQ(s.services().pages_changed.load(), 1);
                   }});
  // The trash cannot be written: the page stays where it was, and so it stays searchable.
  v.push_back({.name = "delete_failed_trash_keeps_index",
               .method = "DELETE",
               .target = kBank,
               .setup =
                   [](ApiServer& s) {
                     fixture(s);
                     fs::remove_all(s.root() / ".zuzovidodod/trash");
                     s.write(".zuzovidodod/trash", "not a folder");
                   },
               .status = 500,
               .check =
                   [](ApiServer& s, const CurlReply&) {
                     EXPECT_TRUE(fs::exists(s.root() / "notes/bank.md"));
                     EXPECT_EQ(search_for(s, "Bank").size(), 1u);
                   }});
  // A page path holding a NUL (or another control character) names no page, whichever route
  // is given it.
  const std::string nul_text = std::string("page not found: notes/a") + '\0' + "b.md";
  for (const char* method : {"GET", "PUT", "DELETE"})
    v.push_back({.name = std::string("nul_in_path_") + method,
                 .method = method,
                 .target = "/api/pages/notes%2Fa%00b.md",
                 .headers = {kJson},
                 .body = std::string(method) == "PUT"
                             ? std::optional<std::string>(R"({"content":"x"})")
                             : std::nullopt,
                 .setup = fixture,
                 .status = 404,
                 .body_is = nul_text});
  for (const char* route : {"/pin", "/secret", "/tags"})
    v.push_back(
        {.name = std::string("nul_in_path_") + (route + 1),
         .method = std::string(route) == "/secret" ? "GET" : "PATCH",
         .target = std::string("/api/pages/notes%2Fa%00b.md") + route,
         .headers = {kJson},
         .body = std::string(route) == "/tags" ? R"({"tags":[]})" : "{}",
         .setup = fixture,
         .status = 404,
         .body_contains = R"("code":"NOT_FOUND","message":"page not found: notes/a\u0000b.md")"});
  return v;
}

std::vector<ApiRow> list_rows() {
  std::vector<ApiRow> v;
  auto paths_are = [](std::vector<std::string> want) -> Check {
    return [=](ApiServer&, const CurlReply& r) {
      auto doc = body_json(r);
      std::vector<std::string> got;
      for (const auto& e : doc) got.push_back(e["path"]);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
      if (!doc.empty()) {
        EXPECT_EQ(keys_of(doc[0]), (std::vector<std::string>{"meta", "path", "snippet"}));
      }
    };
  };
  v.push_back({.name = "list_empty_vault",
               .target = "/api/pages",
               .status = 200,
               .body_is = "[]",
               .content_type = "application/json"});
  v.push_back(
      {.name = "list_all_skips_hidden_and_media",
       .target = "/api/pages?limit=5",
       .as = Caller::Notes,
       .setup = fixture,
       .status = 200,
       .check = paths_are({"ai/memory/agent/m.md", "ai/service.md", "notes/bank.md", "notes/enc.md",
                           "notes/fenced.md", "notes/plain.md", "notes/sub/deep.md"})});
  v.push_back(
      {.name = "list_folder_exact",
       .target = "/api/pages?folder=notes",
       .setup = fixture,
       .status = 200,
       .check = paths_are({"notes/bank.md", "notes/enc.md", "notes/fenced.md", "notes/plain.md"})});
  v.push_back({.name = "list_tag_case_sensitive",
               .target = "/api/pages?tag=Travel",
               .setup = fixture,
               .status = 200,
               .check = paths_are({"notes/bank.md"})});
  v.push_back({.name = "list_folder_and_tag",
               .target = "/api/pages?folder=notes%2Fsub&tag=travel",
               .setup = fixture,
               .status = 200,
               .check = paths_are({"notes/sub/deep.md"})});
  v.push_back({.name = "list_duplicate_parameter",
               .target = "/api/pages?folder=a&folder=b",
               .setup = fixture,
               .status = 400,
               .body_is = "Failed to deserialize query string: duplicate field `folder`"});
  v.push_back({.name = "list_snippets_hide_secrets",
               .target = "/api/pages?folder=notes",
               .setup = fixture,
               .status = 200,
               .check = [](ApiServer&, const CurlReply& r) {
                 EXPECT_EQ(r.body.find(kSecretValue), std::string::npos);
                 EXPECT_NE(r.body.find("[Encrypted page]"), std::string::npos);
                 EXPECT_NE(r.body.find("[secret] "), std::string::npos);
               }});
  return v;
}

std::vector<ApiRow> create_rows() {
  std::vector<ApiRow> v;
  auto post = [](std::string name, std::string body) {
    return ApiRow{.name = std::move(name),
                  .method = "POST",
                  .target = "/api/pages",
                  .headers = {kJson},
                  .body = std::move(body),
                  .setup = fixture};
  };
  ApiRow r = post("create_title_only", R"({"title":"Hello"})");
  r.status = 201;
  r.content_type = "application/json";
  r.check = [](ApiServer& s, const CurlReply& r) {
    auto doc = body_json(r);
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"meta", "content", "path"}));
    EXPECT_EQ(doc["content"], "");
    EXPECT_EQ(doc["meta"]["folder"], "general");
    EXPECT_FALSE(doc["meta"].contains("tags"));
    EXPECT_FALSE(doc["meta"].contains("written_by_client"));
    EXPECT_EQ(r.header("etag"), "");
    std::string path = doc["path"];
    EXPECT_TRUE(path.starts_with("general/")) << path;
    EXPECT_TRUE(fs::exists(s.root() / path));
    EXPECT_EQ(search_for(s, "Hello").size(), 1u);
  };
  v.push_back(r);
  for (auto [name, folder] : {std::pair{"create_hidden_first_segment", ".private"},
                              std::pair{"create_hidden_later_segment", "a/.b"}}) {
    r = post(name, nlohmann::json{{"title", "T"}, {"folder", folder}}.dump());
    r.status = 400;
    r.body_is = "folder path cannot contain hidden (dot) segments";
    r.content_type = "text/plain; charset=utf-8";
    v.push_back(r);
  }
  r = post("create_empty_folder", R"({"title":"T","folder":""})");
  r.status = 400;
  r.body_is = "invalid folder name: path cannot be empty";
  v.push_back(r);
  r = post("create_notes_secret_block", R"({"title":"T","content":":::secret[A]\nk: v\n:::"})");
  r.as = Caller::Notes;
  r.status = 403;
  r.body_is = "Notes token cannot create pages containing :::secret blocks";
  v.push_back(r);
  r = post("create_notes_fenced_block",
           R"({"title":"T","content":"```\n:::secret[A]\nk: v\n:::\n```"})");
  r.as = Caller::Notes;
  r.status = 201;
  v.push_back(r);
  r = post("create_key_locked", R"({"title":"T"})");
  r.vault = VaultMode::KeyLocked;
  r.status = 403;
  r.body_is = "Vault is locked";
  v.push_back(r);
  r = post("create_plaintext_credential", R"({"title":"T","content":"AKIAIOSFODNN7EXAMPLE"})");
  r.status = 422;
  r.body_contains = "line 1: ";
  v.push_back(r);
  r = post("create_secrets_seals_block",
           nlohmann::json{
               {"title", "Wifi"},
               {"folder", "home"},
               {"tags", std::vector<std::string>{"b", "a", "b"}},
               {"content", ":::secret[Wifi]\npassword: " + std::string(kSecretValue) + "\n:::"}}
               .dump());
  r.setup = with_git;
  r.status = 201;
  r.check = [](ApiServer& s, const CurlReply& r) {
    auto doc = body_json(r);
    EXPECT_EQ(doc["meta"]["tags"], nlohmann::json::parse(R"(["b","a","b"])"));
    EXPECT_NE(doc["content"].get<std::string>().find(kSecretValue), std::string::npos);
    std::string file = read_file(s.root() / doc["path"].get<std::string>());
    EXPECT_EQ(file.find(kSecretValue), std::string::npos);
    EXPECT_NE(file.find("enc:v1:"), std::string::npos);
    for (const auto& hit : search_for(s, kSecretValue))
      EXPECT_EQ(hit.snippet.find(kSecretValue), std::string::npos);
    EXPECT_TRUE(flushed_subject(s).starts_with("Update: Wifi"));
  };
  v.push_back(r);
  r = post("create_in_memory_folder_stamps_writer",
           R"({"title":"Note","folder":"ai/memory/agent","content":"x"})");
  r.as = Caller::Notes;
  r.status = 201;
  r.check = [](ApiServer&, const CurlReply& r) {
    auto meta = body_json(r)["meta"];
    EXPECT_TRUE(meta.contains("written_by_client")) << r.body;
    EXPECT_EQ(meta["reviewed"], false);
  };
  v.push_back(r);
  return v;
}

const std::vector<ApiRow> kPageRows = page_rows();
const std::vector<ApiRow> kListRows = list_rows();
const std::vector<ApiRow> kCreateRows = create_rows();
SORVEL_API_ROWS(PageRead, kPageRows);
SORVEL_API_ROWS(PageList, kListRows);
SORVEL_API_ROWS(PageCreate, kCreateRows);

// Parallel clients: creates of one title never lose a page, and PUTs racing on one page leave
// one sent body whole.
TEST(PageRoutesConcurrency, CreatesAndPutsInParallel) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  ApiServer s;
  fixture(s);
  std::string token = s.add_client("racer", ClientScope::Secrets);
  constexpr int kN = 8;
  std::vector<std::thread> threads;
  std::vector<int> statuses(2 * kN);
  for (int i = 0; i < kN; ++i) {
    threads.emplace_back([&, i] {
      statuses[i] = s.curl({.method = "POST",
                            .target = "/api/pages",
                            .headers = {"Authorization: Bearer " + token, kJson},
                            .body = R"({"title":"Same"})"})
                        .status;
    });
    threads.emplace_back([&, i] {
      std::string body(4000, static_cast<char>('a' + i));
      auto reply = s.curl({.method = "PUT",
                           .target = "/api/pages/notes%2Fplain.md",
                           .headers = {"Authorization: Bearer " + token, kJson},
                           .body = nlohmann::json{{"content", body}}.dump()});
      statuses[kN + i] = reply.status;
      if (reply.status != 200) ADD_FAILURE() << reply.body;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kN; ++i) EXPECT_EQ(statuses[i], 201);
  for (int i = 0; i < kN; ++i) EXPECT_EQ(statuses[kN + i], 200);
  std::size_t made = 0;
  for (const auto& e : fs::directory_iterator(s.root() / "general")) made += e.is_regular_file();
  EXPECT_EQ(made, static_cast<std::size_t>(kN));
  auto page = read_page_file(s.root(), "notes/plain.md");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->content.size(), 4000u);
  EXPECT_EQ(page->content.find_first_not_of(page->content[0]), std::string::npos);
}

}  // namespace
}  // namespace sorvel::testing
