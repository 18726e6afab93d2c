// The secret block routes over real HTTP: a page's blocks read (opened for a Secrets client,
// labels only for a Notes client), one block's fields edited, a block removed, a block
// relabelled; the stored file holds only sealed blocks after every write.

#include <algorithm>
#include <thread>

#include "app/pages/listing.h"
#include "app/pages/memory_pages.h"
#include "tests/api_vault_fixture.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {

// The page is addressed by path in a single URL segment, so the slash of notes/bank.md is sent as
// %2F. A page id can stand in the same place, as the read rows show.
const std::string kSecret = "/api/pages/notes%2Fbank.md/secret";

// The page written with its closed blocks sealed under the server's key.
void sealed_page(ApiServer& s, const std::string& rel, const std::string& head,
                 const std::string& body) {
  // The key object stays in a local while its span is in use by the sealing call.
  auto key = s.services().vault->master_key();
  auto sealed = seal_secret_blocks(body, key->span());
  // A failed assertion leaves only this helper: the page is then not written, and the calling
  // setup goes on.
  ASSERT_TRUE(sealed);
  s.write(rel, head + *sealed);
}

// Builds a setup step that writes one page on top of the fixture. The lambda copies its arguments,
// since a row runs it long after this function has returned. The folder in the front matter is
// taken from the path: notes/t.md gives "notes".
std::function<void(ApiServer&)> with_page(std::string rel, std::string body,
                                          std::string extra = "") {
  return [=](ApiServer& s) {
    fixture(s);
    sealed_page(s, rel, front("p-t", "Target", fs::path(rel).parent_path().string(), extra), body);
  };
}

// Like with_page, but with git on, for rows that look at commits. A body without a final line
// break gets one, and with crlf set each break becomes CR LF before sealing.
std::function<void(ApiServer&)> with_git_page(std::string rel, std::string body,
                                              bool crlf = false) {
  return [=](ApiServer& s) {
    with_git(s);
    auto key = s.services().vault->master_key();
    std::string text = body.ends_with('\n') ? body : body + "\n";
    // The loop steps by 2 to get past the pair it has just written. In "a\nb\n" the break at 1
    // becomes CR at 1 and LF at 2, and the search goes on at 3; a step of 1 would find that same
    // LF again without end.
    if (crlf)
      for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
        text.replace(at, 1, "\r\n");
    // Sealing keeps the page's own line ends.
    auto sealed = seal_secret_blocks(text, key->span());
    ASSERT_TRUE(sealed);
    s.write(rel, front("p-t", "Target", fs::path(rel).parent_path().string()) + *sealed);
  };
}

// Cuts off the front matter. The pattern needs a line break before the dashes, so a fence on the
// very first line does not match and the closing one does. Adding 5 skips the pattern itself.
// Later rules in the body are left alone, and a file without the pattern comes back whole.
std::string body_of(const fs::path& file) {
  std::string text = read_file(file);
  std::size_t end = text.find("\n---\n");
  return end == std::string::npos ? text : text.substr(end + 5);
}

// The file's body opened again with the server's key.
std::string opened_body(ApiServer& s, const std::string& rel) {
  // Works on the file as stored, not on a reply, so a write that answered correctly but saved
  // something else is noticed.
  auto key = s.services().vault->master_key();
  return decrypt_secret_blocks(body_of(s.root() / rel), key->span());
}

// The reply's content, the file sealed (the value nowhere on disk or in search), and the file
// opened again holding the same text.
Check wrote(std::string content, std::string rel = "notes/t.md", std::string value = "") {
  return [=](ApiServer& s, const CurlReply& r) {
    // The reply is what a read right after gives: the stored text opened, its final line
    // break kept.
    content_is(content)(s, r);
    // The reply names the page by its path, whichever form the request used.
    EXPECT_EQ(body_json(r)["path"], rel);
    // The empty default has to skip this part: find("") succeeds at position 0, so each search for
    // it would count as a leak.
    if (!value.empty()) {
      EXPECT_EQ(read_file(s.root() / rel).find(value), std::string::npos);
      // A hit is allowed, since the page may match through other text; what must not happen is a
      // snippet that shows the value.
      for (const auto& hit : search_for(s, value))
        EXPECT_EQ(hit.snippet.find(value), std::string::npos);
    }
    // Needs the exact text, final line break included, so an expected content of ":::" and one of
    // ":::\n" are different results.
    EXPECT_EQ(opened_body(s, rel), content);
    // The ETag names the new `updated_at` with a numeric offset.
    std::string updated = body_json(r)["meta"]["updated_at"];
    std::string etag = r.header("etag");
    EXPECT_TRUE(etag.ends_with("+00:00")) << etag;
    // Both spell one moment. With the 6 characters of "+00:00" cut from the ETag and the "Z" cut
    // from updated_at, 2025-01-02T00:00:00 is left on both sides.
    EXPECT_EQ(etag.substr(0, etag.size() - 6), updated.substr(0, updated.size() - 1));
  };
}

// For refused writes: the stored body must still open to the text the setup wrote. It compares the
// opened text, not the file's bytes or its front matter.
Check file_unchanged(std::string rel, std::string body) {
  return [=](ApiServer& s, const CurlReply&) {
    // The stored body may lack the final line break of the expected text, so one is added when it
    // is missing: "...:::" then equals "...:::\n". Any other difference still fails.
    std::string opened = opened_body(s, rel);
    while (body.ends_with('\n') && !opened.ends_with('\n')) opened += '\n';
    EXPECT_EQ(opened, body);
  };
}

// Compares the code and the message exactly and ignores other members, such as details, which the
// rows that care about them read themselves.
Check secret_blocks_api_error(std::string code, std::string message) {
  return [=](ApiServer&, const CurlReply& r) {
    auto doc = body_json(r);
    EXPECT_EQ(doc["error"]["code"], code) << r.body;
    EXPECT_EQ(doc["error"]["message"], message) << r.body;
  };
}

const std::string kT = "/api/pages/notes%2Ft.md/secret";

// The rows are built in a function so that they can join strings and share lambdas such as
// `whole`. Rows without .as run as a caller with Secrets access; those for a Notes client say so.
std::vector<ApiRow> read_rows() {
  std::vector<ApiRow> v;
  // The whole body is compared as text, so the member order counts. The fields come in page order,
  // user then password, and the references in sorted order, password then user.
  v.push_back({.name = "read_secrets_opens_fields",
               .target = kSecret,
               .setup = fixture,
               .status = 200,
               .body_is = R"({"items":[{"label":"Login","fields":{"user":"me","password":")" +
                          std::string(kSecretValue) +
                          R"("},"references":{"password":"sorvel://secret/notes/bank.md?block=Login#password","user":"sorvel://secret/notes/bank.md?block=Login#user"}}]})",
               .content_type = "application/json",
               .log = LogLine::Client,
               .log_action = "secret.read"});
  // The request gives an id, but the references are built from the page's path.
  v.push_back({.name = "read_by_id_names_the_path",
               .target = "/api/pages/p-bank/secret",
               .setup = fixture,
               .status = 200,
               .body_contains = "sorvel://secret/notes/bank.md?block=Login#user"});
  // The target has no slash and is looked up as an id. The message starts with a capital here and
  // with a small letter for a missing path below; both are compared exactly.
  v.push_back({.name = "read_unknown_id",
               .target = "/api/pages/nope/secret",
               .setup = fixture,
               .status = 404,
               .check = secret_blocks_api_error("NOT_FOUND", "Page not found: nope")});
  // The id map answered for p-bank once; another program then gave the file another id.
  v.push_back({.name = "read_by_stale_id_after_outside_edit",
               .target = "/api/pages/p-bank/secret",
               .setup =
                   [](ApiServer& s) {
                     fixture(s);
                     PageListCache& cache = *s.services().vault->page_list_cache;
                     // This first lookup puts p-bank in the cache. Without it the request would
                     // meet an id that was not known before, and the row would not test a stale
                     // entry.
                     ASSERT_EQ(cache.find_id(s.root(), "p-bank"), "notes/bank.md");
                     s.write("notes/bank.md", front("p-moved-on", "Bank", "notes") + "edited\n");
                     // Confirms that the cache has seen the outside edit before the request is
                     // sent, so the 404 comes from an entry dropped and not from one never made.
                     ASSERT_EQ(cache.find_id(s.root(), "p-moved-on"), "notes/bank.md");
                   },
               .status = 404,
               .check = secret_blocks_api_error("NOT_FOUND", "Page not found: p-bank")});
  v.push_back({.name = "read_missing_page",
               .target = "/api/pages/notes%2Fnone.md/secret",
               .setup = fixture,
               .status = 404,
               .check = secret_blocks_api_error("NOT_FOUND", "page not found: notes/none.md")});
  // A Notes client learns the labels only, and the key is not used.
  v.push_back({.name = "read_notes_labels_key_locked",
               .target = kT,
               .as = Caller::Notes,
               .vault = VaultMode::KeyLocked,
               .setup = with_page("notes/t.md",
                                  ":::secret[A]\nk: v\n:::\n:::secret[B]\nk: w\n:::\n"
                                  "```\n:::secret[Fenced]\nk: x\n:::\n```\n:::secret[Open]\nk: y\n"),
               .status = 200,
               .body_is = R"({"items":[{"label":"A","fields":{"redacted":true}},)"
                          R"({"label":"B","fields":{"redacted":true}},)"
                          R"({"label":"Open","fields":{"redacted":true}}]})"});
  // Here the caller may open the blocks but the key is not available, so the whole request fails;
  // it does not fall back to the redacted labels.
  v.push_back({.name = "read_secrets_key_locked",
               .target = kSecret,
               .vault = VaultMode::KeyLocked,
               .setup = fixture,
               .status = 403,
               .body_is = "{\"error\":{\"code\":\"VAULT_LOCKED\",\"message\":\"Vault is locked "
                          "\u2014 unlock the desktop app\",\"details\":{\"reason\":\"Vault is "
                          "locked\"}}}"});
  // Fenced and unclosed blocks are not listed for a Secrets client; a key outside the key
  // alphabet is no field; a repeated key keeps its first place with its last value.
  v.push_back({.name = "read_secrets_fields_of_closed_blocks",
               .target = kT,
               .setup = with_page("notes/t.md",
                                  "```\n:::secret[Fenced]\nk: x\n:::\n```\n"
                                  ":::secret[A]\nzeta: 1\na/b: no\nAlpha: 2\nzeta: 3\nplain line\n:::\n"
                                  ":::secret[Open]\nk: y\n"),
               .status = 200,
               .check = [](ApiServer&, const CurlReply& r) {
                 auto items = body_json(r)["items"];
                 // Fenced and Open would make this 3. The count is asserted because items[0] is
                 // read next.
                 ASSERT_EQ(items.size(), 1u) << r.body;
                 EXPECT_EQ(keys_of(items[0]),
                           (std::vector<std::string>{"label", "fields", "references"}));
                 // zeta stands first on the page and stays first, although its value comes from
                 // the later line. "a/b: no" and "plain line" give no field.
                 EXPECT_EQ(keys_of(items[0]["fields"]), (std::vector<std::string>{"zeta", "Alpha"}));
                 EXPECT_EQ(items[0]["fields"]["zeta"], "3");
                 // The references are sorted by byte value, and capitals sort before small
                 // letters, so Alpha leads here while zeta leads in the fields.
                 EXPECT_EQ(keys_of(items[0]["references"]),
                           (std::vector<std::string>{"Alpha", "zeta"}));
               }});
  // Each of two blocks of one label gives its own fields.
  v.push_back({.name = "read_repeated_label_gives_each_block",
               .target = kT,
               .setup = with_page("notes/t.md", ":::secret[Dup]\nk: first\n:::\ntext\n"
                                                ":::secret[Dup]\nk: second\n:::\n"),
               .status = 200,
               .check = [](ApiServer&, const CurlReply& r) {
                 auto items = body_json(r)["items"];
                 ASSERT_EQ(items.size(), 2u) << r.body;
                 // Looking the fields up by label would give the same block twice; the two values
                 // show that each item reads its own block.
                 EXPECT_EQ(items[0]["fields"]["k"], "first");
                 EXPECT_EQ(items[1]["fields"]["k"], "second");
               }});
  v.push_back({.name = "read_references_percent_encoded",
               .target = "/api/pages/notes%2Fmy%20page.md/secret",
               .setup = with_page("notes/my page.md", ":::secret[a b#?\xc3\xa9/x]\nuser name: v\n:::\n"),
               .status = 200,
               .check = [](ApiServer&, const CurlReply& r) {
                 // The space, the # and ? and each byte of the accented letter are escaped, while
                 // the slash stays. Left as it is, a # in the label would start the fragment,
                 // which is where the field name goes.
                 EXPECT_EQ(body_json(r)["items"][0]["references"]["user name"],
                           "sorvel://secret/notes/my%20page.md?block=a%20b%23%3F%C3%A9/x#user%20name");
               }});
  // A page encrypted as a whole shows a Notes client no opener; a Secrets client its blocks.
  auto whole = [](ApiServer& s) {
    fixture(s);
    auto key = s.services().vault->master_key();
    // The closing line is the end of the encrypted text; the line break added below stands outside
    // it, in the file only.
    auto enc = encrypt_enc_v1(":::secret[Inner]\nk: v\n:::", key->span());
    s.write("notes/w.md", front("p-w", "Whole", "notes", "encrypted: true\n") + *enc + "\n");
  };
  v.push_back({.name = "read_whole_encrypted_notes",
               .target = "/api/pages/notes%2Fw.md/secret",
               .as = Caller::Notes,
               .setup = whole,
               .status = 200,
               .body_is = R"({"items":[]})"});
  // The block can be listed once the whole body is decrypted, so the key is needed even for the
  // label.
  v.push_back({.name = "read_whole_encrypted_secrets",
               .target = "/api/pages/notes%2Fw.md/secret",
               .setup = whole,
               .status = 200,
               .body_contains = R"({"label":"Inner","fields":{"k":"v"})"});
  v.push_back({.name = "read_page_without_blocks",
               .target = "/api/pages/notes%2Fplain.md/secret",
               .setup = fixture,
               .status = 200,
               .body_is = R"({"items":[]})"});
  return v;
}
// Initialised at run time in the order of definition, so the strings the function uses from this
// file, kSecret and kT, have to stay above this line. The tables below depend on their order in
// the same way.
const std::vector<ApiRow> kReadRows = read_rows();
SORVEL_API_ROWS(SecretRead, kReadRows);

// The usual starting block: two fields, closed, with a final line break. An edit therefore has one
// field to change and one that must stay as it is.
const std::string kLogin = ":::secret[Login]\nuser: me\nurl: a\n:::\n";

std::vector<ApiRow> edit_rows() {
  std::vector<ApiRow> v;
  // url keeps its line and takes the new value, user is not touched, and the two new keys go to
  // the end in sorted order: note before zz, although the request names zz first.
  v.push_back({.name = "edit_replaces_in_place_appends_in_key_order",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Login","fields":{"url":"b","zz":"2","note":"n"}})",
               .setup = with_git_page("notes/t.md", "# T\n" + kLogin),
               .status = 200,
               .check = [](ApiServer& s, const CurlReply& r) {
                 wrote("# T\n:::secret[Login]\nuser: me\nurl: b\nnote: n\nzz: 2\n:::\n")(s, r);
                 EXPECT_TRUE(flushed_subject(s).starts_with("Update: Target"))
                     << flushed_subject(s);
                 // The commit must hold the same bytes as the file on disk, so the history gets
                 // the stored form and not the opened text of the reply.
                 EXPECT_EQ(git_out(s.root(), "show HEAD:notes/t.md"),
                           read_file(s.root() / "notes/t.md"));
               },
               .log_action = "secret.write"});
  // An empty value removes its field. delete_fields removes both user lines, not just the first,
  // and passes over "none", which the block does not have. The line without a colon is no field
  // and survives.
  v.push_back({.name = "edit_empty_value_and_delete_fields_remove",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Login","fields":{"url":""},"delete_fields":["user","none"]})",
               .setup = with_page("notes/t.md", ":::secret[Login]\nuser: me\nurl: a\nuser: 2\nkeep\n:::\n"),
               .status = 200,
               .check = wrote(":::secret[Login]\nkeep\n:::\n")});
  // The value is also passed as the third argument of wrote(), which turns on the search for it in
  // the file and in the search snippets.
  v.push_back({.name = "edit_sets_value_unseen",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson},
               .body = nlohmann::json{{"label", "Login"}, {"fields", {{"password", kSecretValue}}}}.dump(),
               .setup = with_page("notes/t.md", "intro\n" + kLogin),
               .status = 200,
               .check = wrote("intro\n:::secret[Login]\nuser: me\nurl: a\npassword: " +
                                  std::string(kSecretValue) + "\n:::\n",
                              "notes/t.md", kSecretValue)});
  // The body may be an array, with the members taken by position: label first, then fields. With
  // nothing to change the page is still saved.
  v.push_back({.name = "edit_nothing_still_rewrites",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson},
               .body = R"(["Login",{}])",
               .setup = with_page("notes/t.md", kLogin),
               .status = 200,
               .check = [](ApiServer& s, const CurlReply& r) {
                 wrote(kLogin)(s, r);
                 // The old time is the one the setup's front matter carries, so a different value
                 // proves a save that the content alone could not show.
                 EXPECT_NE(body_json(r)["meta"]["updated_at"], "2025-01-02T00:00:00Z");
               }});
  // " user" is a key of its own because of its leading space: it gets a new line and leaves user
  // alone. A key made of spaces alone is refused further down.
  v.push_back({.name = "edit_repeated_member_last_wins_leading_space_own_line",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Login","fields":{"url":"1","url":"2"," user":"x"}})",
               .setup = with_page("notes/t.md", kLogin),
               .status = 200,
               .check = wrote(":::secret[Login]\nuser: me\nurl: 2\n user: x\n:::\n")});
  // The label is a]b\c. In the opener the bracket and the backslash each get a backslash, giving
  // a\]b\\c, so the bracket does not end the label early. The field with an empty value is not
  // written.
  v.push_back({.name = "edit_upsert_appends_after_blank_line",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"a]b\\c","fields":{"k":"v","e":""},"upsert":true})",
               .setup = with_page("notes/t.md", "text\n"),
               .status = 200,
               .check = [](ApiServer& s, const CurlReply& r) {
                 wrote("text\n\n:::secret[a\\]b\\\\c]\nk: v\n:::\n")(s, r);
                 // The escaped label is found again by the next request.
                 CurlReply again = s.curl({.method = "PATCH",
                                           .target = kT,
                                           .headers = {s.caller_authorization, kJson},
                                           .body = R"({"label":"a]b\\c","fields":{"k":"w"}})"});
                 // This request has no upsert, so a label that did not read back to a]b\c would
                 // give 404 here.
                 EXPECT_EQ(again.status, 200) << again.body;
                 EXPECT_EQ(body_json(again)["content"],
                           "text\n\n:::secret[a\\]b\\\\c]\nk: w\n:::\n");
               }});
  // In an empty body the new block gets no blank line before it and no line break after it. An
  // empty label is accepted.
  v.push_back({.name = "edit_upsert_empty_body_empty_label",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"","fields":{"k":"v"},"upsert":true})",
               .setup = with_page("notes/t.md", ""),
               .status = 200,
               .check = wrote(":::secret[]\nk: v\n:::")});
  // No block is called Nope, so a lookup made first would answer 404; the 400 shows that the
  // values are checked before the page is searched.
  v.push_back({.name = "edit_newline_refused_before_lookup",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Nope","fields":{"k":"a\nb"}})",
               .setup = with_page("notes/t.md", kLogin),
               .status = 400,
               .check = [](ApiServer& s, const CurlReply& r) {
                 secret_blocks_api_error(
                     "BAD_REQUEST",
                     "Secret label and field values may not contain newlines or control "
                     "characters")(s, r);
                 file_unchanged("notes/t.md", kLogin)(s, r);
               }});
  // A tab is a control character too, but it is the exception to the rule in the message above: it
  // stays inside one line, so the field still reads back whole.
  v.push_back({.name = "edit_tab_in_value_accepted",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Login","fields":{"url":"a\tb"}})",
               .setup = with_page("notes/t.md", kLogin),
               .status = 200,
               .check = wrote(":::secret[Login]\nuser: me\nurl: a\tb\n:::\n")});
  // Even with no fields to set, the block has to exist unless upsert is given; compare
  // edit_nothing_still_rewrites, where it does.
  v.push_back({.name = "edit_missing_block",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Other","fields":{}})",
               .setup = with_page("notes/t.md", kLogin),
               .status = 404,
               .check = secret_blocks_api_error("BLOCK_NOT_FOUND", "Secret block not found")});
  // Settled: a key the next read would split or pass over is refused, naming it.
  for (const char* key : {"a:b", "a/b", "  "})
    v.push_back({.name = std::string("edit_bad_key_") + (key[0] == ' ' ? "blank" : key[1] == ':' ? "colon" : "slash"),
                 .method = "PATCH",
                 .target = kT,
                 .headers = {kJson},
                 .body = nlohmann::json{{"label", "Login"}, {"fields", {{key, "v"}}}}.dump(),
                 .setup = with_page("notes/t.md", kLogin),
                 .status = 400,
                 .check = [key](ApiServer& s, const CurlReply& r) {
                   auto doc = body_json(r);
                   EXPECT_EQ(doc["error"]["code"], "BAD_REQUEST");
                   // The key is looked for with its quotes, so the blank one must come back as two
                   // spaces between quotes and not trimmed.
                   EXPECT_NE(std::string(doc["error"]["message"]).find("\"" + std::string(key) + "\""),
                             std::string::npos)
                       << r.body;
                   file_unchanged("notes/t.md", kLogin)(s, r);
                 }});
  v.push_back({.name = "edit_undecryptable_block",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Login","fields":{"k":"v"}})",
               .setup =
                   [](ApiServer& s) {
                     fixture(s);
                     // Any 32-byte key other than the server's will do: the label is found, but
                     // the fields cannot be opened. An edit merges into the existing lines and so
                     // needs them; a delete does not, and goes through in
                     // delete_undecryptable_block.
                     std::vector<std::uint8_t> other(32, 7);
                     auto sealed = seal_secret_blocks(kLogin, other);
                     s.write("notes/t.md", front("p-t", "Target", "notes") + *sealed + "\n");
                   },
               .status = 400,
               .check = secret_blocks_api_error(
                   "BAD_REQUEST",
                   "This secret block cannot be decrypted with the vault's key, so "
                   "it cannot be edited")});
  // Three things stand in the way: the scope, the locked key and a label that names no block. The
  // reply gives the scope, so that check has to come before the other two.
  v.push_back({.name = "edit_notes_refused_key_locked",
               .method = "PATCH",
               .target = kT,
               .as = Caller::Notes,
               .headers = {kJson},
               .body = R"({"label":"None","fields":{}})",
               .vault = VaultMode::KeyLocked,
               .setup = fixture,
               .status = 403,
               .check = secret_blocks_api_error("SCOPE_INSUFFICIENT",
                                                "Notes token cannot modify secret blocks")});
  // The same lock with a caller whose scope is enough, so now the key is what stops the write.
  v.push_back({.name = "edit_key_locked",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Login","fields":{}})",
               .vault = VaultMode::KeyLocked,
               .setup = with_page("notes/t.md", kLogin),
               .status = 403,
               .check = secret_blocks_api_error("VAULT_LOCKED",
                                                "Vault is locked \u2014 unlock the desktop app")});
  v.push_back({.name = "edit_if_match_differs",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson, "If-Match: \"2024-01-01T00:00:00+00:00\""},
               .body = R"({"label":"Login","fields":{"url":"z"}})",
               .setup = with_page("notes/t.md", kLogin),
               .status = 412,
               .check = [](ApiServer& s, const CurlReply& r) {
                 auto doc = body_json(r);
                 EXPECT_EQ(doc["error"]["code"], "PRECONDITION_FAILED");
                 // The page stores its time with a Z, and the reply gives it with the numeric
                 // offset and without quotes.
                 EXPECT_EQ(doc["error"]["details"]["current_etag"], "2025-01-02T00:00:00+00:00");
                 file_unchanged("notes/t.md", kLogin)(s, r);
               }});
  // This header has no quotes and ends in Z, while the server's own ETag ends in +00:00. It still
  // matches, because both name the same moment.
  v.push_back({.name = "edit_if_match_matches",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson, "If-Match: 2025-01-02T00:00:00Z"},
               .body = R"({"label":"Login","fields":{"url":"z"}})",
               .setup = with_page("notes/t.md", kLogin),
               .status = 200});
  // A header that is not ASCII is treated as if it had not been sent, so the write goes through. A
  // readable header that is no time, such as "x" in the delete rows, is compared and gives 412.
  v.push_back({.name = "edit_if_match_not_ascii_ignored",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson, "If-Match: \xc3\xa9"},
               .body = R"({"label":"Login","fields":{"url":"z"}})",
               .setup = with_page("notes/t.md", kLogin),
               .status = 200});
  // The edit has to decrypt the whole body, change the block and encrypt the whole again. Sealing
  // just the block would leave its opener readable on disk.
  v.push_back({.name = "edit_whole_encrypted_page_stays_whole",
               .method = "PATCH",
               .target = "/api/pages/notes%2Fw.md/secret",
               .headers = {kJson},
               .body = R"({"label":"Inner","fields":{"k":"new"}})",
               .setup =
                   [](ApiServer& s) {
                     fixture(s);
                     auto key = s.services().vault->master_key();
                     auto enc = encrypt_enc_v1(":::secret[Inner]\nk: v\n:::", key->span());
                     s.write("notes/w.md", front("p-w", "Whole", "notes", "encrypted: true\n") + *enc + "\n");
                   },
               .status = 200,
               .check = [](ApiServer& s, const CurlReply& r) {
                 content_is(":::secret[Inner]\nk: new\n:::")(s, r);
                 std::string body = body_of(s.root() / "notes/w.md");
                 // Body and label both have to be out of sight: the stored text starts with the
                 // encryption mark, and the opener is nowhere in it.
                 EXPECT_TRUE(body.starts_with("enc:v1:")) << body;
                 EXPECT_EQ(body.find("secret["), std::string::npos);
                 auto key = s.services().vault->master_key();
                 // Opened as one encrypted body, not block by block, since that is the form the
                 // page must have kept.
                 auto plain = decrypt_full_body(body, key->span());
                 ASSERT_TRUE(plain);
                 EXPECT_EQ(*plain, ":::secret[Inner]\nk: new\n:::");
               }});
  // A write by an API client into the memory folder carries the client as its writer.
  v.push_back({.name = "edit_memory_page_stamps_writer",
               .method = "PATCH",
               .target = "/api/pages/ai%2Fmemory%2Fagent%2Fs.md/secret",
               .headers = {kJson},
               .body = R"({"label":"Login","fields":{"url":"z"}})",
               .setup = with_page("ai/memory/agent/s.md", kLogin),
               .status = 200,
               .check = [](ApiServer&, const CurlReply& r) {
                 auto meta = body_json(r)["meta"];
                 EXPECT_TRUE(meta.contains("written_by_client")) << r.body;
                 // The write also leaves the page marked as not reviewed.
                 EXPECT_EQ(meta["reviewed"], false);
               }});
  // fields may be empty, as in the rows above, but it may not be left out.
  v.push_back({.name = "edit_body_missing_fields",
               .method = "PATCH",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Login"})",
               .setup = with_page("notes/t.md", kLogin),
               .status = 422});
  return v;
}
const std::vector<ApiRow> kEditRows = edit_rows();
SORVEL_API_ROWS(SecretEdit, kEditRows);

std::vector<ApiRow> delete_rows() {
  std::vector<ApiRow> v;
  // A page that holds nothing but a heading once the block is gone. The delete rows use it to tell
  // an empty page from one with content.
  const std::string heading = "# Title\n\n" + kLogin;
  v.push_back({.name = "delete_trashes_emptied_page",
               .method = "DELETE",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Login","delete_page_if_empty":true})",
               .setup = [](ApiServer& s) {
                 with_git(s);
                 // A heading and one block: the delete leaves only the heading, which does not
                 // count as content, so the page goes to the trash.
                 sealed_page(s, "notes/t.md", front("p-t", "Target", "notes"),
                             "# Title\n\n:::secret[Login]\nuser: findme\n:::\n");
                 // The setup wrote the file directly, so the index does not know it yet. Without
                 // this rebuild, the empty search result in the check would hold whether or not
                 // the delete removed anything. The lock is held until the setup ends.
                 auto lock = s.services().search->mutex.lock();
                 ASSERT_TRUE(rebuild_index_from_pages(*s.services().search->engine,
                                                      collect_search_docs(s.root())));
               },
               .status = 204,
               .body_is = "",
               .check = [](ApiServer& s, const CurlReply& r) {
                 // With the page gone there is no version left to name, so the 204 carries no
                 // ETag.
                 EXPECT_EQ(r.header("etag"), "");
                 EXPECT_FALSE(fs::exists(s.root() / "notes/t.md"));
                 EXPECT_TRUE(search_for(s, "Title").empty());
                 // The names inside the trash are not assumed: each file is searched for the
                 // opener, which stays readable, and the file that has it must also hold sealed
                 // text.
                 bool in_trash = false;
                 for (const auto& e : fs::recursive_directory_iterator(s.root() / ".zuzovidodod/trash"))
                   if (e.is_regular_file() && read_file(e.path()).find(":::secret[Login]") != std::string::npos)
                     in_trash = read_file(e.path()).find("enc:v1:") != std::string::npos;
                 EXPECT_TRUE(in_trash);
                 EXPECT_TRUE(flushed_subject(s).starts_with("Update: Target")) << flushed_subject(s);
               },
               .log_action = "secret.delete"});
  // The flag defaults to off, so the page stays with its heading. The blank line in front of the
  // removed block goes too: "# Title\n\n" becomes "# Title\n".
  v.push_back({.name = "delete_keeps_heading_without_flag",
               .method = "DELETE",
               .target = kT,
               .headers = {kJson},
               .body = R"(["Login"])",
               .setup = with_page("notes/t.md", heading),
               .status = 200,
               .check = content_is("# Title\n")});
  // The flag is on, but a list item is content, so only the block is removed.
  v.push_back({.name = "delete_never_trashes_content",
               .method = "DELETE",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Login","delete_page_if_empty":true})",
               .setup = with_page("notes/t.md", "# Title\n- item\n" + kLogin),
               .status = 200,
               .check = wrote("# Title\n- item\n")});
  // Another secret block counts as content as well, so the page is not trashed with it.
  v.push_back({.name = "delete_other_block_keeps_page",
               .method = "DELETE",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Login","delete_page_if_empty":true})",
               .setup = with_page("notes/t.md", "# T\n" + kLogin + ":::secret[Other]\nk: v\n:::\n"),
               .status = 200,
               .check = wrote("# T\n:::secret[Other]\nk: v\n:::\n")});
  // Each run of blank lines shrinks to one, not just the run around the block: the three between a
  // and b become one, and those on both sides of the removed block join into one before c.
  v.push_back({.name = "delete_collapses_every_blank_run",
               .method = "DELETE",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Login"})",
               .setup = with_page("notes/t.md", "a\n\n\n\nb\n\n" + kLogin + "\n\nc\n"),
               .status = 200,
               .check = wrote("a\n\nb\n\nc\n")});
  v.push_back({.name = "delete_undecryptable_block",
               .method = "DELETE",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Login"})",
               .setup =
                   [](ApiServer& s) {
                     fixture(s);
                     // Sealed under a key the server does not have. Removing a block takes its
                     // label and its lines, not its fields, so this succeeds where the same edit
                     // is refused.
                     std::vector<std::uint8_t> other(32, 7);
                     auto sealed = seal_secret_blocks("x\n" + kLogin, other);
                     s.write("notes/t.md", front("p-t", "Target", "notes") + *sealed);
                   },
               .status = 200,
               .check = content_is("x\n")});
  v.push_back({.name = "delete_repeated_label_one_at_a_time",
               .method = "DELETE",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Dup"})",
               .setup = with_page("notes/t.md", ":::secret[Dup]\nk: 1\n:::\nmid\n:::secret[Dup]\nk: 2\n:::\n"),
               .status = 200,
               .check = [](ApiServer& s, const CurlReply& r) {
                 // The first block is the one whose opener comes last before the first closing.
                 EXPECT_EQ(body_json(r)["content"], "mid\n:::secret[Dup]\nk: 2\n:::\n");
                 // The repeat shows that one request removes one block, and that the second is
                 // then found as the first of its label.
                 CurlReply again = s.curl({.method = "DELETE",
                                           .target = kT,
                                           .headers = {s.caller_authorization, kJson},
                                           .body = R"({"label":"Dup"})"});
                 EXPECT_EQ(body_json(again)["content"], "mid\n");
               }});
  // A block without a closing line is not a block for this route. Accepting it would leave open
  // how much of the page to remove.
  v.push_back({.name = "delete_unclosed_block",
               .method = "DELETE",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Open"})",
               .setup = with_page("notes/t.md", "x\n:::secret[Open]\nk: v\n"),
               .status = 404,
               .check = secret_blocks_api_error("BLOCK_NOT_FOUND", "Secret block not found")});
  // The header is no time at all and still counts as a mismatch, so the block stays.
  v.push_back({.name = "delete_if_match_differs",
               .method = "DELETE",
               .target = kT,
               .headers = {kJson, "If-Match: x"},
               .body = R"({"label":"Login"})",
               .setup = with_page("notes/t.md", kLogin),
               .status = 412,
               .check = file_unchanged("notes/t.md", kLogin)});
  // The block exists and the key is available, so the scope is the sole reason for this refusal.
  v.push_back({.name = "delete_notes_refused",
               .method = "DELETE",
               .target = kT,
               .as = Caller::Notes,
               .headers = {kJson},
               .body = R"({"label":"Login"})",
               .setup = with_page("notes/t.md", kLogin),
               .status = 403,
               .check = secret_blocks_api_error("SCOPE_INSUFFICIENT",
                                                "Notes token cannot delete secret blocks")});
  // A trash that fails leaves the page on disk and in the index.
  v.push_back({.name = "delete_failed_trash_keeps_index",
               .method = "DELETE",
               .target = kT,
               .headers = {kJson},
               .body = R"({"label":"Login","delete_page_if_empty":true})",
               .setup =
                   [](ApiServer& s) {
                     fixture(s);
                     sealed_page(s, "notes/t.md", front("p-t", "Target", "notes"), "# Findable\n" + kLogin);
                     // Puts the new page in the index, so that the single hit expected by the
                     // check is there to be lost.
                     auto lock = s.services().search->mutex.lock();
                     ASSERT_TRUE(rebuild_index_from_pages(*s.services().search->engine,
                                                          collect_search_docs(s.root())));
                     // The folder is replaced by a plain file of the same name, so nothing can be
                     // moved into it and the trash step fails.
                     fs::remove_all(s.root() / ".zuzovidodod/trash");
                     s.write(".zuzovidodod/trash", "not a folder");
                   },
               .status = 500,
               .check = [](ApiServer& s, const CurlReply&) {
                 EXPECT_TRUE(fs::exists(s.root() / "notes/t.md"));
                 // If the index entry were removed before the move succeeded, the page would still
                 // be on disk but could no longer be found.
                 EXPECT_EQ(search_for(s, "Findable").size(), 1u);
               }});
  return v;
}
const std::vector<ApiRow> kDeleteRows = delete_rows();
SORVEL_API_ROWS(SecretDelete, kDeleteRows);

const std::string kRename = "/api/pages/notes%2Ft.md/secret/rename";

// A rename rewrites the opener line and leaves the fields as they are. The rows cover the text
// around the opener, escaping, and what counts as a label already in use.
std::vector<ApiRow> rename_rows() {
  std::vector<ApiRow> v;
  // The text around the opener keeps its own line ends.
  v.push_back(
      {.name = "rename_relabels_and_keeps_crlf",
       .method = "PATCH",
       .target = kRename,
       .headers = {kJson},
       .body = R"({"old_label":"Bank","new_label":"Bank 2"})",
       .setup = with_git_page("notes/t.md", "a\n  :::secret[Bank] note\nuser: me\n:::\nb\n", true),
       .status = 200,
       .check =
           [](ApiServer& s, const CurlReply& r) {
             // The two spaces before the opener stay, and the word after the bracket is dropped.
             // The CR LF ends are kept on each line, the rewritten one included.
             wrote("a\r\n  :::secret[Bank 2]\r\nuser: me\r\n:::\r\nb\r\n")(s, r);
             EXPECT_TRUE(flushed_subject(s).starts_with("Update: Target"));
           },
       .log_action = "secret.rename"});
  // The escaping is the same as for a block made by an edit, and the read that follows gives the
  // label back without it.
  v.push_back({.name = "rename_escapes_label",
               .method = "PATCH",
               .target = kRename,
               .headers = {kJson},
               .body = R"({"old_label":"Login","new_label":"a]b\\c"})",
               .setup = with_page("notes/t.md", kLogin),
               .status = 200,
               .check = [](ApiServer& s, const CurlReply& r) {
                 wrote(":::secret[a\\]b\\\\c]\nuser: me\nurl: a\n:::\n")(s, r);
                 CurlReply read = s.curl({.target = kT, .headers = {s.caller_authorization}});
                 EXPECT_EQ(body_json(read)["items"][0]["label"], "a]b\\c");
               }});
  // A line break in the label would split the opener over two lines, so it is refused and the page
  // is left as it was.
  v.push_back({.name = "rename_newline_refused",
               .method = "PATCH",
               .target = kRename,
               .headers = {kJson},
               .body = R"({"old_label":"Login","new_label":"a\nb"})",
               .setup = with_page("notes/t.md", kLogin),
               .status = 400,
               .check = file_unchanged("notes/t.md", kLogin)});
  // No block is called None, yet the reply is 200: with equal labels the lookup is skipped, and
  // the page is saved with a new time.
  v.push_back({.name = "rename_equal_labels_saves_without_block",
               .method = "PATCH",
               .target = kRename,
               .headers = {kJson},
               .body = R"({"old_label":"None","new_label":"None"})",
               .setup = with_page("notes/t.md", kLogin),
               .status = 200,
               .check = [](ApiServer& s, const CurlReply& r) {
                 wrote(kLogin)(s, r);
                 EXPECT_NE(body_json(r)["meta"]["updated_at"], "2025-01-02T00:00:00Z");
               }});
  // The opener in the code fence is plain text to this route, so Ex is free to use.
  v.push_back({.name = "rename_fenced_label_no_conflict",
               .method = "PATCH",
               .target = kRename,
               .headers = {kJson},
               .body = R"({"old_label":"Login","new_label":"Ex"})",
               .setup = with_page("notes/t.md", "```\n:::secret[Ex]\n:::\n```\n" + kLogin),
               .status = 200});
  // Labels are how the write routes find a block, so a rename onto a label that a closed block
  // already has is refused.
  v.push_back({.name = "rename_label_conflict",
               .method = "PATCH",
               .target = kRename,
               .headers = {kJson},
               .body = R"({"old_label":"Login","new_label":"Other"})",
               .setup = with_page("notes/t.md", kLogin + ":::secret[Other]\nk: v\n:::\n"),
               .status = 409,
               .check = secret_blocks_api_error("LABEL_CONFLICT",
                                                "A different block already uses the new label")});
  // Open has no closing line, so there is nothing to rename, although a Notes client would see it
  // listed.
  v.push_back({.name = "rename_unclosed_not_found_and_no_conflict",
               .method = "PATCH",
               .target = kRename,
               .headers = {kJson},
               .body = R"({"old_label":"Open","new_label":"Login2"})",
               .setup = with_page("notes/t.md", "x\n:::secret[Open]\nk: v\n"),
               .status = 404,
               .check = secret_blocks_api_error("BLOCK_NOT_FOUND", "Secret block not found")});
  v.push_back({.name = "rename_if_match_before_decrypt",
               .method = "PATCH",
               .target = kRename,
               .headers = {kJson, "If-Match: 2020-01-01T00:00:00Z"},
               .body = R"({"old_label":"Login","new_label":"L"})",
               .setup =
                   [](ApiServer& s) {
                     // The body cannot be decrypted, so the 412 also shows that the header is
                     // compared first; otherwise the failure to decrypt would decide the reply.
                     fixture(s);
                     s.write("notes/t.md", front("p-t", "Target", "notes", "encrypted: true\n") +
                                               "enc:v1:not-sealed-by-this-key\n");
                   },
               .status = 412});
  // There is no setup, and the key is locked: the scope is refused before the page or the key
  // matters.
  v.push_back({.name = "rename_notes_refused",
               .method = "PATCH",
               .target = kRename,
               .as = Caller::Notes,
               .headers = {kJson},
               .body = R"({"old_label":"Login","new_label":"L"})",
               .vault = VaultMode::KeyLocked,
               .status = 403,
               .check = secret_blocks_api_error("SCOPE_INSUFFICIENT",
                                                "Notes token cannot rename secret blocks")});
  return v;
}
const std::vector<ApiRow> kRenameRows = rename_rows();
SORVEL_API_ROWS(SecretRename, kRenameRows);

// Twelve clients at once, all with the one ETag they read: a single write goes through and the
// other eleven are refused, so no acknowledged change is lost, and the page holds the change of
// the one that went through. For each of the three secret writes.
TEST(SecretWriteRoutes, OneIfMatchLetsOneOfManyConcurrentWritersThrough) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  constexpr int kClients = 12;
  // One write route to race on: the page it starts from, the body that client i sends, and a check
  // that is given the number of the client that got through.
  struct Route {
    const char* name;
    const char* method;
    std::string target;
    std::string page;
    std::function<std::string(int)> body;
    std::function<void(ApiServer& s, int winner)> check;
  };
  const std::string one = "# Bank\n:::secret[Bank]\nuser: me\n:::\n";
  // Adds the blocks B 0 to B 11, one for each client, so that in the delete case each client
  // removes a different block and the gap shows which one went through.
  std::string many = one;
  for (int i = 0; i < kClients; ++i)
    many += ":::secret[B " + std::to_string(i) + "]\nk: v\n:::\n";
  const Route routes[] = {
      {"edit", "PATCH", kSecret, many,
       [](int i) {
         // Client 3 sends "client-3" as the writer, so the value left on the page tells whose edit
         // was saved.
         return R"({"label":"Bank","fields":{"writer":"client-)" + std::to_string(i) + "\"}}";
       },
       [](ApiServer& s, int w) {
         const std::string opened = opened_body(s, "notes/bank.md");
         // The line break after the number matters: without it client-1 would also be found in
         // client-11.
         EXPECT_NE(opened.find("writer: client-" + std::to_string(w) + "\n"), std::string::npos)
             << opened;
         // The first and the last match are at one place, so there is a single writer line and no
         // second edit was merged in.
         EXPECT_EQ(opened.find("writer: "), opened.rfind("writer: ")) << opened;
       }},
      {"rename", "PATCH", kSecret + "/rename", many,
       [](int i) {
         // Each client asks for a new label of its own, so a refusal comes from the stale header
         // and not from a label conflict.
         return R"({"old_label":"Bank","new_label":"Bank )" + std::to_string(i) + "\"}";
       },
       [](ApiServer& s, int w) {
         const std::string opened = opened_body(s, "notes/bank.md");
         EXPECT_NE(opened.find(":::secret[Bank " + std::to_string(w) + "]"), std::string::npos)
             << opened;
         // The search text stops before the closing bracket, so it covers the old label and each
         // new one; a block left under the old name would make a second match. The "B 3" labels do
         // not fit it.
         EXPECT_EQ(opened.find(":::secret[Bank"), opened.rfind(":::secret[Bank")) << opened;
       }},
      {"delete", "DELETE", kSecret, many,
       [](int i) { return R"({"label":"B )" + std::to_string(i) + "\"}"; },
       [](ApiServer& s, int w) {
         const std::string opened = opened_body(s, "notes/bank.md");
         // Block i must be gone exactly when i is the winner. The closing bracket in the search
         // text keeps "B 1" apart from "B 11".
         for (int i = 0; i < kClients; ++i)
           EXPECT_EQ(opened.find(":::secret[B " + std::to_string(i) + "]") == std::string::npos,
                     i == w)
               << i << "\n"
               << opened;
       }},
      // The one delete that goes through empties the page and moves it to the trash whole; the
      // others then find no page.
      {"delete to the trash", "DELETE", kSecret, one,
       [](int) { return std::string(R"({"label":"Bank","delete_page_if_empty":true})"); },
       [&one](ApiServer& s, int) {
         EXPECT_FALSE(fs::exists(s.root() / "notes/bank.md"));
         std::vector<fs::path> trashed;
         // Only .md files count as trashed pages; other files kept there are passed over.
         for (const auto& e : fs::directory_iterator(s.root() / ".zuzovidodod/trash"))
           if (e.path().extension() == ".md") trashed.push_back(e.path());
         ASSERT_EQ(trashed.size(), 1u);
         auto key = s.services().vault->master_key();
         // The page in the trash still has its block, so it was moved as it stood and not after
         // the block had been cut out.
         EXPECT_EQ(decrypt_secret_blocks(body_of(trashed[0]), key->span()), one);
       }},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    // A new server for each route, so the trash and the page of one case do not reach the next.
    ApiServer s;
    const std::string token = s.add_client("Secrets caller", ClientScope::Secrets);
    fixture(s);
    // Replaces the fixture's bank page with the one this route starts from, under the same path
    // and id.
    sealed_page(s, "notes/bank.md", front("p-bank", "Bank", "notes"), route.page);
    auto page = read_page_file(s.root(), "notes/bank.md");
    ASSERT_TRUE(page);
    // Worked out once from the stored page, before a thread starts, so that the clients hold the
    // same ETag and at most one of them can still match after the first write.
    const std::string etag = memory_etag(page->meta);
    // Sized in advance, with one slot per thread: no two threads write the same element and the
    // vector does not grow, so no lock is needed.
    std::vector<int> codes(kClients);
    std::vector<std::thread> clients;
    // The index is captured by value, because the loop changes its own while the threads run; the
    // rest is captured by reference and outlives them through the join below.
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back([&, i] {
        codes[i] =
            s.curl({.method = route.method,
                    .target = route.target,
                    .headers = {"Authorization: Bearer " + token, kJson, "If-Match: " + etag},
                    .body = route.body(i)})
                .status;
      });
    // The codes may be read only once the threads have ended.
    for (auto& c : clients) c.join();
    std::vector<int> ok;
    for (int i = 0; i < kClients; ++i)
      if (codes[i] == 200 || codes[i] == 204) ok.push_back(i);
    // A count of 0 would mean that the writers blocked one another, and 2 or more that a change
    // was overwritten. It must be 1 before ok.front() is used.
    ASSERT_EQ(ok.size(), 1u) << "writes that went through";
    // After a trash the others find no page; otherwise their If-Match is stale.
    const int lost = codes[ok.front()] == 204 ? 404 : 412;
    // All 11 others must have this one code, so a client that failed in some other way, with a 500
    // for instance, is not taken for a proper refusal.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), lost), kClients - 1);
    route.check(s, ok.front());
  }
}

}  // namespace
}  // namespace sorvel::testing
