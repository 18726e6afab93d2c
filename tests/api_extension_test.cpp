// The whole browser-login road with a stand-in extension (tests/fakes/browser_extension.mjs, a
// Node script): it pairs in the window the user opened, long-polls, takes the job an agent
// asked for, and reports; the agent reads the job's outcome. A url foreign to the block's site
// queues nothing the extension could receive.

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/local_api/browser_jobs.h"
#include "app/local_api/clients.h"
#include "app/local_api/pairing.h"
#include "app/pages/secret.h"
#include "core/util/json.h"
#include "tests/api_harness.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel::testing {
namespace {

template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

TEST(BrowserExtensionStandIn, PairsTakesTheJobAndReports) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present() && have_program("node"), "curl, jq or node");
  ApiServer s;
  auto key = s.services().vault->master_key();
  auto sealed = seal_secret_blocks(
      ":::secret[Login]\nuser: me\npassword: pw\nurl: https://bank.example\n:::", key->span());
  ASSERT_TRUE(sealed);
  s.write("bank.md",
          "---\nid: bank-id\ntitle: Bank\ncreated_at: 2025-01-01T00:00:00Z\nupdated_at: "
          "2025-01-01T00:00:00Z\n---\n" +
              *sealed + "\n");
  const std::string agent = s.add_client("Agent", ClientScope::Secrets);
  s.services().pairing->open(ClientScope::Secrets);

  const std::string script = std::string(SORVEL_SOURCE_DIR) + "/tests/fakes/browser_extension.mjs";
  const std::string out_file = (s.root() / "extension.out").string();
  FILE* ext =
      ::popen(("node '" + script + "' " + std::to_string(s.port()) + " 1 > '" + out_file + "' 2>&1")
                  .c_str(),
              "r");
  ASSERT_NE(ext, nullptr);
  // Connected once its first long poll has looked at the queue.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(s.services().jobs->mutex);
    return s.services().jobs->last_poll.has_value();
  }));
  const std::string auth = "Authorization: Bearer " + agent;
  auto foreign = s.curl({.method = "POST",
                         .target = "/api/browser/login/bank-id",
                         .headers = {auth, "Content-Type: application/json"},
                         .body = R"({"url":"https://evil.example/login"})"});
  EXPECT_EQ(foreign.status, 400) << foreign.body;
  auto asked = s.curl({.method = "POST",
                       .target = "/api/browser/login/bank-id",
                       .headers = {auth, "Content-Type: application/json"},
                       .body = R"({"url":"https://bank.example/login"})"});
  ASSERT_EQ(asked.status, 200) << asked.body;
  const std::string id = nlohmann::json::parse(asked.body)["job_id"];
  std::string status;
  ASSERT_TRUE(eventually([&] {
    status = s.curl({.target = "/api/browser/login/" + id, .headers = {auth}}).body;
    return status.find("\"done\"") != std::string::npos;
  })) << status;
  EXPECT_EQ(status, R"({"id":")" + id + R"(","state":"done","ok":true,"message":"filled Login"})");
  int rc = ::pclose(ext);
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
  std::string lines = stdout_of("cat '" + out_file + "'");
  EXPECT_NE(lines.find(R"({"event":"paired","status":200,"scope":"secrets")"), std::string::npos)
      << lines;
  EXPECT_NE(
      lines.find(
          R"("url":"https://bank.example/login","label":"Login","fields":["password","url","user"],"requestedBy":"Agent"})"),
      std::string::npos)
      << lines;
  EXPECT_NE(lines.find(R"({"event":"reported","status":204})"), std::string::npos) << lines;
  // One job only: the foreign url never reached the extension. The pairing client is an extension.
  EXPECT_EQ(lines.find("evil.example"), std::string::npos);
  auto reg = load_client_registry(s.root());
  ASSERT_EQ(reg->clients.size(), 2u);
  EXPECT_EQ(reg->clients[1].kind, "extension");
  // A second report for the done job finds no taken job.
  auto again = s.curl({.method = "POST",
                       .target = "/api/browser/jobs/" + id + "/result",
                       .headers = {auth, "Content-Type: application/json"},
                       .body = R"({"ok":false})"});
  EXPECT_EQ(again.status, 403);  // the agent is not the extension
}

}  // namespace
}  // namespace sorvel::testing
