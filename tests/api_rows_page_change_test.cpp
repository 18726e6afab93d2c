// The tag, title and move routes over real HTTP: the page as stored in the reply with its new
// ETag, Notes clients kept off pages with secrets, and moves that lose no page.

#include "tests/api_vault_fixture.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {

const std::string kPlain = "/api/pages/notes%2Fplain.md";

Check api_error(std::string code, std::string message) {
  return [=](ApiServer&, const CurlReply& r) {
    auto doc = body_json(r);
    EXPECT_EQ(doc["error"]["code"], code) << r.body;
    EXPECT_EQ(doc["error"]["message"], message) << r.body;
  };
}

Check api_error_prefix(std::string code, std::string prefix) {
  return [=](ApiServer&, const CurlReply& r) {
    auto doc = body_json(r);
    EXPECT_EQ(doc["error"]["code"], code) << r.body;
    EXPECT_TRUE(std::string(doc["error"]["message"]).starts_with(prefix)) << r.body;
  };
}

// The ETag names the reply's `updated_at` (Z there, +00:00 in the header), and the next
// secret write with it as If-Match goes through.
Check etag_names_update(std::string secret_target = "") {
  return [=](ApiServer& s, const CurlReply& r) {
    std::string updated = body_json(r)["meta"]["updated_at"];
    EXPECT_NE(updated, "2025-01-02T00:00:00Z");
    std::string etag = r.header("etag");
    EXPECT_EQ(etag, updated.substr(0, updated.size() - 1) + "+00:00");
    if (secret_target.empty()) return;
    CurlReply next = s.curl({.method = "PATCH",
                             .target = secret_target,
                             .headers = {s.caller_authorization, kJson, "If-Match: " + etag},
                             .body = R"({"label":"Login","fields":{}})"});
    EXPECT_EQ(next.status, 200) << next.body;
  };
}

std::vector<ApiRow> change_rows() {
  std::vector<ApiRow> v;
  v.push_back({.name = "tags_stored_exactly_with_etag",
               .method = "PATCH",
               .target = "/api/pages/notes%2Fbank.md/tags",
               .headers = {kJson},
               .body = R"({"tags":["a","a"," b"]})",
               .setup = with_git,
               .status = 200,
               .content_type = "application/json",
               .check = [](ApiServer& s, const CurlReply& r) {
                 auto doc = body_json(r);
                 EXPECT_EQ(doc["meta"]["tags"], nlohmann::json::parse(R"(["a","a"," b"])"));
                 // The content is as stored: the block sealed.
                 EXPECT_NE(std::string(doc["content"]).find("enc:v1:"), std::string::npos);
                 EXPECT_EQ(r.body.find(kSecretValue), std::string::npos);
                 etag_names_update("/api/pages/notes%2Fbank.md/secret")(s, r);
                 (void)commit_locked(*s.services().git);
                 EXPECT_NE(git_out(s.root(), "log --format=%s").find("Update: Bank"), std::string::npos);
               },
               .log_action = "page.update"});
  v.push_back({.name = "tags_empty_list_drops_key",
               .method = "PATCH",
               .target = "/api/pages/p-bank/tags",
               .headers = {kJson},
               .body = R"([[]])",
               .setup = fixture,
               .status = 200,
               .check = [](ApiServer&, const CurlReply& r) {
                 EXPECT_FALSE(body_json(r)["meta"].contains("tags")) << r.body;
                 EXPECT_EQ(body_json(r)["path"], "notes/bank.md");
               }});
  v.push_back({.name = "title_keeps_file_and_body",
               .method = "PATCH",
               .target = kPlain + "/title",
               .headers = {kJson},
               .body = R"({"title":""})",
               .setup = fixture,
               .status = 200,
               .check = [](ApiServer& s, const CurlReply& r) {
                 auto doc = body_json(r);
                 EXPECT_EQ(doc["meta"]["title"], "");
                 EXPECT_EQ(doc["path"], "notes/plain.md");
                 EXPECT_EQ(doc["content"], "line one\r\nline two\n");
                 etag_names_update()(s, r);
                 EXPECT_EQ(search_for(s, "two").size(), 1u);
               }});
  v.push_back({.name = "title_unknown_id",
               .method = "PATCH",
               .target = "/api/pages/nope/title",
               .headers = {kJson},
               .body = R"({"title":"x"})",
               .setup = fixture,
               .status = 404,
               .check = api_error("NOT_FOUND", "Page not found: nope")});
  v.push_back({.name = "title_missing_path_secrets",
               .method = "PATCH",
               .target = "/api/pages/notes%2Fnone.md/title",
               .headers = {kJson},
               .body = R"({"title":"x"})",
               .setup = fixture,
               .status = 404,
               .check = api_error("NOT_FOUND", "page not found: notes/none.md")});
  v.push_back({.name = "title_missing_path_notes",
               .method = "PATCH",
               .target = "/api/pages/notes%2Fnone.md/title",
               .as = Caller::Notes,
               .headers = {kJson},
               .body = R"({"title":"x"})",
               .setup = fixture,
               .status = 403,
               .check = api_error("SCOPE_INSUFFICIENT",
                                  "cannot verify whether this page contains secrets, so the change "
                                  "was refused")});
  v.push_back({.name = "title_notes_encrypted_page",
               .method = "PATCH",
               .target = "/api/pages/notes%2Fenc.md/title",
               .as = Caller::Notes,
               .headers = {kJson},
               .body = R"({"title":"x"})",
               .setup = fixture,
               .status = 403,
               .check = api_error("SCOPE_INSUFFICIENT",
                                  "Notes token cannot modify a page containing secrets")});
  v.push_back({.name = "title_secrets_encrypted_page_sealed_content",
               .method = "PATCH",
               .target = "/api/pages/notes%2Fenc.md/title",
               .headers = {kJson},
               .body = R"({"title":"x"})",
               .setup = fixture,
               .status = 200,
               .check = [](ApiServer&, const CurlReply& r) {
                 EXPECT_TRUE(std::string(body_json(r)["content"]).starts_with("enc:v1:"));
               }});
  v.push_back({.name = "tags_notes_fenced_block_only",
               .method = "PATCH",
               .target = "/api/pages/notes%2Ffenced.md/tags",
               .as = Caller::Notes,
               .headers = {kJson},
               .body = R"({"tags":["t"]})",
               .setup = fixture,
               .status = 200});
  v.push_back({.name = "tags_key_missing",
               .method = "PATCH",
               .target = kPlain + "/tags",
               .headers = {kJson},
               .body = R"({"tag":["t"]})",
               .setup = fixture,
               .status = 422});
  v.push_back({.name = "tags_vault_locked",
               .method = "PATCH",
               .target = kPlain + "/tags",
               .headers = {kJson},
               .body = R"({"tags":[]})",
               .vault = VaultMode::KeyLocked,
               .setup = fixture,
               .status = 200});
  // Move
  v.push_back({.name = "move_same_folder_rewrites_in_place",
               .method = "PATCH",
               .target = kPlain + "/move",
               .headers = {kJson},
               .body = R"({"folder":"notes"})",
               .setup = fixture,
               .status = 200,
               .check = [](ApiServer& s, const CurlReply& r) {
                 EXPECT_EQ(body_json(r)["path"], "notes/plain.md");
                 EXPECT_TRUE(fs::exists(s.root() / "notes/plain.md"));
                 etag_names_update()(s, r);
               }});
  v.push_back({.name = "move_creates_folder_copies_media",
               .method = "PATCH",
               .target = "/api/pages/notes%2Fpic.md/move",
               .headers = {kJson},
               .body = R"({"folder":"new/deep"})",
               .setup =
                   [](ApiServer& s) {
                     fixture(s);
                     s.write("notes/pic.md", front("p-pic", "Pic", "notes") + "![](_media/pic.png)\n");
                     s.write("notes/_media/pic.png", "PNG");
                   },
               .status = 200,
               .check = [](ApiServer& s, const CurlReply& r) {
                 auto doc = body_json(r);
                 EXPECT_EQ(doc["path"], "new/deep/pic.md");
                 EXPECT_EQ(doc["meta"]["folder"], "new/deep");
                 EXPECT_FALSE(fs::exists(s.root() / "notes/pic.md"));
                 EXPECT_EQ(read_file(s.root() / "new/deep/_media/pic.png"), "PNG");
                 EXPECT_TRUE(fs::exists(s.root() / "notes/_media/pic.png"));
                 EXPECT_EQ(search_for(s, "Pic").size(), 1u);
                 EXPECT_EQ(search_for(s, "Pic")[0].path, "new/deep/pic.md");
               }});
  // A name taken in the target: the moved page takes a free name and the other stays.
  v.push_back({.name = "move_onto_taken_name_keeps_both",
               .method = "PATCH",
               .target = kPlain + "/move",
               .headers = {kJson},
               .body = R"({"folder":"other"})",
               .setup =
                   [](ApiServer& s) {
                     fixture(s);
                     s.write("other/plain.md", front("p-other", "Other", "other") + "keep me\n");
                   },
               .status = 200,
               .check = [](ApiServer& s, const CurlReply& r) {
                 EXPECT_NE(body_json(r)["path"], "other/plain.md");
                 EXPECT_NE(read_file(s.root() / "other/plain.md").find("keep me"), std::string::npos);
                 EXPECT_NE(read_file(s.root() / std::string(body_json(r)["path"])).find("line one"),
                           std::string::npos);
               }});
  v.push_back({.name = "move_hidden_segment",
               .method = "PATCH",
               .target = kPlain + "/move",
               .headers = {kJson},
               .body = R"({"folder":"a/.hidden"})",
               .setup = fixture,
               .status = 400,
               .check = api_error("BAD_REQUEST", "folder path cannot contain hidden (dot) segments")});
  for (const char* folder : {"", "a//b"})
    v.push_back({.name = std::string("move_invalid_folder_") + (*folder ? "double_slash" : "empty"),
                 .method = "PATCH",
                 .target = kPlain + "/move",
                 .headers = {kJson},
                 .body = nlohmann::json{{"folder", folder}}.dump(),
                 .setup = fixture,
                 .status = 400,
                 .check = api_error_prefix("BAD_REQUEST", "invalid folder name: ")});
  v.push_back({.name = "move_notes_secret_page",
               .method = "PATCH",
               .target = "/api/pages/notes%2Fbank.md/move",
               .as = Caller::Notes,
               .headers = {kJson},
               .body = R"({"folder":"x"})",
               .setup = fixture,
               .status = 403});
  // A page an API client moves into the memory folder is that client's, not the owner's.
  v.push_back({.name = "move_into_memory_stamps_writer",
               .method = "PATCH",
               .target = kPlain + "/move",
               .as = Caller::Notes,
               .headers = {kJson},
               .body = R"({"folder":"ai/memory/agent"})",
               .setup = fixture,
               .status = 200,
               .check = [](ApiServer&, const CurlReply& r) {
                 auto meta = body_json(r)["meta"];
                 EXPECT_TRUE(meta.contains("written_by_client")) << r.body;
                 EXPECT_EQ(meta["reviewed"], false);
                 EXPECT_EQ(meta["folder"], "ai/memory/agent");
               }});
  v.push_back({.name = "tags_memory_page_stamps_writer",
               .method = "PATCH",
               .target = "/api/pages/ai%2Fmemory%2Fagent%2Fm.md/tags",
               .headers = {kJson},
               .body = R"({"tags":["x"]})",
               .setup = fixture,
               .status = 200,
               .check = [](ApiServer&, const CurlReply& r) {
                 EXPECT_TRUE(body_json(r)["meta"].contains("written_by_client")) << r.body;
               }});
  v.push_back({.name = "title_service_page_stamps_nothing",
               .method = "PATCH",
               .target = "/api/pages/ai%2Fservice.md/title",
               .headers = {kJson},
               .body = R"({"title":"S"})",
               .setup = fixture,
               .status = 200,
               .check = [](ApiServer&, const CurlReply& r) {
                 EXPECT_FALSE(body_json(r)["meta"].contains("written_by_client")) << r.body;
               }});
  return v;
}
const std::vector<ApiRow> kChangeRows = change_rows();
SORVEL_API_ROWS(PageChange, kChangeRows);

}  // namespace
}  // namespace sorvel::testing
