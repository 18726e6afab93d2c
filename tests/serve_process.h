/*
 * Gives tests a throwaway git-backed vault and a real `sorvel serve run` process to talk to. The
 * vault must be complete before the process starts: a test builds a ServeVault, sets a wider
 * policy if it needs one, calls make_key_file and then passes env() and key_file() to Served. With
 * `--port 0` the test cannot know the port beforehand, so port() reads it from the banner on
 * standard error. That text gathers in `err`, which tests also print when an assertion fails.
 */
#pragma once
// A temporary vault for `sorvel serve run` (its key file made by `serve init-key`, a policy that
// allows only the status) and the serve process running in the background.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/key_file.h"
#include "core/util/random.h"
#include "core/util/secret.h"
#include "core/vault/settings_file.h"
#include "tests/cli_process.h"
#include "tests/peer_util.h"
#include "tests/wait.h"

namespace sorvel::testing {

inline constexpr const char* kAllowAll = "[[rule]]\nclient = \"*\"\nactions = [\"*\"]\ntargets = [\"*\"]\n";

// Declare it before the Served that uses it: destruction runs in reverse, so the process is gone
// before its directory is removed.
struct ServeVault {
  std::filesystem::path dir, vault;
  core::SecretBytes key{32};
  // A random master key, or `fixed` when given.
  explicit ServeVault(bool with_check = true, std::span<const std::uint8_t> fixed = {}) {
    std::string t = (std::filesystem::temp_directory_path() / "sorvel-serve-XXXXXX").string();
    dir = ::mkdtemp(t.data());
    vault = dir / "vault";
    std::filesystem::create_directories(vault / ".zuzovidodod");
    // A span of any other length, such as the empty default, falls through to a random key without
    // an error.
    if (fixed.size() == key.size()) {
      std::copy(fixed.begin(), fixed.end(), key.span().begin());
    } else {
      EXPECT_TRUE(core::fill_random(key.span()));
    }
    // make_key_file types this same password, so the two literals must change together.
    EXPECT_TRUE(core::write_key_file("vault pw", std::as_const(key).span(), vault / ".zuzovidodod" / "vault.key"));
    core::VaultConfig c;
    c.vault_id = "vid";
    if (with_check) c.master_key_verify = core::recovery_check_tag(std::as_const(key).span());
    EXPECT_TRUE(core::write_config(vault, c));
    // The empty commit gives the repository a HEAD before any page exists, and the -c options
    // spare it from needing a git identity on the machine.
    std::system(("git -C '" + vault.string() + "' init -q && git -C '" + vault.string() +
                 "' -c user.name=t -c user.email=t@e commit -q --allow-empty -m init")
                    .c_str());
    std::ofstream(vault / ".zuzovidodod" / "policy.toml")
        << "[[rule]]\nclient = \"*\"\nactions = [\"status\"]\ntargets = [\"*\"]\n";
  }
  ~ServeVault() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test program.
    std::filesystem::remove_all(dir, ec);
  }
  std::map<std::string, std::string> env(std::string passphrase = "serve pass") const {
    return {{"HOME", dir.string()}, {"SORVEL_SERVE_PASSPHRASE", passphrase}};
  }
  void set_policy(const std::string& text) const { std::ofstream(vault / ".zuzovidodod" / "policy.toml") << text; }
  // A client registered through the command line; its token.
  std::string new_token(bool secrets = false) const {
    std::vector<std::string> args{"tokens", "create", "script"};
    if (secrets) args.push_back("--secrets");
    auto created = run_sorvel(args, {{"HOME", dir.string()}, {"SORVEL_VAULT_DIR", vault.string()}});
    EXPECT_EQ(created.status, 0) << created.err;
    // Drops the final character, the line end after the printed token.
    return created.out.empty() ? std::string() : created.out.substr(0, created.out.size() - 1);
  }
  std::string git(const std::string& args) const { return stdout_of("git -C '" + vault.string() + "' " + args); }
  std::filesystem::path key_file() const { return dir / "serve.key"; }
  void make_key_file() const {
    auto r = run_sorvel({"serve", "init-key", "--vault", vault.string(), "--out", key_file().string()}, env(),
                        "vault pw\r\n");
    // A failed ASSERT returns from this method only; the calling test goes on.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Wrote " + key_file().string() +
                         " (owner-only). Keep SORVEL_SERVE_PASSPHRASE with it on the server; the vault password stays here.\n");
  }
};

// A serve process running in the background, its standard error collected.
struct Served {
  pid_t pid = -1;
  int err_fd = -1;
  std::string err;
  Served(const std::vector<std::string>& args, std::map<std::string, std::string> env_map) {
    keep_sanitizer_settings(env_map);
    std::vector<std::string> envs;
    for (const auto& [k, v] : env_map) envs.push_back(k + "=" + v);
    envs.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp, argv{const_cast<char*>(SORVEL_EXE)};
    // The pointers go into the strings of `envs`, so they are taken only after its last push_back;
    // a later reallocation would leave them dangling.
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Both pipe ends are close-on-exec, but the copy made as descriptor 2 is not, so the child
    // keeps standard error alone.
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    EXPECT_EQ(::posix_spawn(&pid, SORVEL_EXE, &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    err_fd = p[0];
    ::fcntl(err_fd, F_SETFL, O_NONBLOCK);
  }
  // Relies on the read end being non-blocking: an empty pipe gives -1 and a closed one 0, and
  // either ends the loop.
  void drain() {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err_fd, buf, sizeof buf)) > 0) err.append(buf, static_cast<std::size_t>(n));
  }
  // The port of the banner line, once it is there.
  int port() {
    std::size_t at = std::string::npos;
    wait_until([&] {
      drain();
      at = err.find("on http://127.0.0.1:");
      // Waiting for the closing parenthesis avoids reading half a number: with only "43" of
      // "43121)" arrived, atoi would return 43.
      return at != std::string::npos && err.find(')', at) != std::string::npos;
    });
    if (at == std::string::npos) return 0;
    return std::atoi(err.c_str() + at + std::strlen("on http://127.0.0.1:"));
  }
  int stop() {
    ::kill(pid, SIGTERM);
    int st = 0;
    ::waitpid(pid, &st, 0);
    // Marks the process as reaped, so the destructor neither signals it nor closes err_fd a second
    // time. The drain that follows collects what was written up to the exit.
    pid = -1;
    drain();
    ::close(err_fd);
    // A process ended by a signal gives -1, which no normal exit status (0 to 255) can equal.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // The exit status of a run that ends by itself; -1 when it still runs after the wait (the
  // destructor ends it).
  int exit_status() {
    int st = 0;
    // With WNOHANG, waitpid returns 0 while the process runs and its pid once, when it is reaped.
    if (!wait_until([&] { return ::waitpid(pid, &st, WNOHANG) == pid; })) return -1;
    pid = -1;
    drain();
    ::close(err_fd);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // A test that stopped early leaves no serve process behind.
  ~Served() {
    // The guard matters: kill with a pid of -1 would signal every process the user may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(err_fd);
  }
};

}  // namespace sorvel::testing
