/*
 * Tests signature verification, installation and the update address with keys generated on the
 * spot. TestKey builds public keys and signatures in minisign's text format, so the cases can vary
 * the key, the key id, the data and the trusted comment separately. The expected error texts are
 * compared word for word, which ties these tests to the wording of the updater's messages.
 */
#include "app/shell/updater.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/context/app_context.h"
#include "core/util/encoding.h"

namespace sorvel::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A throwaway signing key in the minisign layout, made with OpenSSL here.
struct TestKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
  Bytes id;
  // The parentheses matter: they make an id of 8 equal bytes, where braces would make a list of
  // two. The key pair is random, so two TestKeys with the same id_byte share an id but not a key.
  TestKey(std::uint8_t id_byte) : id(8, id_byte) {
    EVP_PKEY* k = nullptr;
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(c);
    EVP_PKEY_keygen(c, &k);
    EVP_PKEY_CTX_free(c);
    key.reset(k);
  }
  Bytes sign(const Bytes& msg) const {
    Bytes sig(64);
    std::size_t n = sig.size();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest argument stays null and the message is
    // signed in a single call.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx.get(), sig.data(), &n, msg.data(), msg.size());
    return sig;
  }
  // The blob is 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key. The two-line
  // key text is then encoded as a whole once more, which is the form the setting takes.
  std::string pubkey_setting() const {
    Bytes pk(32);
    std::size_t n = 32;
    EVP_PKEY_get_raw_public_key(key.get(), pk.data(), &n);
    Bytes blob = {'E', 'd'};
    blob.insert(blob.end(), id.begin(), id.end());
    blob.insert(blob.end(), pk.begin(), pk.end());
    std::string text = "untrusted comment: minisign public key 0101\n" + core::base64_encode(blob) + "\n";
    return core::base64_encode(text);
  }
  // Builds the four lines of a minisign signature. With prehash the signed message is the 64-byte
  // BLAKE2b digest of the data and the algorithm tag is "ED"; without it the data itself is
  // signed, under "Ed".
  std::string signature(const Bytes& data, bool prehash, const std::string& comment = "timestamp:1") const {
    Bytes msg = data;
    if (prehash) {
      msg.assign(64, 0);
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), msg.data(), &n, EVP_blake2b512(), nullptr);
    }
    Bytes sig = sign(msg);
    Bytes blob = {'E', static_cast<std::uint8_t>(prehash ? 'D' : 'd')};
    blob.insert(blob.end(), id.begin(), id.end());
    blob.insert(blob.end(), sig.begin(), sig.end());
    // The second signature covers the first one followed by the comment, which binds the trusted
    // comment to this file's signature.
    Bytes global_msg = sig;
    global_msg.insert(global_msg.end(), comment.begin(), comment.end());
    return "untrusted comment: signature from minisign secret key\n" + core::base64_encode(blob) +
           "\ntrusted comment: " + comment + "\n" + core::base64_encode(sign(global_msg)) + "\n";
  }
};

TEST(Updater, OnlyAnUpdateSignedByTheConfiguredKeyVerifies) {
  // same_id shares its id with key, so it gets past the id comparison and has to fail on the
  // signature itself, while other is already turned away by its id.
  TestKey key(1), other(2), same_id(1);
  Bytes data = {'n', 'e', 'w', ' ', 'b', 'u', 'i', 'l', 'd'};
  Bytes tampered = data;
  tampered.back() ^= 1;
  std::string good = key.signature(data, true);
  std::string bad_comment = good;
  // Changes the comment's text and leaves both signatures as they were, so the file's signature
  // still fits and only the comment's fails.
  bad_comment.replace(bad_comment.find("timestamp:1"), 11, "timestamp:2");
  struct Case {
    std::string name;
    Bytes data;
    std::string sig;
    std::string error;  // empty: verifies
  };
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
      // Must be an ASSERT, since reading error() from a result that holds a value is undefined.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Updater, InstallWritesNothingUnlessTheSignatureVerifies) {
  TestKey key(3), other(4);
  // The process id keeps test runs that overlap from sharing a folder.
  auto dir = std::filesystem::temp_directory_path() / ("sorvel-updater-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto exe = dir / "sorvel";
  // The temporary stream closes at the end of this statement, so "old" is on disk before the
  // install.
  std::ofstream(exe) << "old";
  std::filesystem::permissions(exe, std::filesystem::perms(0755));
  Bytes data = {'n', 'e', 'w'};
  UpdaterSettings s{"https://app.sorvel.net/api/v1/updates/{{target}}/{{arch}}", key.pubkey_setting()};
  // Signed properly but by another key; the read that follows shows that the program file kept its
  // content.
  EXPECT_FALSE(install_update(s, data, other.signature(data, true), exe));
  std::ifstream in1(exe);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in1), {}), "old");
  ASSERT_TRUE(install_update(s, data, key.signature(data, true), exe));
  std::ifstream in2(exe);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in2), {}), "new");
  // The replaced file has to remain executable, so its mode must still be the 0755 set above.
  EXPECT_EQ(std::filesystem::status(exe).permissions() & std::filesystem::perms::all, std::filesystem::perms(0755));
  EXPECT_FALSE(std::filesystem::exists(dir / "sorvel.tmp"));
  std::filesystem::remove_all(dir);
  EXPECT_EQ(update_check_url(s, "linux", "x86_64"), "https://app.sorvel.net/api/v1/updates/linux/x86_64");
}

// Relies on the release key's id not being eight bytes of 9, the id of the key that signs here.
TEST(Updater, CompiledInReleaseKeyIsAnEd25519MinisignKey) {
  auto ctx = context::build_generated_context(context::embedded_assets());
  Bytes data = {1};
  // Parsing succeeds, so the failure is about the signature, not the key.
  auto r = verify_update_signature(ctx.config.updater_pubkey, data, TestKey(9).signature(data, true));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the update was signed with another key");
}

}  // namespace
}  // namespace sorvel::shell
