#pragma once
// What a vault and the sync service's copy hold, for the sync tests that end by comparing every
// page of every device: the files of a vault (its history and device-local folder left out), and
// the files at the tip of the service's copy, every stored version opened by the stand-in with a
// group key and fetched in turn by the git CLI into an empty repository that `git fsck` checks.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/sync/git_test_util.h"
#include "core/util/encoding.h"
#include "core/util/secret.h"
#include "tests/fakes/sync_service.h"

namespace sorvel::testing {

using VaultFiles = std::map<std::string, std::string>;  // vault-relative path -> bytes

inline VaultFiles vault_files(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  VaultFiles out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == ".git" || name == ".git.old" || name == ".zuzovidodod")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[fs::relative(it->path(), root).generic_string()] = read_file(it->path());
  }
  return out;
}

// The paths whose bytes differ between two sets of files (or that only one holds), one per line:
// what a failed comparison shows instead of every file of both.
inline std::string differing_paths(const VaultFiles& a, const VaultFiles& b) {
  std::string out;
  for (const auto& [path, bytes] : a) {
    auto it = b.find(path);
    if (it == b.end()) out += "only in the first: " + path + "\n";
    else if (it->second != bytes) out += "differs: " + path + "\n";
  }
  for (const auto& [path, bytes] : b)
    if (!a.contains(path)) out += "only in the second: " + path + "\n";
  return out;
}

// Empty when the service holds no version; a version that does not open fails the test.
inline VaultFiles service_files(const SyncServiceStandIn& service, const core::SecretBytes& group_key,
                                const std::filesystem::path& scratch) {
  namespace fs = std::filesystem;
  fs::create_directories(scratch / "bundles");
  fs::create_directories(scratch / "repo");
  const nlohmann::json exported = service.control(
      "/__test__/export", {{"dir", (scratch / "bundles").string()}, {"group_key", core::hex_encode(group_key.span())}});
  EXPECT_EQ(git_cli(scratch / "repo", "init -q").status, 0);
  std::string tip;
  for (const nlohmann::json& b : exported["bundles"]) {
    EXPECT_FALSE(b.contains("error")) << b.dump();
    if (!b.contains("file")) continue;
    const std::string file = b["file"];
    auto verified = git_cli(scratch / "repo", "bundle verify " + shell_quote(file));
    EXPECT_EQ(verified.status, 0) << verified.output;
    tip = "refs/remotes/service/v" + std::to_string(b["version"].get<int>());
    auto fetched = git_cli(scratch / "repo", "fetch -q " + shell_quote(file) + " HEAD:" + tip);
    EXPECT_EQ(fetched.status, 0) << fetched.output;
  }
  if (tip.empty()) return {};
  auto fsck = git_cli(scratch / "repo", "fsck --no-progress");
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  fs::create_directories(scratch / "tip");
  auto unpacked = git_cli(scratch / "repo", "archive " + tip + " | tar -x -C " + shell_quote((scratch / "tip").string()));
  EXPECT_EQ(unpacked.status, 0) << unpacked.output;
  return vault_files(scratch / "tip");
}

}  // namespace sorvel::testing
