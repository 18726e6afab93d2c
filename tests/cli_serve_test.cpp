// `sorvel serve` on a machine without a desktop: a temporary vault, a key file made by
// `serve init-key`, the real binary serving until SIGTERM, and curl and git as the peers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <span>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "app/pages/secret.h"
#include "app/ssh_keys/test_keys.h"
#include "core/crypto/key_file.h"
#include "core/util/random.h"
#include "core/util/secret.h"
#include "core/vault/settings_file.h"
#include "tests/cli_process.h"
#include "tests/serve_process.h"
#include "tests/peer_util.h"
#include "tests/wait.h"

extern char** environ;

namespace sorvel::testing {
namespace {
namespace fs = std::filesystem;

TEST(CliServe, ServesByPolicyUntilSigterm) {
  ServeVault v;
  v.make_key_file();
  EXPECT_EQ(fs::status(v.key_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The served vault needs a client to ask: one registered through the command line.
  auto created = run_sorvel({"tokens", "create", "script"}, {{"HOME", v.dir.string()}, {"SORVEL_VAULT_DIR", v.vault.string()}});
  ASSERT_EQ(created.status, 0) << created.err;
  std::string token = created.out.substr(0, created.out.size() - 1);

  Served s({"serve", "run", "--vault", v.vault.string(), "--key-file", v.key_file().string(), "--port", "0"}, v.env());
  int port = s.port();
  ASSERT_GT(port, 0) << s.err;
  EXPECT_NE(s.err.find("sorvel serve: vault " + v.vault.string() + " on http://127.0.0.1:" + std::to_string(port) +
                       " (policy " + (v.vault / ".zuzovidodod" / "policy.toml").string() + "), Ctrl-C to stop\n"),
            std::string::npos)
      << s.err;
  std::string base = "curl -s -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer " + token + "' http://127.0.0.1:" +
                     std::to_string(port);
  EXPECT_EQ(stdout_of(base + "/api/status"), "200");
  EXPECT_EQ(stdout_of(base + "/api/browser/login/job-1"), "403");  // the policy allows only the status
  auto status = run_sorvel({"status"}, {{"HOME", v.dir.string()}, {"SORVEL_API_TOKEN", token},
                                        {"SORVEL_API_PORT", std::to_string(port)}});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("\"mode\": \"headless\""), std::string::npos) << status.out;
  EXPECT_EQ(s.stop(), 0) << s.err;
}

// The desktop's libraries and the window module that needs them: a command-line run maps none.
constexpr std::array<std::string_view, 11> kDesktopLibraries = {
    "libgtk-3.so",  "libgdk-3.so", "libwebkit2gtk-", "libjavascriptcoregtk-", "libsoup-3", "libvips",
    "libX11.so",    "libcairo.so", "libpango-",      "libwayland-",            "sorvel-window"};

// The desktop libraries named in `text`, one per line.
std::string desktop_libraries_in(const std::string& text) {
  std::string found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    for (std::string_view lib : kDesktopLibraries)
      if (line.find(lib) != std::string::npos) found += line + "\n";
  return found;
}

TEST(CliServe, ACommandLineRunMapsNoDesktopLibrary) {
  // A held run: serve mode, read through /proc while it serves.
  ServeVault v;
  v.make_key_file();
  Served s({"serve", "run", "--vault", v.vault.string(), "--key-file", v.key_file().string(), "--port", "0"}, v.env());
  ASSERT_GT(s.port(), 0) << s.err;
  std::ifstream maps_file("/proc/" + std::to_string(s.pid) + "/maps");
  std::string maps((std::istreambuf_iterator<char>(maps_file)), std::istreambuf_iterator<char>());
  EXPECT_NE(maps.find("libgit2"), std::string::npos) << maps;  // the reading sees libraries
  EXPECT_EQ(desktop_libraries_in(maps), "");
  EXPECT_EQ(s.stop(), 0) << s.err;

  // A short run, through the loader's own account of every library it opens.
  auto version = run_sorvel({"--version"}, {{"HOME", v.dir.string()}, {"LD_DEBUG", "files"}});
  EXPECT_EQ(version.status, 0) << version.err;
  // The quick start answers it: the loader's account names the C library, not the full program's.
  EXPECT_NE(version.err.find("file=libc.so"), std::string::npos) << version.err;
  EXPECT_EQ(desktop_libraries_in(version.err), "");
}

TEST(CliServe, StartFailuresInOrder) {
  ServeVault v;
  v.make_key_file();
  auto serve = [&](std::vector<std::string> extra, std::map<std::string, std::string> env) {
    std::vector<std::string> args{"serve", "run", "--vault", v.vault.string(), "--key-file", v.key_file().string(),
                                  "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_sorvel(args, env);
  };
  std::string missing_policy = (v.dir / "none.toml").string();
  // The policy comes first: no passphrase is even looked at.
  auto r = serve({"--policy", missing_policy}, {{"HOME", v.dir.string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: cannot read policy " + missing_policy + ": No such file or directory\n");
  std::ofstream(v.dir / "bad.toml") << "[[rule]]\nclient = \"\"\nactions = [\"*\"]\ntargets = [\"*\"]\n";
  EXPECT_EQ(serve({"--policy", (v.dir / "bad.toml").string()}, v.env()).err,
            "Error: policy rule 1 has an empty client\n");
  EXPECT_EQ(serve({}, {{"HOME", v.dir.string()}}).err,
            "Error: SORVEL_SERVE_PASSPHRASE is not set; it holds the key file's passphrase\n");
  EXPECT_EQ(serve({}, v.env("   ")).err, "Error: SORVEL_SERVE_PASSPHRASE is empty\n");
  EXPECT_EQ(serve({}, v.env("wrong")).err,
            "Error: cannot unlock " + v.key_file().string() + " with SORVEL_SERVE_PASSPHRASE\n");

  auto wrong_pw = run_sorvel({"serve", "init-key", "--vault", v.vault.string(), "--out", (v.dir / "x.key").string()},
                             v.env(), "nope\n");
  EXPECT_EQ(wrong_pw.err, "Error: wrong vault password\n");
  EXPECT_FALSE(fs::exists(v.dir / "x.key"));
  auto empty_pw = run_sorvel({"serve", "init-key", "--vault", v.vault.string(), "--out", (v.dir / "x.key").string()},
                             v.env(), "\r\n");
  EXPECT_EQ(empty_pw.err, "Error: empty vault password\n");
}

TEST(CliServe, AnotherVaultsKeyFileIsRefused) {
  for (bool with_check : {true, false}) {
    ServeVault ours(with_check), theirs;
    theirs.make_key_file();
    if (!with_check) {
      // A sealed value of our vault that only our key opens.
      fs::create_directories(ours.vault / "notes");
      auto sealed = encrypt_enc_v1("secret", std::as_const(ours.key).span());
      ASSERT_TRUE(sealed);
      std::ofstream(ours.vault / "notes" / "s.md") << "# S\n\n" << *sealed << "\n";
    }
    auto r = run_sorvel({"serve", "run", "--vault", ours.vault.string(), "--key-file", theirs.key_file().string(),
                         "--port", "0"},
                        ours.env());
    EXPECT_EQ(r.status, 1) << with_check;
    EXPECT_EQ(r.err, "Error: " + theirs.key_file().string() + " does not unlock the vault at " + ours.vault.string() + "\n");
  }
}

TEST(CliServe, FinalCommitAfterSigterm) {
  ServeVault v;
  v.set_policy(kAllowAll);
  v.make_key_file();
  std::string token = v.new_token();
  Served s({"serve", "run", "--vault", v.vault.string(), "--key-file", v.key_file().string(), "--port", "0"}, v.env());
  int port = s.port();
  ASSERT_GT(port, 0) << s.err;
  // The batch waits for 5 quiet seconds before it commits; the stop right after the write
  // leaves the commit to serve mode's own last step.
  auto made = run_sorvel({"create", "Final words", "--content", "kept by the last commit"},
                         {{"HOME", v.dir.string()}, {"SORVEL_API_TOKEN", token}, {"SORVEL_API_PORT", std::to_string(port)}});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(s.stop(), 0) << s.err;
  const std::string last = v.git("log -1 --format=%s");
  EXPECT_TRUE(last.starts_with("Update: Final words ")) << last;
  EXPECT_EQ(v.git("status --porcelain -- general"), "");
  EXPECT_NE(v.git("show --stat --format= HEAD").find("general/"), std::string::npos);
}

// The vault password typed at a terminal: echo is off while the line is read and back on after,
// when the password opens the key and when it does not.
TEST(CliServe, ATypedVaultPasswordIsNotEchoed) {
  struct Case {
    std::string typed;
    int status;
    std::string err_start;
  };
  for (const Case& c : {Case{"vault pw", 0, "Wrote "}, Case{"not the password", 1, "Error: wrong vault password"}}) {
    SCOPED_TRACE(c.typed);
    ServeVault v;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    auto echo_on = [&] {
      termios t{};
      EXPECT_EQ(::tcgetattr(terminal, &t), 0);
      return (t.c_lflag & ECHO) != 0;
    };
    ASSERT_TRUE(echo_on());
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> envs;
    for (const auto& [k, val] : v.env()) envs.push_back(k + "=" + val);
    envs.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = (v.dir / "typed.key").string();
    std::vector<std::string> args{SORVEL_EXE, "serve", "init-key", "--vault", v.vault.string(), "--out", out};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, terminal, 0);
    posix_spawn_file_actions_adddup2(&fa, terminal, 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, SORVEL_EXE, &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(err[1]);
    // The terminal echoes what arrives while echo is on, so the line goes in only once it is off.
    ASSERT_TRUE(wait_until([&] { return !echo_on(); })) << "echo never went off";
    const std::string line = c.typed + "\n";
    ASSERT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.status);
    std::string said;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<std::size_t>(n));
    EXPECT_TRUE(said.starts_with(c.err_start)) << said;
    EXPECT_TRUE(echo_on()) << "echo was not restored";
    std::string shown;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    while ((n = ::read(master, buf, sizeof buf)) > 0) shown.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(shown.find(c.typed), std::string::npos) << shown;
    ::close(err[0]);
    ::close(terminal);
    ::close(master);
  }
}

// A final commit that fails (the index held by another git) ends serve mode with status 1 and
// says why on standard error; the page stays written.
TEST(CliServe, AFailedFinalCommitEndsWithStatusOne) {
  ServeVault v;
  v.set_policy(kAllowAll);
  v.make_key_file();
  std::string token = v.new_token();
  Served s({"serve", "run", "--vault", v.vault.string(), "--key-file", v.key_file().string(), "--port", "0"}, v.env());
  int port = s.port();
  ASSERT_GT(port, 0) << s.err;
  auto made = run_sorvel({"create", "Unsaved words", "--content", "left for the next commit"},
                         {{"HOME", v.dir.string()}, {"SORVEL_API_TOKEN", token}, {"SORVEL_API_PORT", std::to_string(port)}});
  EXPECT_EQ(made.status, 0) << made.err;
  std::ofstream(v.vault / ".git" / "index.lock") << "";
  EXPECT_EQ(s.stop(), 1) << s.err;
  EXPECT_NE(s.err.find("[serve] final commit failed: "), std::string::npos) << s.err;
  EXPECT_NE(s.err.find("Error: final commit failed: "), std::string::npos) << s.err;
  EXPECT_EQ(v.git("log -1 --format=%s"), "init\n");
  fs::remove(v.vault / ".git" / "index.lock");
  EXPECT_NE(v.git("status --porcelain -- general").find("general/"), std::string::npos);
}

TEST(CliServe, SshAgentBesideTheApi) {
  SORVEL_REQUIRE_PEER(have_program("ssh-keygen") && have_program("ssh-add"), "ssh-keygen and ssh-add");
  ServeVault v(true, std::span<const std::uint8_t>(kSshTestMasterKey));
  v.make_key_file();
  auto key = make_ssh_key(v.dir, "id_deploy", "ed25519");
  ASSERT_FALSE(key.body.empty());
  std::ofstream(v.vault / "keys.md") << ssh_key_page("Servers", {{"deploy", "private_key: " + key.body + "\n"}});
  const fs::path data = v.dir / "data";
  const fs::path sock = data / "net.sorvel.vault" / "ssh-agent.sock";

  // Nothing runs yet: `ssh env` only tells where the agent listens.
  auto printed = run_sorvel({"ssh", "env"}, {{"HOME", v.dir.string()}, {"XDG_DATA_HOME", data.string()}});
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, "export SSH_AUTH_SOCK=\"" + sock.string() + "\"\n");
  EXPECT_EQ(printed.err, "");

  auto env = v.env();
  env["XDG_DATA_HOME"] = data.string();
  Served s({"serve", "run", "--vault", v.vault.string(), "--key-file", v.key_file().string(), "--port", "0",
            "--ssh-agent"},
           env);
  ASSERT_GT(s.port(), 0) << s.err;
  auto agent_line = s.err.find("sorvel serve: SSH agent on " + sock.string() + "\n");
  EXPECT_NE(agent_line, std::string::npos) << s.err;
  EXPECT_LT(agent_line, s.err.find("sorvel serve: vault ")) << s.err;
  std::string listed = stdout_of("env -i PATH=/usr/bin:/bin HOME='" + v.dir.string() + "' XDG_DATA_HOME='" +
                                 data.string() + "' sh -c 'eval \"$(" SORVEL_EXE " ssh env)\"; ssh-add -L'");
  EXPECT_TRUE(listed.starts_with(key.public_line + " ")) << listed;
  EXPECT_EQ(s.stop(), 0) << s.err;
  EXPECT_FALSE(fs::exists(sock));
}

TEST(CliServe, AnAgentThatCannotListenLeavesTheApiServing) {
  ServeVault v;
  v.make_key_file();
  std::ofstream(v.dir / "data") << "a file where the data folder would be";
  auto env = v.env();
  env["XDG_DATA_HOME"] = (v.dir / "data").string();
  Served s({"serve", "run", "--vault", v.vault.string(), "--key-file", v.key_file().string(), "--port", "0",
            "--ssh-agent"},
           env);
  int port = s.port();
  ASSERT_GT(port, 0) << s.err;
  EXPECT_TRUE(wait_until([&] {
    s.drain();
    return s.err.find("[ssh-agent] stopped: ") != std::string::npos;
  })) << s.err;
  EXPECT_EQ(stdout_of("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) + "/api/status"),
            "401");
  EXPECT_EQ(s.stop(), 0) << s.err;
}

}  // namespace
}  // namespace sorvel::testing
