#include "app/vault/open_lock.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/vault/test_env.h"
#include "core/util/file.h"
#include "tests/peer.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::make_vault;
using testing::pw;
using Env = testing::VaultEnv;

std::string refusal(const fs::path& root, pid_t pid) {
  return "the vault " + root.string() + " is open in another Sorvel process (pid " +
         std::to_string(pid) + ")";
}

// Whether util-linux's flock(1) finds the vault's lock free.
bool lock_free_for_others(const fs::path& root) {
  const std::string cmd = "flock -n '" + (root / ".zuzovidodod" / "open.lock").string() + "' true";
  return std::system(cmd.c_str()) == 0;
}

// Another process's claim refuses this one, naming its pid, and goes with that process, however
// it ends; a claim of this process is the same to a second opening in it.
TEST(VaultOpenLock, OneHolderAtATimeFreedWhenItsProcessDies) {
  SORVEL_REQUIRE_PEER(testing::have_program("flock"), "util-linux flock");
  testing::TempVault t;
  fs::create_directories(t.root() / ".zuzovidodod");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto held = VaultOpenLock::take(t.root());
    const char ok = held && held->claimed() ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y');
  EXPECT_EQ(core::read_whole_file(t.root() / ".zuzovidodod" / "open.lock").value_or(""),
            std::to_string(child) + "\n");
  EXPECT_FALSE(lock_free_for_others(t.root()));
  auto refused = VaultOpenLock::take(t.root());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), refusal(t.root(), child));

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  {
    auto mine = VaultOpenLock::take(t.root());
    ASSERT_TRUE(mine) << mine.error().message();
    EXPECT_TRUE(mine->claimed());
    EXPECT_EQ(core::read_whole_file(t.root() / ".zuzovidodod" / "open.lock").value_or(""),
              std::to_string(::getpid()) + "\n");
    auto again = VaultOpenLock::take(t.root());  // a second descriptor of this process
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), refusal(t.root(), ::getpid()));
  }
  EXPECT_TRUE(lock_free_for_others(t.root()));
}

// On a read-only mount (a private mount namespace of a child, where the test user may make
// one): a lock file that is there is claimed through a read-only descriptor, so a second taking
// is refused; without one the vault opens unclaimed. The child reports 'c' claimed then refused,
// 'u' unclaimed, 's' when it could not set the mount up.
TEST(VaultOpenLock, OnAReadOnlyMountTheFileThereIsClaimed) {
  for (const bool with_file : {true, false}) {
    SCOPED_TRACE(with_file ? "with the file" : "without it");
    testing::TempVault t;
    fs::create_directories(t.root() / ".zuzovidodod");
    if (with_file) std::ofstream(t.root() / ".zuzovidodod" / "open.lock") << "";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(out[0]);
      char r = 's';
      const std::string dir = t.root().string();
      if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
          ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
        auto first = VaultOpenLock::take(t.root());
        if (first && first->claimed()) {
          r = VaultOpenLock::take(t.root()) ? 'x' : 'c';
        } else {
          r = first ? 'u' : 'x';
        }
      }
      if (::write(out[1], &r, 1) != 1) ::_exit(1);
      ::_exit(0);
    }
    ::close(out[1]);
    char r = 0;
    ASSERT_EQ(::read(out[0], &r, 1), 1);
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    if (r == 's') GTEST_SKIP() << "this user cannot make a read-only mount";
    EXPECT_EQ(r, with_file ? 'c' : 'u');
  }
}

// The desktop holds the claim from its unlock until it opens another vault, a key lock
// included: another opening of the vault is refused meanwhile, the same state unlocking it again
// keeps its claim, and a refused opening of another vault leaves the open one open and claimed.
TEST(VaultOpenLock, AnUnlockHoldsTheVaultUntilAnotherIsOpened) {
  testing::TempVault t;
  const fs::path a = make_vault(t.root() / "a"), b = make_vault(t.root() / "b");
  Env first, second;
  ASSERT_TRUE(unlock_vault(first.v, first.s, pw(), a.string(), std::nullopt));
  auto refused = unlock_vault(second.v, second.s, pw(), a.string(), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), refusal(a, ::getpid()));
  EXPECT_FALSE(second.v.vault_path());
  ASSERT_TRUE(unlock_vault(first.v, first.s, pw(), a.string(), std::nullopt));

  ASSERT_TRUE(key_lock_vault(first.v, first.s));
  auto locked = unlock_vault(second.v, second.s, pw(), a.string(), std::nullopt);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), refusal(a, ::getpid()));
  ASSERT_TRUE(unlock_vault(first.v, first.s, pw(), b.string(), std::nullopt));
  ASSERT_TRUE(unlock_vault(second.v, second.s, pw(), a.string(), std::nullopt));
  auto busy = unlock_vault(first.v, first.s, pw(), a.string(), std::nullopt);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), refusal(a, ::getpid()));
  EXPECT_EQ(first.v.vault_path(), b);
  Env third;
  auto b_held = unlock_vault(third.v, third.s, pw(), b.string(), std::nullopt);
  ASSERT_FALSE(b_held);
  EXPECT_EQ(b_held.error().message(), refusal(b, ::getpid()));
}

}  // namespace
}  // namespace sorvel
