// Page writes over the real local API: every rule judged on the text the write replaces, every
// block sealed whoever writes, bodies stored as sent, and content that no page may hold
// refused.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "app/git/gitignore.h"
#include "core/util/log.h"
#include "tests/api_vault_fixture.h"
#include "tests/cli_process.h"
#include "tests/temp_home.h"

namespace sorvel::testing {
namespace {

const std::string kPlain = "/api/pages/notes%2Fplain.md";

std::string json_body(const std::string& content) {
  return core::dump_compact(nlohmann::ordered_json{{"content", content}});
}

// Notes clients overwrite a page while a Secrets client stores a block in it: a Notes write
// answered after the Secrets one finds the block and is refused, so the block is never lost.
TEST(PageWrites, ANotesWriteNeverErasesASecretStoredMeanwhile) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  ApiServer s;
  fixture(s);
  const std::string notes = "Authorization: Bearer " + s.add_client("notes", ClientScope::Notes);
  const std::string secrets =
      "Authorization: Bearer " + s.add_client("secrets", ClientScope::Secrets);
  const std::string big = json_body(std::string(512 * 1024, 'n'));
  const std::string block = json_body("kept\n:::secret[K]\npassword: p-9\n:::");
  std::mt19937 rng(7);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    s.write("notes/plain.md", front("p-plain", "Plain", "notes") + "plain text\n");
    std::vector<std::future<CurlReply>> writers;
    for (int i = 0; i < 4; ++i)
      writers.push_back(std::async(std::launch::async, [&] {
        return s.curl({.method = "PUT", .target = kPlain, .headers = {notes, kJson}, .body = big});
      }));
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 60));
    CurlReply stored =
        s.curl({.method = "PUT", .target = kPlain, .headers = {secrets, kJson}, .body = block});
    for (auto& w : writers) {
      const CurlReply r = w.get();
      EXPECT_TRUE(r.status == 200 || r.status == 403) << r.status << " " << r.body;
    }
    if (stored.status != 200) {
      ADD_FAILURE() << stored.status << " " << stored.body;
      continue;
    }
    const std::string file = read_file(s.root() / "notes/plain.md");
    ASSERT_NE(file.find(":::secret[K]\nenc:v1:"), std::string::npos)
        << "the block answered 200 is gone";
    EXPECT_EQ(file.find("p-9"), std::string::npos);
  }
}

// A block another editor typed into a page is sealed by every change of its front matter, and
// the batch committed next holds its value in no object.
TEST(PageWrites, EveryMetadataChangeSealsABlockTypedElsewhere) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  struct Change {
    const char* name;
    std::string method, target, body;
    std::string after;  // where the page is then
  };
  const std::vector<Change> changes = {
      {"tags", "PATCH", "/api/pages/ed%2Fp.md/tags", R"({"tags":["t"]})", "ed/p.md"},
      {"title", "PATCH", "/api/pages/ed%2Fp.md/title", R"({"title":"New"})", "ed/p.md"},
      {"pin", "PATCH", "/api/pages/ed%2Fp.md/pin", R"({"pinned":true})", "ed/p.md"},
      {"archive", "PATCH", "/api/pages/ed%2Fp.md/archive", R"({"archived":true})", "ed/p.md"},
      {"move", "PATCH", "/api/pages/ed%2Fp.md/move", R"({"folder":"moved"})", "moved/p.md"},
      {"folder rename", "PATCH", "/api/folders/ed", R"({"new_name":"renamed"})", "renamed/p.md"},
  };
  const std::string value = "Q8cb8fd10e6364cd2ae";
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    ApiServer s;
    with_git(s);
    const std::string token = "Authorization: Bearer " + s.add_client("me", ClientScope::Secrets);
    s.write("ed/p.md", front("p-ed", "Typed", "ed") +
                           "notes\n:::secret[typed]\npassword: " + value + "\n:::\n");
    CurlReply r =
        s.curl({.method = c.method, .target = c.target, .headers = {token, kJson}, .body = c.body});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string file = read_file(s.root() / c.after);
    EXPECT_NE(file.find(":::secret[typed]\nenc:v1:"), std::string::npos) << file;
    EXPECT_EQ(file.find(value), std::string::npos);
    ASSERT_TRUE(commit_locked(*s.services().git));
    EXPECT_EQ(git_out(s.root(), "cat-file --batch-all-objects --batch").find(value),
              std::string::npos);
  }
}

// What is stored is what was sent, line ends and final line break included; the reply and a
// read right after give it back, a Notes read with the block's body redacted.
TEST(PageWrites, BodiesAreStoredAndReadBackAsSent) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  ApiServer s;
  fixture(s);
  const std::string secrets =
      "Authorization: Bearer " + s.add_client("secrets", ClientScope::Secrets);
  const std::string notes = "Authorization: Bearer " + s.add_client("notes", ClientScope::Notes);
  const std::string bank = "/api/pages/notes%2Fbank.md";
  struct Case {
    std::string sent, notes_read;
  };
  const std::vector<Case> cases = {
      {"a\nb\n", "a\nb\n"},
      {"a\nb\n\n", "a\nb\n\n"},
      {"a\nb", "a\nb"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\rb\r", "a\rb\r"},
      {"x\n:::secret[k]\nuser: u\n:::\n", "x\n:::secret[k]\n[REDACTED]\n:::\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    CurlReply put = s.curl(
        {.method = "PUT", .target = bank, .headers = {secrets, kJson}, .body = json_body(c.sent)});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(body_json(put)["content"], c.sent);
    EXPECT_EQ(body_json(s.curl({.target = bank, .headers = {secrets}}))["content"], c.sent);
    EXPECT_EQ(body_json(s.curl({.target = bank, .headers = {notes}}))["content"], c.notes_read);
    const std::string file = read_file(s.root() / "notes/bank.md");
    if (c.sent.find(":::secret") == std::string::npos) {
      EXPECT_TRUE(file.ends_with("---\n" + c.sent)) << file;
    } else {
      EXPECT_TRUE(file.ends_with("\n:::\n")) << file;
      EXPECT_NE(file.find("---\nx\n:::secret[k]\nenc:v1:"), std::string::npos) << file;
    }
  }
}

// Content holding U+0000 is refused by every writer, in each one's own form, and nothing is
// written or committed.
TEST(PageWrites, ContentHoldingANulIsRefused) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  ApiServer s;
  with_git(s);
  ASSERT_TRUE(commit_locked(*s.services().git));
  git_out(s.root(), "add -A && git -C '" + s.root().string() +
                        "' -c user.name=t -c user.email=t@t commit -q -m fixture");
  const std::string head = git_out(s.root(), "rev-parse HEAD");
  const std::string before = read_file(s.root() / "notes/plain.md");
  const std::string raw = "Authorization: Bearer " + s.add_client("me", ClientScope::Secrets);
  const std::string nul = R"("a\u0000b")";
  CurlReply put = s.curl({.method = "PUT",
                          .target = kPlain,
                          .headers = {raw, kJson},
                          .body = R"({"content":)" + nul + "}"});
  EXPECT_EQ(put.status, 400);
  EXPECT_EQ(put.body, "content holds a NUL character");
  CurlReply post = s.curl({.method = "POST",
                           .target = "/api/pages",
                           .headers = {raw, kJson},
                           .body = R"({"title":"N","folder":"nul","content":)" + nul + "}"});
  EXPECT_EQ(post.status, 400);
  EXPECT_EQ(post.body, "content holds a NUL character");
  EXPECT_FALSE(fs::exists(s.root() / "nul"));
  CurlReply memory = s.curl({.method = "PUT",
                             .target = "/api/memory/agent",
                             .headers = {raw, kJson},
                             .body = R"({"title":"Mem","content":)" + nul + "}"});
  EXPECT_EQ(memory.status, 400);
  EXPECT_EQ(body_json(memory)["error"]["code"], "BAD_REQUEST");
  EXPECT_EQ(body_json(memory)["error"]["message"], "content holds a NUL character");

  // The command line sends what it read and prints the refusal.
  TempHome home;
  CliRun cli = run_sorvel({"update", "notes/plain.md"},
                          home.env({{"SORVEL_API_TOKEN", raw.substr(raw.find("Bearer ") + 7)},
                                    {"SORVEL_API_PORT", std::to_string(s.port())}}),
                          std::string("a\0b", 3));
  EXPECT_EQ(cli.status, 1);
  EXPECT_EQ(cli.err, "Error: content holds a NUL character\n");

  EXPECT_EQ(read_file(s.root() / "notes/plain.md"), before);
  (void)commit_locked(*s.services().git);
  EXPECT_EQ(git_out(s.root(), "rev-parse HEAD"), head);
}

// Files another program leaves beside a page with a block in the clear, under whatever name its
// tools give them: none reaches an object unsealed. A page is sealed in place; any other file,
// and any file whose block has no closing line, stays out with one warning; the GIO editors'
// temporary files are ignored outright. Once such a block is closed, it goes in sealed.
TEST(PageWrites, FilesLeftInAPageFolderReachHistoryOnlySealed) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  ApiServer s;
  with_git(s);
  ASSERT_TRUE(ensure_gitignore_block(s.root()));
  hold_seal_key(*s.services().git, s.services().vault->master_key());
  auto key = s.services().vault->master_key();
  ASSERT_TRUE(key);
  auto sealed_block = seal_secret_blocks(":::secret[old]\nuser: kept-sealed\n:::\n", key->span());
  ASSERT_TRUE(sealed_block);
  enum class Outcome { Held, Ignored, Sealed, Unclosed };
  struct Row {
    std::string name;
    Outcome outcome;
    std::string before = {};  // body text before the block
  };
  const std::vector<Row> rows = {
      {"sedq8Xa2b", Outcome::Held},
      {"page.md.new", Outcome::Held},
      {".page.md.Xa81Qz", Outcome::Held},
      {"tmp4k2j_9ab", Outcome::Held},
      {".goutputstream-K3J9QZ", Outcome::Ignored},
      {"Copy.MD", Outcome::Sealed},
      {"open.md", Outcome::Unclosed},
      {"after-sealed.md", Outcome::Unclosed, *sealed_block},
  };
  auto value_of = [](std::size_t i) { return "Vq7kz-left-" + std::to_string(i) + "-x9"; };
  auto body_of = [&](std::size_t i, bool closed) {
    return front("p-left-" + std::to_string(i), "Left", "ed") + "intro\n" + rows[i].before +
           ":::secret[db]\npassword: " + value_of(i) + "\n" +
           (closed || rows[i].outcome != Outcome::Unclosed ? ":::\n" : "");
  };
  for (std::size_t i = 0; i < rows.size(); ++i) s.write("ed/" + rows[i].name, body_of(i, false));
  log::LogCapture capture;
  auto warnings_of = [&](const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : capture.records())
      if (r.text.starts_with("[git-batch] " + path + " ")) out.push_back(r.text);
    return out;
  };
  auto objects = [&] { return git_out(s.root(), "cat-file --batch-all-objects --batch"); };
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(commit_after_change(*s.services().git, "left behind"));
    ASSERT_TRUE(commit_locked(*s.services().git));
  }
  const std::string status = git_out(s.root(), "status --porcelain -uall");
  const std::string tracked = git_out(s.root(), "ls-files ed");
  const std::string all_objects = objects();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const std::string path = "ed/" + r.name;
    SCOPED_TRACE(path);
    EXPECT_EQ(all_objects.find(value_of(i)), std::string::npos);
    const bool listed = status.find("?? " + path + "\n") != std::string::npos;
    const auto warned = warnings_of(path);
    switch (r.outcome) {
      case Outcome::Held:
        EXPECT_TRUE(listed) << status;
        EXPECT_EQ(warned, std::vector<std::string>{"[git-batch] " + path +
                                                   " holds an unsealed secret block; it stays "
                                                   "out of history"});
        EXPECT_EQ(read_file(s.root() / path), body_of(i, false));
        break;
      case Outcome::Ignored:
        EXPECT_FALSE(listed) << status;
        EXPECT_TRUE(warned.empty()) << warned[0];
        break;
      case Outcome::Sealed:
        EXPECT_FALSE(listed) << status;
        EXPECT_NE(tracked.find(path + "\n"), std::string::npos) << tracked;
        EXPECT_NE(read_file(s.root() / path).find(":::secret[db]\nenc:v1:"), std::string::npos);
        EXPECT_TRUE(warned.empty()) << warned[0];
        break;
      case Outcome::Unclosed:
        EXPECT_TRUE(listed) << status;
        EXPECT_EQ(warned, std::vector<std::string>{
                              "[git-batch] " + path +
                              " holds a secret block with no closing ::: line; it stays out of "
                              "history until the block is closed"});
        EXPECT_EQ(read_file(s.root() / path), body_of(i, false));
        break;
    }
  }

  // The blocks closed, as the editor saves them next: they go in sealed.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].outcome == Outcome::Unclosed) s.write("ed/" + rows[i].name, body_of(i, true));
  ASSERT_TRUE(commit_after_change(*s.services().git, "closed"));
  ASSERT_TRUE(commit_locked(*s.services().git));
  const std::string later = git_out(s.root(), "ls-files ed");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].outcome != Outcome::Unclosed) continue;
    const std::string path = "ed/" + rows[i].name;
    EXPECT_NE(later.find(path + "\n"), std::string::npos) << later;
    const std::string shown = git_out(s.root(), "show HEAD:" + path);
    EXPECT_NE(shown.find(":::secret[db]\nenc:v1:"), std::string::npos) << shown;
  }
  const std::string final_objects = objects();
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(final_objects.find(value_of(i)), std::string::npos) << rows[i].name;
}

// A block whose closing line is missing leaves its lines in the clear, since no seal covers
// them: every writer of the API refuses it in its own 422 form, with the line of the opener in
// the text it sent, and nothing is written or committed. Closed, the same text is stored sealed.
// A change that keeps the stored body keeps such a body as read; the commit keeps it out.
TEST(PageWrites, ABlockWithNoClosingLineIsRefusedByEveryWriterOfTheApi) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  ApiServer s;
  with_git(s);
  hold_seal_key(*s.services().git, s.services().vault->master_key());
  s.write("notes/open.md", front("p-open", "Open", "notes") +
                               "kept\n:::secret[db]\npassword: Wk3-stored-open-77\n");
  ASSERT_TRUE(commit_locked(*s.services().git));
  git_out(s.root(), "add -A -- . ':!notes/open.md' && git -C '" + s.root().string() +
                        "' -c user.name=t -c user.email=t@t commit -q -m fixture");
  const std::string head = git_out(s.root(), "rev-parse HEAD");
  const std::string auth = "Authorization: Bearer " + s.add_client("me", ClientScope::Secrets);
  const std::string value = "AKIAIOSFODNN7EXAMPLQ";
  const std::string open = "intro\n:::secret[Bank]\naws: " + value + "\n";
  const std::string said = "a secret block opened at line 2 has no closing ::: line";
  auto json = [](nlohmann::ordered_json j) { return core::dump_compact(j); };
  const std::string plain_before = read_file(s.root() / "notes/plain.md");
  const std::string memory_before = read_file(s.root() / "ai/memory/agent/m.md");

  struct Write {
    const char* name;
    std::string method, target, body;
    std::string refusal;
  };
  const std::vector<Write> writes = {
      {"update", "PUT", kPlain, json({{"content", open}}), said},
      {"create", "POST", "/api/pages",
       json({{"title", "Opened"}, {"folder", "opened"}, {"content", open}}), said},
      {"memory upsert", "PUT", "/api/memory/agent", json({{"title", "Mem"}, {"content", open}}),
       said},
      {"memory bulk", "POST", "/api/memory/agent/bulk",
       json({{"memories", {{{"title", "Mem"}, {"content", open}}}}}), "memory 'Mem': " + said},
      {"memory append", "POST", "/api/memory/agent/Mem/append",
       json({{"text", "one\ntwo\n:::secret[k]\npassword: " + value + "\n"}}),
       "a secret block opened at line 3 has no closing ::: line"},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.name);
    CurlReply r =
        s.curl({.method = w.method, .target = w.target, .headers = {auth, kJson}, .body = w.body});
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.body, w.refusal);
  }
  TempHome home;
  const auto cli_env = home.env({{"SORVEL_API_TOKEN", auth.substr(auth.find("Bearer ") + 7)},
                                 {"SORVEL_API_PORT", std::to_string(s.port())}});
  CliRun cli = run_sorvel({"update", "notes/plain.md"}, cli_env, open);
  EXPECT_EQ(cli.status, 1);
  EXPECT_EQ(cli.err, "Error: API error 422 Unprocessable Entity: " + said + "\n");
  EXPECT_EQ(read_file(s.root() / "notes/plain.md"), plain_before);
  EXPECT_EQ(read_file(s.root() / "ai/memory/agent/m.md"), memory_before);
  EXPECT_FALSE(fs::exists(s.root() / "opened"));
  (void)commit_locked(*s.services().git);
  EXPECT_EQ(git_out(s.root(), "rev-parse HEAD"), head);

  // A compaction would move the open block into the archive: the append's refusal, before
  // anything is written.
  s.write("ai/memory/agent/log.md",
          front("p-log", "Log", "ai/memory/agent") +
              "## one\nfirst\n\n## two\nsecond\n:::secret[db]\npassword: Wk3-log-open-5\n");
  const std::string log_before = read_file(s.root() / "ai/memory/agent/log.md");
  CurlReply compact = s.curl({.method = "POST",
                              .target = "/api/memory/agent/Log/compact",
                              .headers = {auth, kJson},
                              .body = R"({"keep_sections":1})"});
  EXPECT_NE(compact.status, 200);
  EXPECT_NE(compact.body.find("Memory 'Log' ends inside an unclosed :::secret block; repair it "
                              "before appending"),
            std::string::npos)
      << compact.body;
  EXPECT_EQ(read_file(s.root() / "ai/memory/agent/log.md"), log_before);
  EXPECT_EQ(std::distance(fs::directory_iterator(s.root() / "ai/memory/agent"),
                          fs::directory_iterator()),
            2);

  // Closed, the same texts are stored with the block sealed.
  const std::string closed = open + ":::\n";
  CliRun stored = run_sorvel({"update", "notes/plain.md"}, cli_env, closed);
  EXPECT_EQ(stored.status, 0) << stored.err;
  CurlReply memory = s.curl({.method = "PUT",
                             .target = "/api/memory/agent",
                             .headers = {auth, kJson},
                             .body = json({{"title", "Mem"}, {"content", closed}})});
  EXPECT_EQ(memory.status, 200) << memory.body;
  for (const char* path : {"notes/plain.md", "ai/memory/agent/m.md"}) {
    const std::string file = read_file(s.root() / path);
    EXPECT_NE(file.find(":::secret[Bank]\nenc:v1:"), std::string::npos) << file;
    EXPECT_EQ(file.find(value), std::string::npos) << file;
  }

  // A tags change keeps the stored body, open block and all; the commit holds the page out.
  const std::string stored_open = read_file(s.root() / "notes/open.md");
  CurlReply tags = s.curl({.method = "PATCH",
                           .target = "/api/pages/notes%2Fopen.md/tags",
                           .headers = {auth, kJson},
                           .body = R"({"tags":["t"]})"});
  EXPECT_EQ(tags.status, 200) << tags.body;
  const std::string tagged = read_file(s.root() / "notes/open.md");
  EXPECT_TRUE(tagged.ends_with("---\nkept\n:::secret[db]\npassword: Wk3-stored-open-77\n")) << tagged;
  EXPECT_NE(tagged, stored_open);
  ASSERT_TRUE(commit_locked(*s.services().git));
  EXPECT_EQ(git_out(s.root(), "ls-files notes/open.md"), "");
  const std::string objects = git_out(s.root(), "cat-file --batch-all-objects --batch");
  EXPECT_EQ(objects.find("Wk3-stored-open-77"), std::string::npos);
  EXPECT_EQ(objects.find("Wk3-log-open-5"), std::string::npos);
  EXPECT_EQ(objects.find(value), std::string::npos);
}

}  // namespace
}  // namespace sorvel::testing
