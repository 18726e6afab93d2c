// The search route and the pin and archive routes over real HTTP, over the fixture vault.

#include "tests/api_vault_fixture.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {

Check hit_paths_are(std::vector<std::string> want) {
  return [=](ApiServer&, const CurlReply& r) {
    auto doc = body_json(r);
    std::vector<std::string> got;
    for (const auto& h : doc) got.push_back(h["path"]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << r.body;
    if (!doc.empty()) {
      EXPECT_EQ(keys_of(doc[0]), (std::vector<std::string>{"page_id", "title", "snippet", "folder",
                                                           "path", "score"}));
    }
  };
}

void many_pages(ApiServer& s) {
  fixture(s);
  for (int i = 0; i < 60; ++i)
    s.write("bulk/p" + std::to_string(i) + ".md",
            front("b" + std::to_string(i), "Bulk " + std::to_string(i), "bulk") + "zebra\n");
  SearchState& search = *s.services().search;
  auto lock = search.mutex.lock();
  ASSERT_TRUE(rebuild_index_from_pages(*search.engine, collect_search_docs(s.root())));
}

std::vector<ApiRow> search_rows() {
  std::vector<ApiRow> v;
  v.push_back({.name = "search_all_includes_secret_pages",
               .target = "/api/search?q=Bank",
               .as = Caller::Notes,
               .setup = fixture,
               .status = 200,
               .content_type = "application/json",
               .check = hit_paths_are({"notes/bank.md"})});
  v.push_back({.name = "search_never_shows_a_secret_value",
               .target = std::string("/api/search?q=") + kSecretValue,
               .setup = fixture,
               .status = 200,
               .check = [](ApiServer&, const CurlReply& r) {
                 EXPECT_EQ(r.body.find(kSecretValue), std::string::npos);
               }});
  v.push_back({.name = "search_secrets_scope",
               .target = "/api/search?q=line&scope=secrets",
               .setup = fixture,
               .status = 200,
               .check = hit_paths_are({"notes/bank.md"})});
  v.push_back({.name = "search_capitalised_scope_is_all",
               .target = "/api/search?q=line&scope=Secrets",
               .setup = fixture,
               .status = 200,
               .check = hit_paths_are({"notes/bank.md", "notes/plain.md"})});
  v.push_back({.name = "search_notes_secrets_scope",
               .target = "/api/search?q=x&scope=secrets",
               .as = Caller::Notes,
               .setup = fixture,
               .status = 403,
               .body_is = "Notes token cannot search with scope=secrets",
               .content_type = "text/plain; charset=utf-8"});
  v.push_back({.name = "search_not_initialized",
               .target = "/api/search?q=x",
               .status = 503,
               .body_is = "Search not initialized"});
  v.push_back(
      {.name = "search_fifty_hits_at_most",
       .target = "/api/search?q=zebra&limit=100",
       .setup = many_pages,
       .status = 200,
       .check = [](ApiServer&, const CurlReply& r) { EXPECT_EQ(body_json(r).size(), 50u); }});
  v.push_back({.name = "search_no_match",
               .target = "/api/search?q=nothingmatches",
               .setup = fixture,
               .status = 200,
               .body_is = "[]"});
  v.push_back({.name = "search_without_q",
               .target = "/api/search",
               .setup = fixture,
               .status = 400,
               .body_is = "Failed to deserialize query string: missing field `q`"});
  v.push_back(
      {.name = "search_q_twice", .target = "/api/search?q=a&q=b", .setup = fixture, .status = 400});
  return v;
}

Check flag_is(std::string key, bool value) {
  return [=](ApiServer& s, const CurlReply& r) {
    auto doc = body_json(r);
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"meta", "content", "path"}));
    EXPECT_EQ(doc["meta"][key], value) << r.body;
    EXPECT_NE(doc["meta"]["updated_at"], "2025-01-02T00:00:00Z");
    std::string path = doc["path"];
    auto page = read_page_file(s.root(), path);
    ASSERT_TRUE(page);
    EXPECT_EQ(key == "pinned" ? page->meta.pinned : page->meta.archived, value);
  };
}

std::vector<ApiRow> flag_rows() {
  std::vector<ApiRow> v;
  auto patch = [](std::string name, std::string target, std::string body) {
    return ApiRow{.name = std::move(name),
                  .method = "PATCH",
                  .target = std::move(target),
                  .headers = {kJson},
                  .body = std::move(body),
                  .setup = fixture,
                  .status = 200,
                  .content_type = "application/json"};
  };
  ApiRow r = patch("pin_empty_body_flips", "/api/pages/notes%2Fplain.md/pin", "{}");
  r.check = flag_is("pinned", true);
  v.push_back(r);
  r = patch("pin_null_flips", "/api/pages/notes%2Fplain.md/pin", R"({"pinned":null})");
  r.check = flag_is("pinned", true);
  v.push_back(r);
  r = patch("pin_false_sets", "/api/pages/notes%2Fplain.md/pin", R"({"pinned":false})");
  r.check = flag_is("pinned", false);
  v.push_back(r);
  r = patch("pin_by_id", "/api/pages/p-plain/pin", R"({"pinned":true})");
  r.check = [](ApiServer& s, const CurlReply& r) {
    flag_is("pinned", true)(s, r);
    EXPECT_EQ(body_json(r)["path"], "notes/plain.md");
  };
  v.push_back(r);
  // The reply holds the page as stored: its blocks sealed.
  r = patch("pin_secrets_reply_stays_sealed", "/api/pages/notes%2Fbank.md/pin", "{}");
  r.check = [](ApiServer&, const CurlReply& r) {
    EXPECT_EQ(r.body.find(kSecretValue), std::string::npos);
    EXPECT_NE(r.body.find("enc:v1:"), std::string::npos);
  };
  v.push_back(r);
  r = patch("pin_records_no_commit", "/api/pages/notes%2Fplain.md/pin", "{}");
  r.setup = with_git;
  r.check = [](ApiServer& s, const CurlReply&) {
    EXPECT_EQ(flushed_subject(s), "init\n");
    EXPECT_EQ(s.services().pages_changed.load(), 1);
  };
  v.push_back(r);
  r = patch("archive_true_commits", "/api/pages/notes%2Fplain.md/archive", R"({"archived":true})");
  r.setup = with_git;
  r.check = [](ApiServer& s, const CurlReply& r) {
    flag_is("archived", true)(s, r);
    EXPECT_TRUE(flushed_subject(s).starts_with("Update: Plain"));
  };
  v.push_back(r);
  r = patch("archive_wrong_type", "/api/pages/notes%2Fplain.md/archive", R"({"archived":"yes"})");
  r.status = 422;
  r.content_type = std::nullopt;
  v.push_back(r);
  for (auto [name, target] :
       {std::pair{"notes_pin_secret_page", "/api/pages/notes%2Fbank.md/pin"},
        std::pair{"notes_archive_encrypted_page", "/api/pages/notes%2Fenc.md/archive"}}) {
    r = patch(name, target, "{}");
    r.as = Caller::Notes;
    r.status = 403;
    r.body_contains = "Notes token cannot modify a page containing secrets";
    r.check = [](ApiServer&, const CurlReply& r) {
      EXPECT_EQ(body_json(r)["error"]["code"], "SCOPE_INSUFFICIENT");
    };
    v.push_back(r);
  }
  r = patch("notes_pin_plain_page", "/api/pages/notes%2Fplain.md/pin", "{}");
  r.as = Caller::Notes;
  r.check = flag_is("pinned", true);
  v.push_back(r);
  r = patch("notes_pin_missing_page", "/api/pages/notes%2Fnone.md/pin", "{}");
  r.as = Caller::Notes;
  r.status = 403;
  r.body_contains = "cannot verify whether this page contains secrets, so the change was refused";
  v.push_back(r);
  r = patch("secrets_pin_missing_page", "/api/pages/notes%2Fnone.md/pin", "{}");
  r.status = 404;
  r.body_contains = "page not found: notes/none.md";
  v.push_back(r);
  r = patch("pin_unknown_id", "/api/pages/nosuchid/pin", "{}");
  r.status = 404;
  r.body_contains = "Page not found: nosuchid";
  v.push_back(r);
  r = patch("pin_vault_closed_key_locked_still_works", "/api/pages/notes%2Fplain.md/pin", "{}");
  r.vault = VaultMode::KeyLocked;
  r.check = flag_is("pinned", true);
  v.push_back(r);
  return v;
}

const std::vector<ApiRow> kSearchRows = search_rows();
const std::vector<ApiRow> kFlagRows = flag_rows();
SORVEL_API_ROWS(Search, kSearchRows);
SORVEL_API_ROWS(PageFlags, kFlagRows);

}  // namespace
}  // namespace sorvel::testing
