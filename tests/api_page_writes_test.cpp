// Page writes over the real local API: every rule judged on the text the write replaces, every
// block sealed whoever writes, bodies stored as sent, and content that no page may hold
// refused.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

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

}  // namespace
}  // namespace sorvel::testing
