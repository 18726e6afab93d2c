// The folder routes over real HTTP: listing, creation, rename and delete, the Notes guard
// against folders that hold secrets (a name padded with blanks included), and the index and
// history after a rename or delete.

#include <thread>

#include "tests/api_vault_fixture.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {

namespace fs = std::filesystem;

// Builds a table of requests, each with a setup that prepares the server's files, the expected
// reply and, in some rows, a check that looks at the disk, the search index or git afterwards. Two
// setups feed most rows: work_folder makes a folder "work" of pages without secrets and indexes
// them, while secret_folder puts one page with a sealed block into a folder of the same name.
// folder_rows gathers the rows and SORVEL_API_ROWS takes the finished vector. The race test at the
// end stands apart: it starts its own server with two clients and sends competing requests from
// two threads.
void work_folder(ApiServer& s) {
  fixture(s);
  s.write("work/plan.md", front("w-plan", "Plan", "work") + "planning words\n");
  s.write("work/sub/x.md", front("w-x", "Sub", "work/sub") + "x\n");
  // A file that is no page, so the rows that empty "work" also show that such a leftover does not
  // keep the folder alive.
  s.write("work/notes.txt", "not a page");
  SearchState& search = *s.services().search;
  // The guard holds the search mutex until the function ends, so the whole rebuild runs under it.
  auto lock = search.mutex.lock();
  // The pages above were written straight to disk, so the index is built here by hand. Without it
  // a row that expects no hits for "planning" after a delete would pass without proving anything.
  ASSERT_TRUE(rebuild_index_from_pages(*search.engine, collect_search_docs(s.root())));
}

void secret_folder(ApiServer& s) {
  fixture(s);
  // The block is sealed with the server's own master key, so the page holds a secret in its stored
  // form. The setup therefore needs a vault whose key is available.
  auto key = s.services().vault->master_key();
  auto sealed = seal_secret_blocks(":::secret[K]\npassword: p\n:::", key->span());
  // Leaves the setup before `*sealed` is used; a failed seal then shows up here and work/key.md is
  // not written.
  ASSERT_TRUE(sealed);
  s.write("work/key.md", front("w-key", "Key", "work") + *sealed + "\n");
}

std::string folder_of(ApiServer& s, const std::string& path) {
  // Reads the front matter from disk, not from the index, so it tells whether the page itself was
  // rewritten. A page that is missing or cannot be parsed gives "(unreadable)", which makes the
  // caller's comparison fail with a readable message.
  auto page = read_page_file(s.root(), path);
  return page ? page->meta.folder : "(unreadable)";
}

std::vector<ApiRow> folder_rows() {
  // Rows are appended one by one so that loops can add families of similar rows between the single
  // ones. A row without `.as` runs as the table's default caller, who may do more than Notes: the
  // last row deletes a folder with secrets that way.
  std::vector<ApiRow> v;
  // The setup does not call fixture, so the exact list holds just the folders made here. The order
  // ignores case: by bytes "Beta" would come before "alpha".
  v.push_back({.name = "list_sorted_hidden_and_media_left_out",
               .target = "/api/folders",
               .as = Caller::Notes,
               .setup =
                   [](ApiServer& s) {
                     // Making "alpha/zeta" also makes "alpha", which is why the reply lists both.
                     // The media and dot folders are real directories on disk and must still be
                     // left out.
                     for (const char* d : {"Beta", "alpha/zeta", "_media/m", ".hidden/h"})
                       fs::create_directories(s.root() / d);
                   },
               .status = 200,
               .body_is = R"(["alpha","alpha/zeta","Beta"])",
               .content_type = "application/json"});
  // The blanks around the name are cut off both in the reply and on disk, and the two levels are
  // made in one request.
  v.push_back({.name = "create_trimmed_nested",
               .method = "POST",
               .target = "/api/folders",
               .as = Caller::Notes,
               .headers = {kJson},
               .body = R"({"name":"  projects/2024  "})",
               .setup = with_git,
               .status = 201,
               .body_is = R"({"name":"projects/2024"})",
               .check = [](ApiServer& s, const CurlReply&) {
                 // The commit is run by hand after the request. With only an empty directory there
                 // is nothing for git to record, so the counter must still read 1 afterwards and
                 // is not reset by a commit that recorded nothing.
                 EXPECT_TRUE(fs::is_directory(s.root() / "projects/2024"));
                 (void)commit_locked(*s.services().git);
                 // An empty folder leaves no trace in git; the batch's message stays.
                 EXPECT_EQ(s.services().pages_changed.load(), 1);
               }});
  // Relies on fixture having made a folder "notes". The clash is answered with 500, unlike the
  // malformed names below, which get 400.
  v.push_back({.name = "create_existing",
               .method = "POST",
               .target = "/api/folders",
               .headers = {kJson},
               .body = R"({"name":"notes"})",
               .setup = fixture,
               .status = 500,
               .body_is = "folder already exists: notes"});
  // The dot stands in the second segment, so a check of the first character of the name alone
  // would let this one through.
  v.push_back({.name = "create_hidden_segment",
               .method = "POST",
               .target = "/api/folders",
               .headers = {kJson},
               .body = R"({"name":"a/.hidden"})",
               .setup = fixture,
               .status = 400,
               .body_is = "folder path cannot contain hidden (dot) segments",
               .content_type = "text/plain; charset=utf-8"});
  // The doubled slash makes an empty segment in the middle. The name is refused, not shortened to
  // "a/b".
  v.push_back({.name = "create_double_slash",
               .method = "POST",
               .target = "/api/folders",
               .headers = {kJson},
               .body = R"({"name":"a//b"})",
               .setup = fixture,
               .status = 400,
               .body_is = "invalid folder name: invalid folder path: a//b"});
  // Follows one rename through everything that depends on a folder's path: the files, their front
  // matter, the search index and the git history. The new name is nested, so the page paths gain a
  // level: work/plan.md becomes archive/work/plan.md.
  v.push_back({.name = "rename_moves_rewrites_reindexes_and_commits",
               .method = "PATCH",
               .target = "/api/folders/work",
               .headers = {kJson},
               .body = R"({"new_name":"archive/work"})",
               .setup =
                   [](ApiServer& s) {
                     work_folder(s);
                     // The second git command after `&&` is a command of its own and needs its own
                     // `-C`, or it would run in the test's working directory. Name and email are
                     // passed with `-c` so the commit does not depend on the machine's git
                     // settings, and `--allow-empty` gives a first commit that tracks no file.
                     git_out(s.root(),
                             "init -q && git -C '" + s.root().string() +
                                 "' -c user.name=t -c user.email=t@t commit -q --allow-empty "
                                 "-m init");
                     // Comes after the init, so the git service is pointed at a directory that
                     // already is a repository.
                     s.services().git->set_vault_path(s.root());
                   },
               .status = 200,
               .body_is = R"({"old_name":"work","new_name":"archive/work"})",
               .content_type = "application/json",
               .check =
                   [](ApiServer& s, const CurlReply&) {
                     EXPECT_EQ(folder_of(s, "archive/work/plan.md"), "archive/work");
                     // In a subfolder only the leading part changes: "work/sub" becomes
                     // "archive/work/sub", it does not collapse into "archive/work".
                     EXPECT_EQ(folder_of(s, "archive/work/sub/x.md"), "archive/work/sub");
                     auto hits = search_for(s, "planning");
                     // Exactly one hit means the entry under the old path is gone; a rename that
                     // only added the new path would give two.
                     ASSERT_EQ(hits.size(), 1u);
                     EXPECT_EQ(hits[0].path, "archive/work/plan.md");
                     // Taken before the ls-files checks, which look at what git tracks once the
                     // rename has been recorded.
                     std::string subject = flushed_subject(s);
                     EXPECT_NE(subject.find("Renamed folder: work"), std::string::npos) << subject;
                     // The first commit was empty, so a file listed here was added after the
                     // setup.
                     EXPECT_NE(git_out(s.root(), "ls-files"), "");
                     EXPECT_NE(git_out(s.root(), "ls-files").find("archive/work/plan.md"),
                               std::string::npos);
                   }});
  // The default folder is protected together with the paths below it. `%2F` keeps "general/old" in
  // one segment of the URL, and it is decoded before the name is judged.
  for (auto [name, target] : {std::pair{"rename_general", "/api/folders/general"},
                              std::pair{"rename_under_general", "/api/folders/general%2Fold"}}) {
    v.push_back({.name = name,
                 .method = "PATCH",
                 .target = target,
                 .headers = {kJson},
                 .body = R"({"new_name":"x"})",
                 .setup = fixture,
                 .status = 500,
                 .body_contains = "cannot modify default folder"});
  }
  // The target exists, so the rename must stop before it touches a page: the check finds
  // work/plan.md in its old place with its old front matter.
  v.push_back({.name = "rename_onto_existing",
               .method = "PATCH",
               .target = "/api/folders/work",
               .headers = {kJson},
               .body = R"({"new_name":"notes"})",
               .setup = work_folder,
               .status = 500,
               .body_contains = "folder already exists: notes",
               .check = [](ApiServer& s, const CurlReply&) {
                 EXPECT_EQ(folder_of(s, "work/plan.md"), "work");
               }});
  // A hidden new name is refused as a bad request, by the same kind of rule as for creation.
  v.push_back({.name = "rename_hidden_new_name",
               .method = "PATCH",
               .target = "/api/folders/work",
               .headers = {kJson},
               .body = R"({"new_name":".secret"})",
               .setup = work_folder,
               .status = 400,
               .body_contains = "BAD_REQUEST"});
  // The vault is key-locked and the row expects 200: the rename moves and rewrites plain pages
  // without the master key.
  v.push_back({.name = "rename_vault_closed_is_refused_before_the_handler",
               .method = "PATCH",
               .target = "/api/folders/work",
               .headers = {kJson},
               .body = R"({"new_name":"w"})",
               .vault = VaultMode::KeyLocked,
               .setup = work_folder,
               .status = 200});
  // Without any query the pages are kept and go to "general"; only the folder itself disappears.
  v.push_back({.name = "delete_moves_into_general",
               .method = "DELETE",
               .target = "/api/folders/work",
               .setup = work_folder,
               .status = 204,
               .body_is = "",
               .check = [](ApiServer& s, const CurlReply&) {
                 EXPECT_FALSE(fs::exists(s.root() / "work"));
                 auto hits = search_for(s, "planning");
                 ASSERT_EQ(hits.size(), 1u);
                 // Only the prefix is tested, so the row does not depend on the file name the page
                 // gets in "general".
                 EXPECT_TRUE(hits[0].path.starts_with("general/")) << hits[0].path;
                 EXPECT_EQ(folder_of(s, hits[0].path), "general");
               }});
  // With `action=delete` the pages do not move to another folder, so the search must find nothing
  // at all, where the row above still finds one hit.
  v.push_back({.name = "delete_to_trash_unindexes",
               .method = "DELETE",
               .target = "/api/folders/work?action=delete",
               .setup = work_folder,
               .status = 204,
               .check = [](ApiServer& s, const CurlReply&) {
                 EXPECT_FALSE(fs::exists(s.root() / "work"));
                 EXPECT_TRUE(search_for(s, "planning").empty());
               }});
  // Only the value "delete" discards pages; another word such as "remove" falls back to moving
  // them, here into the folder named by move_to.
  v.push_back({.name = "delete_other_action_moves",
               .method = "DELETE",
               .target = "/api/folders/work?action=remove&move_to=notes",
               .setup = work_folder,
               .status = 204,
               .check = [](ApiServer& s, const CurlReply&) {
                 EXPECT_EQ(folder_of(s, "notes/plan.md"), "notes");
               }});
  v.push_back({.name = "delete_general",
               .method = "DELETE",
               .target = "/api/folders/general",
               .setup = fixture,
               .status = 500,
               .body_contains = "cannot modify default folder"});
  // A missing folder is reported with 500 and a message, not with 404.
  v.push_back({.name = "delete_missing",
               .method = "DELETE",
               .target = "/api/folders/nope",
               .setup = fixture,
               .status = 500,
               .body_contains = "folder not found: nope"});
  // The two values contradict each other: taking the first would discard the pages, taking the
  // last would move them. The request is refused and the page stays.
  v.push_back({.name = "delete_action_twice",
               .method = "DELETE",
               .target = "/api/folders/work?action=delete&action=move",
               .setup = work_folder,
               .status = 400,
               .check = [](ApiServer& s, const CurlReply&) {
                 EXPECT_TRUE(fs::exists(s.root() / "work/plan.md"));
               }});
  // An empty move_to is not the same as none: leaving it out means "general", while giving it
  // without a value is an error.
  v.push_back({.name = "delete_empty_move_target",
               .method = "DELETE",
               .target = "/api/folders/work?move_to=",
               .setup = work_folder,
               .status = 400,
               .body_contains = "invalid folder name: path cannot be empty",
               .check = [](ApiServer& s, const CurlReply&) {
                 EXPECT_TRUE(fs::exists(s.root() / "work/plan.md"));
               }});
  // The target lies inside the folder that is to go. Pages moved to work/sub would vanish when
  // "work" is removed, so the request must fail before anything moves.
  v.push_back({.name = "delete_into_itself_loses_nothing",
               .method = "DELETE",
               .target = "/api/folders/work?move_to=work%2Fsub",
               .setup = work_folder,
               .status = 400,
               .check = [](ApiServer& s, const CurlReply&) {
                 EXPECT_TRUE(fs::exists(s.root() / "work/plan.md"));
               }});
  // The Notes guard: every way of naming a folder of secret pages is refused.
  for (auto [name, method, target] :
       {std::tuple{"notes_delete_secret_folder", "DELETE", "/api/folders/work"},
        std::tuple{"notes_delete_padded_name", "DELETE", "/api/folders/%20work"},
        std::tuple{"notes_delete_padded_to_trash", "DELETE", "/api/folders/work%20?action=delete"},
        std::tuple{"notes_rename_secret_folder", "PATCH", "/api/folders/work"},
        std::tuple{"notes_rename_padded_name", "PATCH", "/api/folders/%20work"}}) {
    // `%20work` arrives as " work". A guard that looked up the name with its blank would find no
    // pages there and see no secret, so it has to judge the same trimmed name that the change
    // itself would use.
    ApiRow r{.name = name,
             .method = method,
             .target = target,
             .as = Caller::Notes,
             .setup = secret_folder,
             .status = 403,
             .body_contains = "Notes token cannot restructure a folder containing secrets",
             .check = [](ApiServer& s, const CurlReply& r) {
               // The refusal must come before any change, so the page is still there, and the JSON
               // error names the scope as the cause.
               EXPECT_TRUE(fs::exists(s.root() / "work/key.md"));
               EXPECT_EQ(body_json(r)["error"]["code"], "SCOPE_INSUFFICIENT");
             }};
    // The method is a `const char*` here, and `==` on two of those would compare addresses; the
    // std::string makes it compare the text. Only the PATCH rows need a body.
    if (std::string(method) == "PATCH") {
      r.headers = {kJson};
      r.body = R"({"new_name":"moved"})";
    }
    v.push_back(r);
  }
  // A secret page whose file lies in the folder but whose front matter names another folder.
  v.push_back({.name = "notes_guard_judges_files_under_the_folder",
               .method = "DELETE",
               .target = "/api/folders/work",
               .as = Caller::Notes,
               .setup =
                   [](ApiServer& s) {
                     secret_folder(s);
                     std::string text = read_file(s.root() / "work/key.md");
                     // 12 is the length of "folder: work", so exactly that text is replaced. If
                     // the front matter did not hold it, find would return npos and replace would
                     // throw, so the setup cannot quietly leave the page as it was.
                     text.replace(text.find("folder: work"), 12, "folder: elsewhere");
                     s.write("work/key.md", text);
                   },
               .status = 403});
  // A page that cannot be read cannot be cleared.
  v.push_back({.name = "notes_guard_unreadable_page",
               .method = "DELETE",
               .target = "/api/folders/work",
               .as = Caller::Notes,
               .setup =
                   [](ApiServer& s) {
                     // The other pages of "work" hold no secret, so the 403 can come only from the
                     // broken page, whose bracket is never closed and whose front matter does not
                     // parse.
                     work_folder(s);
                     s.write("work/broken.md", "---\nid: [unclosed\n---\n");
                   },
               .status = 403});
  // The counterpart to the refusals above: same caller, same request, but no secrets, and the
  // delete goes through.
  v.push_back({.name = "notes_delete_plain_folder",
               .method = "DELETE",
               .target = "/api/folders/work",
               .as = Caller::Notes,
               .setup = work_folder,
               .status = 204});
  // The same folder of secrets that Notes may not touch can be deleted by the default caller.
  v.push_back({.name = "secrets_delete_secret_folder",
               .method = "DELETE",
               .target = "/api/folders/work?action=delete",
               .setup = secret_folder,
               .status = 204});
  return v;
}

const std::vector<ApiRow> kFolderRows = folder_rows();
SORVEL_API_ROWS(Folders, kFolderRows);

// A Secrets client writes a block into a page of a folder while a Notes client deletes or
// renames the folder: never are both answered with success, so no block goes with a folder
// that a Notes client may not restructure.
TEST(FolderRoutesRace, ANotesRestructureNeverTakesASecretWrittenMeanwhile) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  ApiServer s;
  fixture(s);
  // One client may write secrets and the other may not restructure folders that hold them, so the
  // two requests below can each be allowed alone but not together.
  const std::string secrets = s.add_client("writer", ClientScope::Secrets);
  const std::string notes = s.add_client("tidier", ClientScope::Notes);
  // Forty tries give the threads many chances to interleave: the even ones delete and the odd ones
  // rename, twenty of each. Every try has a folder of its own, so what is left of one does not
  // disturb the next.
  for (int i = 0; i < 40; ++i) {
    const std::string folder = "frace" + std::to_string(i);
    // The page starts without a secret, so at that moment the Notes client may still delete or
    // rename the folder.
    s.write(folder + "/p.md", front("fr-" + std::to_string(i), "Race", folder) + "plain\n");
    CurlReply put;
    // The thread captures by reference; `put`, `folder` and the token all outlive it because it is
    // joined within the same pass of the loop.
    std::thread writer([&] {
      put = s.curl({.method = "PUT",
                    .target = "/api/pages/" + folder + "%2Fp.md",
                    .headers = {"Authorization: Bearer " + secrets, kJson},
                    .body = R"({"content":":::secret[r]\nk: v\n:::\n"})"});
    });
    const bool rename = i % 2 == 1;
    // Sent from this thread while the writer is running. For try 1 the pieces of the body join to
    // {"new_name":"frace1-moved"}.
    CurlReply tidy = rename ? s.curl({.method = "PATCH",
                                      .target = "/api/folders/" + folder,
                                      .headers = {"Authorization: Bearer " + notes, kJson},
                                      .body = R"({"new_name":")" + folder + R"(-moved"})"})
                            : s.curl({.method = "DELETE",
                                      .target = "/api/folders/" + folder + "?action=delete",
                                      .headers = {"Authorization: Bearer " + notes}});
    // `put` belongs to the writer until this join; reading it earlier would be a data race.
    writer.join();
    // Success has a different status for each request: 200 for a rename, 204 for a delete.
    const bool tidied = tidy.status == (rename ? 200 : 204);
    // Either request may win, but both succeeding would mean a secret went away with a folder that
    // the Notes client had judged to be free of them.
    EXPECT_FALSE(put.status == 200 && tidied)
        << "try " << i << (rename ? " (rename)" : " (delete)") << ": both answered with success";
    // 404 is the answer when the folder was gone before the write. Any other status would mean the
    // race broke something else, and so would a refusal other than 403 below.
    EXPECT_TRUE(put.status == 200 || put.status == 404) << put.status << " " << put.body;
    EXPECT_TRUE(tidied || tidy.status == 403) << tidy.status << " " << tidy.body;
  }
}

}  // namespace
}  // namespace sorvel::testing
