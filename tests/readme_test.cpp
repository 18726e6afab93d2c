// The README's walk through the terminal, as a newcomer would follow it: every `sh` block of
// its section "Using Sorvel from a terminal", in order, run by bash against a vault made the
// way the window makes one, with the real binary on PATH and the real peers (ssh-keygen,
// ssh-add, jq). A README that no longer matches the program fails here.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/vault/test_env.h"
#include "app/vault/vault_lock.h"
#include "core/vault/settings_file.h"
#include "tests/cli_process.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kSection = "## Using Sorvel from a terminal";

// The `sh` blocks of the section, in order, joined.
std::string section_script(const std::string& readme) {
  const auto start = readme.find(std::string(kSection) + "\n");
  if (start == std::string::npos) return {};
  const auto end = readme.find("\n## ", start + kSection.size());
  std::istringstream lines(readme.substr(start, end == std::string::npos ? std::string::npos : end - start));
  std::string script, line;
  bool in_sh = false, in_other = false;
  while (std::getline(lines, line)) {
    if (in_sh || in_other) {
      if (line == "```") {
        in_sh = in_other = false;
      } else if (in_sh) {
        script += line + "\n";
      }
    } else if (line == "```sh") {
      in_sh = true;
    } else if (line.starts_with("```")) {
      in_other = true;
    }
  }
  return script;
}

// A port nothing listens on now, for the vault's local API.
int unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

TEST(Readme, TheTerminalWalkThroughRunsAsWritten) {
  SORVEL_REQUIRE_PEER(have_program("ssh-keygen") && have_program("ssh-add") && have_program("jq") &&
                          have_program("timeout"),
                      "ssh-keygen, ssh-add, jq and timeout");
  std::ifstream in(fs::path(SORVEL_SOURCE_DIR) / "README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string walk = section_script(readme);
  ASSERT_NE(walk.find("sorvel serve run"), std::string::npos) << "no sh blocks under " << kSection;

  TempVault scratch;
  const fs::path home = scratch.root() / "home";
  fs::create_directories(home);
  const std::string password = "a master password of my own";
  {
    // The vault as the window creates it, then closed as at the window's end.
    VaultEnv app;
    auto made = create_vault(app.v, app.s, pw(password), (home / "Sorvel").string());
    ASSERT_TRUE(made) << made.error().message();
    lock_vault(app.v);
  }
  // The window's settings would give the port; a free one keeps parallel runs apart.
  const int port = unused_port();
  ASSERT_GT(port, 0);
  core::VaultConfig config = core::read_config(home / "Sorvel");
  config.local_api_port = static_cast<std::uint16_t>(port);
  ASSERT_TRUE(core::write_config(home / "Sorvel", config));

  // Whatever stops the walk, serve does not outlive it.
  const fs::path script = scratch.root() / "walk.sh";
  std::ofstream(script) << "set -euo pipefail\ntrap 'kill $(jobs -p) 2>/dev/null || true' EXIT\ncd \"$HOME\"\n"
                        << walk;
  const std::string bin = fs::path(SORVEL_EXE).parent_path().string();
  auto r = run_sorvel({"600", "bash", script.string()},
                      {{"HOME", home.string()}, {"PATH", bin + ":/usr/bin:/bin"},
                       {"SORVEL_API_PORT", std::to_string(port)}},
                      password + "\n", "/usr/bin/timeout");
  ASSERT_EQ(r.status, 0) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;

  // What the walk says it does, it did.
  EXPECT_NE(r.out.find("\"mode\": \"headless\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Ship the release on Monday."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the program got a password of 21 characters\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("user = app\n"), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n[0-9]{6}\n[0-9]{6}\n[0-9]{6}\n"))) << r.out;
  EXPECT_NE(r.out.find("app accepts it"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" deploy (ssh-keys) (ED25519)\n"), std::string::npos) << r.out;  // ssh-add -l
  EXPECT_NE(r.out.find("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("correct-horse-battery"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(home / "note.txt.sig"));
  EXPECT_FALSE(fs::exists(home / "deploy_key"));
  EXPECT_NE(r.err.find("sorvel serve: SSH agent on "), std::string::npos) << r.err;

  // A passphrase that does not fit the key file: serve ends at once, and so does the walk, with
  // serve's error, instead of waiting for it for ever.
  const std::string init_key = "sorvel serve init-key --out ~/.sorvel-serve.key\n";
  std::string broken = walk;
  ASSERT_NE(broken.find(init_key), std::string::npos) << walk;
  broken.insert(broken.find(init_key) + init_key.size(), "export SORVEL_SERVE_PASSPHRASE='not the one'\n");
  std::ofstream(script) << "set -euo pipefail\ntrap 'kill $(jobs -p) 2>/dev/null || true' EXIT\ncd \"$HOME\"\n"
                        << broken;
  auto failed = run_sorvel({"600", "bash", script.string()},
                           {{"HOME", home.string()}, {"PATH", bin + ":/usr/bin:/bin"},
                            {"SORVEL_API_PORT", std::to_string(port)}},
                           password + "\n", "/usr/bin/timeout");
  EXPECT_NE(failed.status, 0) << failed.err;
  EXPECT_NE(failed.status, 124) << "the walk waited for serve until the time-out:\n" << failed.err;
  const std::size_t why = failed.err.find("Error: cannot unlock ");
  EXPECT_NE(why, std::string::npos) << failed.err;
  EXPECT_GT(failed.err.find("serve ended: see its error above\n"), why) << failed.err;
  EXPECT_NE(failed.err.find("serve ended: see its error above\n"), std::string::npos) << failed.err;
}

}  // namespace
}  // namespace sorvel::testing
