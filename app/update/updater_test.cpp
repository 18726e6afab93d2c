/*
 * Covers the signature check, the file replacement and the release key built into the program. The
 * first tests feed good and altered signatures to the verifier and install over a small file in a
 * temporary directory. A further test installs the real built program and runs it from its new
 * place. The last one only needs the built-in key to parse, since its private half is not used
 * here.
 */
#include "app/update/updater.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/context/app_context.h"
#include "app/update/minisign_test_key.h"
#include "core/util/encoding.h"
#include "tests/cli_process.h"
#include "tests/temp_home.h"

namespace sorvel::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::TestKey;

TEST(Updater, OnlyAnUpdateSignedByTheConfiguredKeyVerifies) {
  // `same_id` shares the id of `key` but has its own random key pair, so it gets past the id
  // comparison and must fail in the cryptographic check.
  TestKey key(1), other(2), same_id(1);
  Bytes data = {'n', 'e', 'w', ' ', 'b', 'u', 'i', 'l', 'd'};
  Bytes tampered = data;
  // Flips one bit, turning the final 'd' into 'e'; the length stays the same.
  tampered.back() ^= 1;
  std::string good = key.signature(data, true);
  std::string bad_comment = good;
  // Changes only the readable comment (11 characters) and leaves both signatures alone. The file
  // signature still holds, so the second one has to catch it.
  bad_comment.replace(bad_comment.find("timestamp:1"), 11, "timestamp:2");
  struct Case {
    std::string name;
    Bytes data;
    std::string sig;
    std::string error;  // empty: verifies
  };
  // The expected texts also fix the order of the checks: structure first, then key id, file
  // signature and trusted comment. "garbage" has only two lines and is refused before its bad
  // Base64 is read.
  std::vector<Case> cases = {
      {"prehashed", data, good, ""},
      {"plain", data, key.signature(data, false), ""},
      {"as Base64", data, core::base64_encode(good), ""},
      {"tampered file", tampered, good, "the update's signature does not verify"},
      {"another key id", data, other.signature(data, true), "the update was signed with another key"},
      {"same id, other key", data, same_id.signature(data, true), "the update's signature does not verify"},
      {"altered trusted comment", data, bad_comment, "the update signature's trusted comment does not verify"},
      {"garbage", data, "untrusted comment: x\n!!!\n", "the update signature is not a minisign signature"},
      {"empty", data, "", "the update signature is not a minisign signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = verify_update_signature(key.pubkey_setting(), c.data, c.sig);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Updater, InstallWritesNothingUnlessTheSignatureVerifies) {
  TestKey key(3), other(4);
  // The process id keeps test runs going on at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("sorvel-updater-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto exe = dir / "sorvel";
  std::ofstream(exe) << "old";
  std::filesystem::permissions(exe, std::filesystem::perms(0755));
  Bytes data = {'n', 'e', 'w'};
  UpdaterSettings s{"https://app.sorvel.net/api/v1/updates/{{target}}/{{arch}}", key.pubkey_setting()};
  // A rejected signature must leave the old content in place, which the read below confirms.
  EXPECT_FALSE(install_update(s, data, other.signature(data, true), exe));
  std::ifstream in1(exe);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in1), {}), "old");
  ASSERT_TRUE(install_update(s, data, key.signature(data, true), exe));
  // Opened anew because the rename put another file under this name; the earlier stream still
  // belongs to the old one.
  std::ifstream in2(exe);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in2), {}), "new");
  EXPECT_EQ(std::filesystem::status(exe).permissions() & std::filesystem::perms::all, std::filesystem::perms(0755));
  // The sibling file must be gone after a successful install, as the rename moved it.
  EXPECT_FALSE(std::filesystem::exists(dir / "sorvel.tmp"));
  std::filesystem::remove_all(dir);
  EXPECT_EQ(update_check_url(s, "linux", "x86_64"), "https://app.sorvel.net/api/v1/updates/linux/x86_64");
}

// The update is the one program file: installed over an older one, it answers the command line,
// starts the full program and opens the window module, all from its own bytes.
TEST(Updater, AnInstalledUpdateIsTheWholeProgram) {
  TestKey key(5);
  sorvel::testing::TempHome home;
  const auto exe = home.path / "bin" / "sorvel";
  std::filesystem::create_directories(exe.parent_path());
  // The old program prints "old" for any arguments, so the version output further down can only
  // come from the installed file.
  std::ofstream(exe) << "#!/bin/sh\necho old\n";
  std::filesystem::permissions(exe, std::filesystem::perms(0755));
  std::ifstream built(SORVEL_EXE, std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(built)), {});
  // An unreadable build would give an empty buffer, which could still be signed and installed;
  // this stops the test there.
  ASSERT_GT(data.size(), 1000u);
  UpdaterSettings s{"https://app.sorvel.net/api/v1/updates/{{target}}/{{arch}}", key.pubkey_setting()};
  ASSERT_TRUE(install_update(s, data, key.signature(data, true), exe));

  auto version = sorvel::testing::run_sorvel({"--version"}, home.env(), "", exe.string());
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "sorvel 4.2.0\n");
  auto ssh_env = sorvel::testing::run_sorvel({"ssh", "env"}, home.env(), "", exe.string());
  EXPECT_EQ(ssh_env.status, 0) << ssh_env.err;
  // The socket path must lie under the temporary home, which shows that the program used the
  // environment it was given.
  EXPECT_TRUE(ssh_env.out.starts_with("export SSH_AUTH_SOCK=\"" + home.path.string())) << ssh_env.out;
  // No display: the window module opens, and the desktop's start then fails for want of one.
  auto window = sorvel::testing::run_sorvel({}, home.env(), "", exe.string());
  EXPECT_EQ(window.status, 1);
  EXPECT_NE(window.err.find("the desktop application failed to start"), std::string::npos) << window.err;
  // The error must not mention the window module, so the failure comes after that module was
  // loaded.
  EXPECT_EQ(window.err.find("window module"), std::string::npos) << window.err;
}

TEST(Updater, CompiledInReleaseKeyIsAnEd25519MinisignKey) {
  auto ctx = context::build_generated_context(context::embedded_assets());
  // The content does not matter: the verifier parses the key first and compares ids before it
  // looks at the data, so a signature from an unrelated key is enough.
  Bytes data = {1};
  // Parsing succeeds, so the failure is about the signature, not the key.
  auto r = verify_update_signature(ctx.config.updater_pubkey, data, TestKey(9).signature(data, true));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the update was signed with another key");
}

}  // namespace
}  // namespace sorvel::shell
