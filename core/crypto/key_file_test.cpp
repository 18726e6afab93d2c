/*
 * Exercises the key file on disk: layout, read errors, and recovery with and without a check
 * value. Refused recoveries are followed by a comparison of the file's bytes with those saved
 * beforehand, which shows that a refusal changes nothing. Successful ones are confirmed by opening
 * the file with the new password and comparing the master key.
 */
#include "core/crypto/key_file.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/crypto/kdf.h"
#include "core/util/encoding.h"
#include "core/vault/atomic_write.h"

namespace fs = std::filesystem;
using namespace sorvel::core;

namespace {

// Gives each test its own folder, named after the process id and the test, so that test processes
// running side by side do not share files. The folder is cleared before and after each test.
class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("sorvel-kf-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "vault.key";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string bytes() { return *read_whole_file(path_); }
  // ASSERT_TRUE inside a helper returns only from the helper; the calling test records the failure
  // and carries on.
  void put(const std::string& b) { ASSERT_TRUE(atomic_write(path_, b)); }

  fs::path dir_, path_;
};

TEST_F(KeyFileTest, LayoutAndRoundTrip) {
  auto key = create_key_file("correct horse", path_);
  ASSERT_TRUE(key);
  std::string first = bytes();
  ASSERT_EQ(first.size(), kKeyFileLen);
  EXPECT_EQ(first[0], '\x01');

  // Password and master key are the same as before, so any difference between the files comes from
  // the new salt and nonce.
  ASSERT_TRUE(write_key_file("correct horse", key->span(), path_));
  std::string second = bytes();
  EXPECT_NE(first.substr(1, 16), second.substr(1, 16));    // salt
  EXPECT_NE(first.substr(17, 12), second.substr(17, 12));  // nonce
  EXPECT_NE(first.substr(29), second.substr(29));

  auto back = read_key_file("correct horse", path_);
  ASSERT_TRUE(back);
  EXPECT_TRUE(constant_time_eq(back->span(), key->span()));
  EXPECT_EQ(read_key_file("wrong", path_).error().kind, CryptoError::Kind::Decryption);
}

TEST_F(KeyFileTest, ReadErrors) {
  EXPECT_EQ(read_key_file("pw", path_).error().kind, CryptoError::Kind::Io);
  // 44 bytes is the largest size still refused as too short.
  put(std::string(44, '\x01'));
  EXPECT_EQ(read_key_file("pw", path_).error().message(), "invalid vault key file: file too short");
  // One byte more passes the length and version checks, so a derivation runs and the failure moves
  // on to authentication.
  put(std::string(45, '\x01'));
  EXPECT_EQ(read_key_file("pw", path_).error().kind, CryptoError::Kind::Decryption);
  // The size is the regular 77 bytes, which leaves the version byte as the reason for refusal.
  put("\x02" + std::string(76, '\0'));
  EXPECT_EQ(read_key_file("pw", path_).error().message(),
            "invalid vault key file: unsupported version: 2");
}

TEST(RecoveryKey, TextAndCheckValue) {
  Bytes key(32, 0xab);
  std::string text = recovery_key_text(key);
  // 32 bytes make ten groups of three, giving 40 characters, and two bytes left over, giving three
  // characters and one '='.
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text.back(), '=');
  std::string tag = recovery_check_tag(key);
  EXPECT_EQ(tag.size(), 64u);
  EXPECT_EQ(tag, hex_encode(*hex_decode(tag)));  // lowercase
  EXPECT_EQ(tag, recovery_check_tag(key));
  EXPECT_NE(tag, recovery_check_tag(Bytes(32, 0xac)));
}

TEST_F(KeyFileTest, RecoveryWithCheckValue) {
  auto key = create_key_file("old password", path_);
  ASSERT_TRUE(key);
  std::string check = recovery_check_tag(key->span());
  std::string text = recovery_key_text(key->span());
  RecoveryKeyProof never = [](ByteView) { return false; };  // unused when a check value exists

  std::string before = bytes();
  struct Case {
    std::string text;
    std::string check;
    std::string message;
  };
  // The cases fail at successive steps: decoding, decoded length, then the comparison, once with a
  // foreign key and once with a check value one character short.
  std::vector<Case> refused = {
      {"not base64 at all", check, "invalid recovery key format"},
      {base64_encode(Bytes(31, 1)), check, "recovery key must decode to 32 bytes, got 31"},
      {recovery_key_text(Bytes(32, 9)), check, "recovery key does not match this vault"},
      {text, check.substr(0, 63), "recovery key does not match this vault"},
  };
  for (const auto& c : refused) {
    auto r = recover_key_file(c.text, "new password", path_, c.check, never);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), "invalid vault key file: " + c.message);
  }
  EXPECT_EQ(bytes(), before);

  // The surrounding blanks and newline must be trimmed. Success also shows that the callback is
  // not consulted, since it refuses every key.
  auto r = recover_key_file("  " + text + "\n", "new password", path_, check, never);
  ASSERT_TRUE(r);
  EXPECT_TRUE(constant_time_eq(r->span(), key->span()));
  EXPECT_TRUE(constant_time_eq(read_key_file("new password", path_)->span(), key->span()));
  // The file is now sealed under the new password only, so the old one fails authentication.
  EXPECT_EQ(read_key_file("old password", path_).error().kind, CryptoError::Kind::Decryption);
  // A key confirmed by its check value is accepted without keeping a backup.
  EXPECT_FALSE(fs::exists(dir_ / "vault.key.recovery.bak"));

  // Recovery rewrites an existing key file and does not create one, so even the right key is
  // refused here.
  fs::remove(path_);
  EXPECT_EQ(recover_key_file(text, "x", path_, check, never).error().message(),
            "invalid vault key file: vault.key not found");
}

// A vault without a check value: the caller proves the key by opening one of the vault's
// sealed values, so that a stranger's key cannot replace the real one.
TEST_F(KeyFileTest, RecoveryWithoutCheckValueNeedsProofAndKeepsFirstBackup) {
  auto key = create_key_file("old password", path_);
  ASSERT_TRUE(key);
  std::string sealed_value = *encrypt_string(key->span(), "a secret of this vault");
  // The callback refers to sealed_value by reference, so it must not outlive this test.
  RecoveryKeyProof opens_vault = [&](ByteView k) {
    return decrypt_string(k, sealed_value).has_value();
  };
  std::string original = bytes();

  auto stranger =
      recover_key_file(recovery_key_text(Bytes(32, 5)), "new", path_, std::nullopt, opens_vault);
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().message(),
            "invalid vault key file: recovery key does not match this vault");
  // This is the right key, but an empty callback offers no proof, so it is refused like a foreign
  // one.
  EXPECT_FALSE(recover_key_file(recovery_key_text(key->span()), "new", path_, std::nullopt, {}));
  EXPECT_EQ(bytes(), original);
  EXPECT_FALSE(fs::exists(dir_ / "vault.key.recovery.bak"));

  ASSERT_TRUE(
      recover_key_file(recovery_key_text(key->span()), "new", path_, std::nullopt, opens_vault));
  // The backup holds the file exactly as it was under the old password.
  EXPECT_EQ(*read_whole_file(dir_ / "vault.key.recovery.bak"), original);
  // This run starts from a file already rewritten under "new". Were the backup replaced, the
  // comparison below would find that file in place of the original.
  ASSERT_TRUE(
      recover_key_file(recovery_key_text(key->span()), "newer", path_, std::nullopt, opens_vault));
  EXPECT_EQ(*read_whole_file(dir_ / "vault.key.recovery.bak"), original);
  EXPECT_TRUE(constant_time_eq(read_key_file("newer", path_)->span(), key->span()));

  // The backup is still in the folder, but it does not stand in for a missing key file.
  fs::remove(path_);
  EXPECT_EQ(recover_key_file(recovery_key_text(key->span()), "x", path_, std::nullopt, opens_vault)
                .error()
                .message(),
            "invalid vault key file: vault.key not found");
}

TEST_F(KeyFileTest, RecoveryStopsWhenBackupCannotBeWritten) {
  auto key = create_key_file("pw", path_);
  ASSERT_TRUE(key);
  std::string original = bytes();
  // The backup's own temporary path is taken by a folder, so the backup write fails.
  fs::create_directories(dir_ / "vault.key.recovery.bak.tmp" / "x");
  // The callback accepts every key, so the refusal has to come from the backup step.
  auto r = recover_key_file(recovery_key_text(key->span()), "new", path_, std::nullopt,
                            [](ByteView) { return true; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().message().starts_with("invalid vault key file: could not back up vault.key: "));
  // The key file was not rewritten, so it still opens with the old password.
  EXPECT_EQ(bytes(), original);
}

}  // namespace
