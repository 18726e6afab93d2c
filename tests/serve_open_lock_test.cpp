// One Sorvel process at a time opens a vault: a second `sorvel serve run` on it, and a desktop
// unlock beside a run (or a run beside an unlock), are refused naming the holder, which goes on
// serving; a holder killed with SIGKILL leaves the vault free.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/vault/test_env.h"
#include "app/vault/vault_lock.h"
#include "tests/peer.h"
#include "tests/serve_process.h"

namespace sorvel::testing {
namespace {

std::string refusal(const ServeVault& v, pid_t pid) {
  return "the vault " + v.vault.string() + " is open in another Sorvel process (pid " +
         std::to_string(pid) + ")";
}

std::vector<std::string> serve_args(const ServeVault& v) {
  return {"serve", "run", "--vault", v.vault.string(), "--key-file", v.key_file().string(),
          "--port", "0"};
}

TEST(ServeOpenLock, OneProcessAtATimeOpensAVault) {
  SORVEL_REQUIRE_PEER(have_program("curl"), "curl");
  ServeVault v;
  v.make_key_file();
  const std::vector<std::string> args = serve_args(v);
  auto status_of = [&](int port, const std::string& token) {
    return stdout_of("curl -s -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer " + token +
                     "' http://127.0.0.1:" + std::to_string(port) + "/api/status");
  };
  auto first = std::make_unique<Served>(args, v.env());
  const int port = first->port();
  ASSERT_GT(port, 0) << first->err;
  // The client registry is the command line's, which takes no claim on the vault.
  const std::string token = v.new_token();

  Served second(args, v.env());
  EXPECT_EQ(second.exit_status(), 1);
  EXPECT_EQ(second.err, "Error: " + refusal(v, first->pid) + "\n");
  {
    VaultEnv desktop;
    auto unlocked = unlock_vault(desktop.v, desktop.s, pw("vault pw"), v.vault.string(), std::nullopt);
    ASSERT_FALSE(unlocked);
    EXPECT_EQ(unlocked.error().message(), refusal(v, first->pid));
  }
  EXPECT_EQ(status_of(port, token), "200");

  ::kill(first->pid, SIGKILL);
  ::waitpid(first->pid, nullptr, 0);
  first->pid = -1;
  ::close(first->err_fd);
  {
    Served after(args, v.env());
    const int again = after.port();
    ASSERT_GT(again, 0) << after.err;
    EXPECT_EQ(status_of(again, token), "200");
    EXPECT_EQ(after.stop(), 0) << after.err;
  }

  VaultEnv desktop;
  ASSERT_TRUE(unlock_vault(desktop.v, desktop.s, pw("vault pw"), v.vault.string(), std::nullopt));
  Served beside(args, v.env());
  EXPECT_EQ(beside.exit_status(), 1);
  EXPECT_EQ(beside.err, "Error: " + refusal(v, ::getpid()) + "\n");
  // A key lock keeps the claim: the local API still writes pages without a key. Opening
  // another vault frees it, and so does the end of the state that held it.
  ASSERT_TRUE(key_lock_vault(desktop.v, desktop.s));
  Served after_lock(args, v.env());
  EXPECT_EQ(after_lock.exit_status(), 1);
  EXPECT_EQ(after_lock.err, "Error: " + refusal(v, ::getpid()) + "\n");
  const std::filesystem::path other = make_vault(v.dir / "other", "the other vault's pw");
  ASSERT_TRUE(unlock_vault(desktop.v, desktop.s, pw("the other vault's pw"), other.string(), std::nullopt));
  {
    Served after_switch(args, v.env());
    ASSERT_GT(after_switch.port(), 0) << after_switch.err;
    EXPECT_EQ(after_switch.stop(), 0) << after_switch.err;
  }
  {
    VaultEnv again;
    ASSERT_TRUE(unlock_vault(again.v, again.s, pw("vault pw"), v.vault.string(), std::nullopt));
    ASSERT_TRUE(key_lock_vault(again.v, again.s));
    Served while_held(args, v.env());
    EXPECT_EQ(while_held.exit_status(), 1);
  }
  Served after_end(args, v.env());
  ASSERT_GT(after_end.port(), 0) << after_end.err;
  EXPECT_EQ(after_end.stop(), 0) << after_end.err;
}

// What a lock file that is not a plain writable file does to the claim: one that cannot take it
// refuses the run, naming the file and why; one that opens only for reading still takes it.
TEST(ServeOpenLock, ALockFileThatCannotTakeTheClaimRefusesTheRun) {
  ServeVault v;
  v.make_key_file();
  const std::vector<std::string> args = serve_args(v);
  const std::filesystem::path lock = v.vault / ".zuzovidodod" / "open.lock";
  auto shell = [](const std::string& cmd) { return std::system(cmd.c_str()) == 0; };
  struct Row {
    std::string name;
    std::function<bool()> set_up;  // false: the test user cannot set the row up
    std::string reason;            // empty: the run takes the claim
    std::function<void()> undo;
  };
  const std::vector<Row> rows{
      {"directory", [&] { return std::filesystem::create_directory(lock); }, "Is a directory",
       [&] { std::filesystem::remove(lock); }},
      {"live link",
       [&] {
         std::ofstream(v.dir / "target") << "";
         std::filesystem::create_symlink(v.dir / "target", lock);
         return true;
       },
       "Too many levels of symbolic links", [&] { std::filesystem::remove(lock); }},
      {"dangling link",
       [&] {
         std::filesystem::create_symlink(v.dir / "nowhere", lock);
         return true;
       },
       "Too many levels of symbolic links", [&] { std::filesystem::remove(lock); }},
      {"immutable file",
       [&] {
         std::ofstream(lock) << "";
         return have_program("chattr") && shell("chattr +i '" + lock.string() + "' 2>/dev/null");
       },
       "Operation not permitted",
       [&] {
         shell("chattr -i '" + lock.string() + "' 2>/dev/null");
         std::filesystem::remove(lock);
       }},
      {"file of mode 0400",
       [&] {
         std::ofstream(lock) << "";
         std::filesystem::permissions(lock, std::filesystem::perms::owner_read);
         return ::geteuid() != 0;  // root writes it all the same
       },
       "", [&] { std::filesystem::remove(lock); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.set_up()) {
      row.undo();
      std::cout << "[  SKIPPED ] " << row.name << ": cannot be set up by this user\n";
      continue;
    }
    Served first(args, v.env());
    if (row.reason.empty()) {
      ASSERT_GT(first.port(), 0) << first.err;
      Served second(args, v.env());
      EXPECT_EQ(second.exit_status(), 1);
      EXPECT_EQ(second.err, "Error: " + refusal(v, first.pid) + "\n");
      EXPECT_EQ(first.stop(), 0) << first.err;
    } else {
      EXPECT_EQ(first.exit_status(), 1);
      EXPECT_EQ(first.err, "Error: the vault " + v.vault.string() +
                               " cannot be locked against other Sorvel processes: " + lock.string() +
                               ": " + row.reason +
                               "; remove it if no other Sorvel process has the vault open\n");
    }
    row.undo();
  }
}

}  // namespace
}  // namespace sorvel::testing
