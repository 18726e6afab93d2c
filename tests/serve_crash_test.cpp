// The real `sorvel serve run` killed with SIGKILL right after answering page writes, before its
// batched commit: what it acknowledged is on disk, and the next start commits it to git.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/git/gitignore.h"
#include "app/ssh_keys/test_keys.h"
#include "core/util/encoding.h"
#include "tests/peer.h"
#include "tests/peer_util.h"
#include "tests/serve_process.h"
#include "tests/wait.h"

namespace sorvel::testing {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

struct Reply {
  std::string code;
  std::string body;
};

// One JSON request through curl to `url` (the server and the target); the body goes through a
// file, so no shell quoting touches it.
Reply call(const std::string& token, const fs::path& dir, const std::string& method,
           const std::string& url, const json& body) {
  const fs::path request = dir / "request.json", reply = dir / "reply.json";
  std::ofstream(request, std::ios::binary) << body.dump();
  std::string code =
      stdout_of("curl -s -H 'Authorization: Bearer " + token + "' -X " + method +
                " -H 'Content-Type: application/json' --data-binary @'" + request.string() +
                "' -o '" + reply.string() + "' -w '%{http_code}' '" + url + "'");
  return {code, read_text_file(reply)};
}

// The page file's body: what follows the closing line of its front matter.
std::string body_of(const std::string& file) {
  if (!file.starts_with("---\n")) return "<no front matter>";
  const auto end = file.find("\n---\n", 3);
  return end == std::string::npos ? "<front matter not closed>" : file.substr(end + 5);
}

// Pages made and one of them replaced, every write answered, then the process killed before the
// quiet period ends: each acknowledged page is on disk whole, and opening the vault again finds
// the work tree ahead of HEAD and commits it under the default message.
TEST(ServeCrash, AcknowledgedSavesSurviveKill9AndReachGitAfterTheNextStart) {
  SORVEL_REQUIRE_PEER(have_program("curl") && have_program("git"), "curl and git");
  ServeVault v;
  v.set_policy(kAllowAll);
  v.make_key_file();
  const std::string token = v.new_token();
  // The vault's own .gitignore keeps its internals out, as in every vault the program makes; with
  // the set-up in HEAD, what the work tree holds beyond it after the kill is the served writes.
  ASSERT_TRUE(ensure_gitignore_block(v.vault));
  ASSERT_EQ(std::system(("git -C '" + v.vault.string() + "' add -A && git -C '" + v.vault.string() +
                         "' -c user.name=t -c user.email=t@e commit -q -m setup")
                            .c_str()),
            0);
  const std::vector<std::string> args{"serve",          "run",        "--vault",
                                      v.vault.string(), "--key-file", v.key_file().string(),
                                      "--port",         "0"};

  std::string large;
  for (int i = 0; large.size() < 256 * 1024; ++i)
    large += "Line " + std::to_string(i) + " of the ledger\n";
  large += "The end of the ledger";
  struct Written {
    std::string title, path, content;
  };
  std::vector<Written> written{{"Shopping list", "", "- eggs\n- flour"},
                               {"Trip to Lisboa", "", "Übernachtung: três noites — 🚋\n\nDay one"},
                               {"Ledger", "", large}};
  {
    Served s(args, v.env());
    const int port = s.port();
    ASSERT_GT(port, 0) << s.err;
    const std::string api = "http://127.0.0.1:" + std::to_string(port);
    for (auto& w : written) {
      Reply r = call(token, v.dir, "POST", api + "/api/pages",
                     {{"title", w.title}, {"content", w.content}});
      ASSERT_EQ(r.code, "201") << r.body;
      const json page = json::parse(r.body);
      w.path = page["path"];
      ASSERT_EQ(page["content"], w.content);
    }
    // The first page replaced: its new body is what was acknowledged.
    written[0].content = "- eggs\n- flour\n- a whole lot more, now that the list was edited";
    Reply r = call(token, v.dir, "PUT",
                   api + "/api/pages/" + core::percent_encode_component(written[0].path),
                   {{"content", written[0].content}});
    ASSERT_EQ(r.code, "200") << r.body;
    ASSERT_EQ(json::parse(r.body)["content"], written[0].content);

    ::kill(s.pid, SIGKILL);
    int st = 0;
    ::waitpid(s.pid, &st, 0);
    s.pid = -1;
    s.drain();
    ::close(s.err_fd);
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
  }

  // Killed before the batch was committed: the pages are in the work tree only.
  ASSERT_NE(v.git("--no-optional-locks status --porcelain"), "") << v.git("log --format=%s");
  for (const auto& w : written) {
    SCOPED_TRACE(w.path);
    ASSERT_FALSE(w.path.empty());
    const std::string body = body_of(read_text_file(v.vault / w.path));
    EXPECT_TRUE(body == w.content)
        << body.size() << " bytes on disk, " << w.content.size() << " acknowledged:\n"
        << body.substr(0, 200);
  }
  const std::string fsck =
      stdout_of("git -C '" + v.vault.string() + "' fsck --no-progress 2>&1; echo rc=$?");
  EXPECT_TRUE(fsck.ends_with("rc=0\n")) << fsck;

  Served s(args, v.env());
  const int port = s.port();
  ASSERT_GT(port, 0) << s.err;
  const bool committed =
      wait_until([&] { return v.git("--no-optional-locks status --porcelain").empty(); });
  EXPECT_TRUE(committed) << v.git("status --porcelain") << s.err;
  EXPECT_TRUE(v.git("log -1 --format=%s").starts_with("Update: Untitled "))
      << v.git("log --format=%s");
  const std::string tracked = v.git("ls-tree -r --name-only HEAD");
  const std::string listed = stdout_of("curl -s -H 'Authorization: Bearer " + token +
                                       "' http://127.0.0.1:" + std::to_string(port) + "/api/pages");
  for (const auto& w : written) {
    SCOPED_TRACE(w.path);
    EXPECT_NE(tracked.find(w.path + "\n"), std::string::npos) << tracked;
    const std::string body = body_of(v.git("show 'HEAD:" + w.path + "'"));
    EXPECT_TRUE(body == w.content)
        << body.size() << " bytes in HEAD, " << w.content.size() << " acknowledged:\n"
        << body.substr(0, 200);
    EXPECT_NE(listed.find("\"path\":" + json(w.path).dump()), std::string::npos)
        << listed.substr(0, 2000);
    EXPECT_NE(listed.find("\"title\":" + json(w.title).dump()), std::string::npos)
        << listed.substr(0, 2000);
  }
  EXPECT_EQ(s.stop(), 0) << s.err;
}

}  // namespace
}  // namespace sorvel::testing
