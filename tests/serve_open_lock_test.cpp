// One Sorvel process at a time opens a vault: a second `sorvel serve run` on it, and a desktop
// unlock beside a run (or a run beside an unlock), are refused naming the holder, which goes on
// serving; a holder killed with SIGKILL leaves the vault free.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

}  // namespace
}  // namespace sorvel::testing
