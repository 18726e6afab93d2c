#pragma once
// Test helpers for the vault commands: a VaultState on a manual clock, its neighbouring states,
// a vault made on disk, and a home directory of the test's own.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/git/git_state.h"
#include "app/inbox/inbox_watcher.h"
#include "app/pages/page_files.h"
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
  // Reached through s.hooks once a test hands them with_inbox_watcher over it.
  std::shared_ptr<InboxState> inbox = std::make_shared<InboxState>();
  VaultEnv() { s.git = std::shared_ptr<GitState>(new_git_state(nullptr, false)); }
  ~VaultEnv() {
    v.threads.stop_all();
    inbox->running->store(false);  // the unlocked vault's inbox watcher ends within a second
  }
};

// Hooks that write down what reached the index and the inbox, one line each:
// "open <root>", "close", "index <id> <path> <content>", "unindex <id>", "inbox <root> <key size>",
// "services <root>".
struct HookLog {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<const VaultHooks> hooks() const {
    auto h = std::make_shared<VaultHooks>();
    auto l = lines;
    h->open_index = [l](const std::filesystem::path& r) { l->push_back("open " + r.string()); };
    h->close_index = [l] { l->push_back("close"); };
    h->index_page = [l](const Page& p) {
      l->push_back("index " + p.meta.id + " " + p.path + " " + p.content);
    };
    h->unindex_page = [l](std::string_view id) { l->push_back("unindex " + std::string(id)); };
    h->start_inbox = [l](const std::filesystem::path& r, core::SecretBytes key) {
      l->push_back("inbox " + r.string() + " " + std::to_string(key.size()));
    };
    h->start_local_services = [l](const std::filesystem::path& r, const core::VaultConfig&) {
      l->push_back("services " + r.string());
    };
    return h;
  }
  // The lines so far, which are then forgotten.
  std::vector<std::string> take() { return std::exchange(*lines, {}); }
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
