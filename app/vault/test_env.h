#pragma once
// Test helpers for the vault commands: a VaultState on a manual clock, its neighbouring states,
// a vault made on disk, and a home directory of the test's own.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/git/git_state.h"
#include "app/pages/test_vault.h"
#include "app/vault/vault_open.h"
#include "core/vault/atomic_write.h"

namespace sorvel::testing {

inline constexpr std::string_view kTestPassword = "correct horse battery";

class HomeDir {
 public:
  HomeDir() : old_(std::getenv("HOME") ? std::getenv("HOME") : "") {
    ::setenv("HOME", dir_.root().c_str(), 1);
  }
  ~HomeDir() { ::setenv("HOME", old_.c_str(), 1); }
  const std::filesystem::path& path() const { return dir_.root(); }

 private:
  TempVault dir_;
  std::string old_;
};

struct VaultEnv {
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
  std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>(clock);
  VaultState v{clock, sleeper};
  VaultServices s;
  VaultEnv() {
    s.git = std::shared_ptr<GitState>(new_git_state(nullptr, false));
    s.inbox = std::make_shared<InboxState>();
    s.approvals = std::make_shared<ApprovalManager>();
    s.limiter = std::make_shared<SecretReadLimiter>();
  }
  ~VaultEnv() { v.threads.stop_all(); }
};

inline core::SecretString pw(std::string_view p = kTestPassword) { return core::SecretString(p); }

inline std::string slurp(const std::filesystem::path& p) {
  return core::read_whole_file(p).value_or("<missing>");
}

// A vault made on disk and closed again.
inline std::filesystem::path make_vault(const std::filesystem::path& dir,
                                        std::string_view password = kTestPassword) {
  VaultEnv e;
  auto r = create_vault(e.v, e.s, pw(password), dir.string());
  EXPECT_TRUE(r) << r.error().message();
  return dir;
}

}  // namespace sorvel::testing
