// `sorvel serve` on a machine without a desktop: a temporary vault, a key file made by
// `serve init-key`, the real binary serving until SIGTERM, and curl and git as the peers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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
  // The passphrase is gone from the environment the kernel shows of the running process.
  std::ifstream environ_file("/proc/" + std::to_string(s.pid) + "/environ", std::ios::binary);
  const std::string environ_block((std::istreambuf_iterator<char>(environ_file)), std::istreambuf_iterator<char>());
  EXPECT_NE(environ_block.find("HOME="), std::string::npos);
  EXPECT_EQ(environ_block.find("serve pass"), std::string::npos);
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

// A key file made again over the earlier one says so: the next start needs the new passphrase.
TEST(CliServe, InitKeyOverAnEarlierKeyFileSaysSo) {
  ServeVault v;
  v.make_key_file();
  const std::string out = v.key_file().string();
  auto again = run_sorvel({"serve", "init-key", "--vault", v.vault.string(), "--out", out}, v.env("the new one"),
                          "vault pw\n");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "Replaced the earlier key file " + out + "; the next `serve run` needs this passphrase.\n"
                       "Wrote " + out + " (owner-only). Keep SORVEL_SERVE_PASSPHRASE with it on the server; the "
                       "vault password stays here.\n");
  auto old = run_sorvel({"serve", "run", "--vault", v.vault.string(), "--key-file", out, "--port", "0"}, v.env());
  EXPECT_EQ(old.err, "Error: cannot unlock " + out + " with SORVEL_SERVE_PASSPHRASE\n");
}

// A vault folder that is not there, and one the process may not change (a read-only mount in
// a mount namespace of its own): each says what is wrong, not that the vault is missing.
TEST(CliServe, AVaultThatCannotBeOpenedSaysWhy) {
  ServeVault v;
  v.make_key_file();
  const std::string missing = (v.dir / "missing").string();
  auto gone = run_sorvel({"serve", "run", "--vault", missing, "--key-file", v.key_file().string()}, v.env());
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "Error: vault not found at " + missing + "\n");

  SORVEL_REQUIRE_PEER(std::system("unshare -m true 2>/dev/null") == 0, "unshare -m (mount namespaces)");
  auto read_only = [&](const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> sh{"-m", "sh", "-c",
                                "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" \"$1\" && "
                                "shift 2 && exec " SORVEL_EXE " \"$@\"",
                                "sh", v.vault.string(), "--"};
    sh.insert(sh.end(), args.begin(), args.end());
    return run_sorvel(sh, v.env(), input, "/usr/bin/unshare");
  };
  auto served = read_only({"serve", "run", "--vault", v.vault.string(), "--key-file", v.key_file().string(),
                           "--port", "0"}, "");
  EXPECT_EQ(served.status, 1);
  EXPECT_EQ(served.err, "Error: I/O error: Read-only file system\n");
  auto keyed = read_only({"serve", "init-key", "--vault", v.vault.string(), "--out", (v.dir / "x.key").string()},
                         "vault pw\n");
  EXPECT_EQ(keyed.status, 1);
  EXPECT_EQ(keyed.err, "Error: I/O error: Read-only file system\n");
  EXPECT_FALSE(fs::exists(v.dir / "x.key"));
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

// `serve init-key` with a pseudo-terminal as its standard input and output, and its standard
// error on a pipe.
class InitKeyOnTerminal {
 public:
  InitKeyOnTerminal(const ServeVault& v, const std::string& out) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    int err[2];
    if (terminal_ < 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    err_ = err[0];
    std::vector<std::string> envs;
    for (const auto& [k, val] : v.env()) envs.push_back(k + "=" + val);
    envs.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{SORVEL_EXE, "serve", "init-key", "--vault", v.vault.string(), "--out", out};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, terminal_, 0);
    posix_spawn_file_actions_adddup2(&fa, terminal_, 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (::posix_spawn(&pid_, SORVEL_EXE, &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(err[1]);
  }
  ~InitKeyOnTerminal() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {err_, terminal_, master_})
      if (fd >= 0) ::close(fd);
  }
  bool started() const { return pid_ > 0; }
  bool echo_on() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(terminal_, &t), 0);
    return (t.c_lflag & ECHO) != 0;
  }
  void type(const std::string& text) const {
    ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void signal(int number) const { ::kill(pid_, number); }
  // The wait status once the child ended.
  int wait() {
    int st = 0;
    EXPECT_EQ(::waitpid(pid_, &st, 0), pid_);
    ended_ = true;
    return st;
  }
  std::string standard_error() const { return read_all(err_); }
  // What the terminal showed.
  std::string shown() const {
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    return read_all(master_);
  }

 private:
  static std::string read_all(int fd) {
    std::string said;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) said.append(buf, static_cast<std::size_t>(n));
    return said;
  }
  int master_ = -1, terminal_ = -1, err_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
};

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
    InitKeyOnTerminal t(v, (v.dir / "typed.key").string());
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.echo_on());
    // The terminal echoes what arrives while echo is on, so the line goes in only once it is off.
    ASSERT_TRUE(wait_until([&] { return !t.echo_on(); })) << "echo never went off";
    t.type(c.typed + "\n");
    const int st = t.wait();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.status);
    const std::string said = t.standard_error();
    EXPECT_TRUE(said.starts_with(c.err_start)) << said;
    EXPECT_TRUE(t.echo_on()) << "echo was not restored";
    EXPECT_EQ(t.shown().find(c.typed), std::string::npos);
  }
}

// Ctrl-C (or a hang-up, a kill, a quit) while the password is read: the terminal gets its echo
// back, and the process still ends by that signal, as a shell expects (130 for SIGINT).
TEST(CliServe, ASignalWhileThePasswordIsReadGivesEchoBack) {
  // SIGQUIT's default ends with a core file: none is wanted from this test.
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit no_core{0, core.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(number));
    ServeVault v;
    const fs::path out = v.dir / "never.key";
    InitKeyOnTerminal t(v, out.string());
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(wait_until([&] { return !t.echo_on(); }, std::chrono::seconds(10))) << "echo never went off";
    t.signal(number);
    const int st = t.wait();
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), number);
    EXPECT_TRUE(t.echo_on()) << "echo was not restored";
    EXPECT_FALSE(fs::exists(out));
  }
  ::setrlimit(RLIMIT_CORE, &core);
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
  v.set_policy(kAllowAll);
  v.make_key_file();
  const std::string token = v.new_token(true);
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
  auto list_keys_by = [&](const std::string& flag) {
    return "env -i PATH=/usr/bin:/bin HOME='" + v.dir.string() + "' XDG_DATA_HOME='" + data.string() +
           "' sh -c 'eval \"$(" SORVEL_EXE " ssh env)\"; ssh-add " + flag + "'";
  };
  const std::string list_keys = list_keys_by("-L");
  std::string listed = stdout_of(list_keys);
  EXPECT_TRUE(listed.starts_with(key.public_line + " ")) << listed;

  // A key file whose .pub is in another encoding (a Latin-1 comment) is stored with the public
  // line made from the key itself, and the agent offers it.
  auto latin1 = make_ssh_key(v.dir, "id_latin1", "ed25519");
  std::ofstream(v.dir / "id_latin1.pub") << latin1.public_line << " caf\xe9\n";
  const std::map<std::string, std::string> cli_env = {
      {"HOME", v.dir.string()}, {"SORVEL_API_TOKEN", token}, {"SORVEL_API_PORT", std::to_string(s.port())}};
  auto added = run_sorvel({"ssh", "add", (v.dir / "id_latin1").string()}, cli_env);
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(added.out.starts_with("Stored 'id_latin1' on ai/")) << added.out;
  EXPECT_NE(stdout_of(list_keys).find(latin1.public_line + " id_latin1 (ssh-keys)\n"), std::string::npos);

  // The same label again replaces the key on that page, and the line says which key went.
  auto fingerprint = [&](const GeneratedSshKey& k) {
    const fs::path line = v.dir / "line.pub";
    std::ofstream(line) << k.public_line << "\n";
    const std::string printed = stdout_of("ssh-keygen -lf '" + line.string() + "'");  // "256 SHA256:… comment"
    const std::size_t from = printed.find(' ') + 1;
    return printed.substr(from, printed.find(' ', from) - from);
  };
  const std::string stored = "Stored 'id_latin1' on ";
  const std::string page = added.out.substr(stored.size(), added.out.find(" (tagged") - stored.size());
  auto other = make_ssh_key(v.dir, "id_other", "ed25519");
  auto replaced = run_sorvel({"ssh", "add", (v.dir / "id_other").string(), "--label", "id_latin1"}, cli_env);
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(replaced.out, "Replaced 'id_latin1' (was " + fingerprint(latin1) + ") on " + page +
                              " (tagged ssh-key); the agent offers the new key now.\n");
  const std::string offered = stdout_of(list_keys_by("-l"));
  EXPECT_NE(offered.find(fingerprint(other) + " id_latin1 (ssh-keys)"), std::string::npos) << offered;
  EXPECT_EQ(offered.find(fingerprint(latin1)), std::string::npos) << offered;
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
