// Pages that another program wrote into the vault, served by the real `sorvel serve run`: curl
// lists and searches them, the real ssh-add lists their keys through the agent, and git shows
// them committed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "app/pages/secret.h"
#include "app/ssh_keys/test_keys.h"
#include "tests/peer.h"
#include "tests/peer_util.h"
#include "tests/serve_process.h"
#include "tests/wait.h"

namespace sorvel::testing {
namespace {
namespace fs = std::filesystem;

// The fingerprint field of `ssh-keygen -l` for a public key file.
std::string fingerprint_of(const fs::path& pub) {
  std::string line = stdout_of("ssh-keygen -l -f '" + pub.string() + "'");
  auto first = line.find(' ');
  return first == std::string::npos ? line
                                    : line.substr(first + 1, line.find(' ', first + 1) - first - 1);
}

// A page saved with CR LF line ends by another editor, ending its front matter as every page the
// program writes does (with `encrypted: false`), and never committed: it lists, it is found by
// search, both of its keys are in the agent, and it reaches the history soon after the start.
TEST(ServeOutsidePages, ACrLfPageListsSearchesAndGivesTheAgentBothKeys) {
  SORVEL_REQUIRE_PEER(have_program("ssh-keygen") && have_program("ssh-add") &&
                          have_program("curl") && have_program("git") && python_has("sys"),
                      "ssh-keygen, ssh-add, curl, git and python3");
  ServeVault v(true, std::span<const std::uint8_t>(kSshTestMasterKey));
  v.set_policy(kAllowAll);
  v.make_key_file();
  const std::string token = v.new_token();
  auto first = make_ssh_key(v.dir, "id_first", "ed25519");
  auto second = make_ssh_key(v.dir, "id_second", "ecdsa");
  ASSERT_FALSE(first.body.empty() || second.body.empty());
  auto sealed = seal_secret_blocks(
      "Deploy keys of the quokka hosts\n:::secret[first]\nprivate_key: " + first.body +
          "\n:::\n:::secret[second]\nprivate_key: " + second.body + "\n:::\n",
      ssh_test_key());
  ASSERT_TRUE(sealed);
  const fs::path page = v.vault / "servers.md";
  std::ofstream(page, std::ios::binary) << page_text(
      "crlf-page", "Windows servers", *sealed, "tags:\n- ssh-key\nfolder: ''\nencrypted: false\n");
  // The other editor: Python rewriting the file with its platform's CR LF line ends.
  ASSERT_EQ(std::system((std::string(kPython) +
                         " -c 'import sys; p = sys.argv[1]; t = open(p, newline=\"\").read(); "
                         "open(p, \"w\", newline=\"\\r\\n\").write(t)' '" +
                         page.string() + "'")
                            .c_str()),
            0);
  ASSERT_NE(read_text_file(page).find("encrypted: false\r\n---\r\n"), std::string::npos);

  const fs::path data = v.dir / "data";
  auto env = v.env();
  env["XDG_DATA_HOME"] = data.string();
  Served s({"serve", "run", "--vault", v.vault.string(), "--key-file", v.key_file().string(),
            "--port", "0", "--ssh-agent"},
           env);
  const int port = s.port();
  ASSERT_GT(port, 0) << s.err;
  const std::string api =
      "curl -s -H 'Authorization: Bearer " + token + "' http://127.0.0.1:" + std::to_string(port);

  const std::string listed = stdout_of(api + "/api/pages");
  EXPECT_NE(listed.find("\"title\":\"Windows servers\""), std::string::npos) << listed;
  const std::string found = stdout_of(api + "/api/search?q=quokka");
  EXPECT_NE(found.find("\"crlf-page\""), std::string::npos) << found;

  const std::string agent_keys =
      stdout_of("env -i PATH=/usr/bin:/bin HOME='" + v.dir.string() + "' XDG_DATA_HOME='" +
                data.string() + "' sh -c 'eval \"$(" SORVEL_EXE " ssh env)\"; ssh-add -l'");
  for (const auto* key : {&first, &second}) {
    const std::string print = fingerprint_of(key->file.string() + ".pub");
    ASSERT_FALSE(print.empty());
    EXPECT_NE(agent_keys.find(print), std::string::npos) << key->file << "\n" << agent_keys;
  }

  // Nothing recorded the page's arrival; opening the vault finds it on disk and commits it.
  // The polling takes no index lock: a commit that found the index locked would wait 5 s more.
  const bool committed = wait_until(
      [&] { return v.git("--no-optional-locks status --porcelain -- servers.md").empty(); });
  EXPECT_TRUE(committed) << v.git("status --porcelain");
  EXPECT_TRUE(v.git("log -1 --format=%s").starts_with("Update: Untitled "))
      << v.git("log --format=%s");
  EXPECT_EQ(s.stop(), 0) << s.err;
}

// An editor's swap and backup files beside a page hold a password typed into it; the swap file
// was tracked before the vault's .gitignore named such files. The run refreshes the managed
// block, and the commit after the next write through the API lists neither file, and no object
// of the repository holds the password. The files stay on disk for the editor.
TEST(ServeOutsidePages, EditorSwapAndBackupFilesStayOutOfHistory) {
  SORVEL_REQUIRE_PEER(have_program("curl") && have_program("git"), "curl and git");
  ServeVault v;
  v.set_policy(kAllowAll);
  v.make_key_file();
  const std::string token = v.new_token();
  const fs::path ed = v.vault / "ed";
  fs::create_directories(ed);
  std::ofstream(ed / "x.md") << "a page another editor keeps\n";
  std::ofstream(ed / ".x.md.swp") << "an old swap file\n";
  v.git("add ed");
  v.git("-c user.name=t -c user.email=t@e commit -q -m 'tracked before the block named it'");
  ASSERT_EQ(v.git("ls-files ed"), "ed/.x.md.swp\ned/x.md\n");
  const std::string typed = "typed password hunter2-quokka-7731";
  std::ofstream(ed / ".x.md.swp") << "b0VIM swap of x.md\n" << typed << "\n";
  std::ofstream(ed / "x.md~") << typed << "\n";
  // A page whose block the other editor wrote in the clear: it reaches history sealed.
  std::ofstream(ed / "typed.md") << "---\nid: t\ntitle: Typed\ncreated_at: 2025-01-01T00:00:00Z\n"
                                    "updated_at: 2025-01-02T00:00:00Z\nfolder: ed\n---\nnotes\n"
                                    ":::secret[typed]\npassword: zq-typed-in-vim-4412\n:::\n";

  Served s({"serve", "run", "--vault", v.vault.string(), "--key-file", v.key_file().string(),
            "--port", "0"},
           v.env());
  const int port = s.port();
  ASSERT_GT(port, 0) << s.err;
  EXPECT_NE(read_text_file(v.vault / ".gitignore").find("\n*.swp\n"), std::string::npos);
  std::ofstream(v.dir / "page.json") << R"({"title":"After the edit","content":"written through the API"})";
  const std::string code = stdout_of(
      "curl -s -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer " + token +
      "' -H 'Content-Type: application/json' --data-binary @'" + (v.dir / "page.json").string() +
      "' http://127.0.0.1:" + std::to_string(port) + "/api/pages");
  ASSERT_EQ(code, "201");
  const bool committed = wait_until([&] {
    return v.git("--no-optional-locks log --format=%s").find("Update: After the edit") !=
               std::string::npos &&
           v.git("--no-optional-locks status --porcelain").empty();
  });
  ASSERT_TRUE(committed) << v.git("log --format=%s") << s.err;

  EXPECT_EQ(v.git("ls-files ed"), "ed/typed.md\ned/x.md\n");
  const std::string objects = v.git("cat-file --batch-all-objects --batch");
  EXPECT_NE(objects.find("a page another editor keeps"), std::string::npos);  // the reading works
  EXPECT_EQ(objects.find("hunter2-quokka"), std::string::npos);
  EXPECT_EQ(objects.find("zq-typed-in-vim"), std::string::npos);
  const std::string sealed = read_text_file(ed / "typed.md");
  EXPECT_NE(sealed.find(":::secret[typed]\nenc:v1:"), std::string::npos) << sealed;
  EXPECT_TRUE(fs::exists(ed / ".x.md.swp") && fs::exists(ed / "x.md~"));
  EXPECT_EQ(s.stop(), 0) << s.err;
}

}  // namespace
}  // namespace sorvel::testing
