/*
 * Checks the document layout, a published signature, determinism and the refusal of altered
 * documents. Signatures are verified directly through OpenSSL with the public half of the
 * document, so the checks do not lean on the signing code itself.
 */
#include "core/crypto/device_key.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "core/util/encoding.h"

namespace {

using namespace sorvel::core;

// Uses only the raw public key, so a pass shows that bytes 51..82 belong to the seed that signed.
bool verifies(ByteView pub, ByteView msg, ByteView sig) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

TEST(DeviceKey, LayoutAndFreshness) {
  auto a = generate_device_key();
  auto b = generate_device_key();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), 83u);
  EXPECT_EQ(hex_encode(a->span().first(16)), "3051020101300506032b657004220420");
  EXPECT_EQ(hex_encode(a->span().subspan(48, 3)), "812100");
  // Both halves must differ between two calls: the seed because it is random, the public key
  // because it follows from the seed.
  EXPECT_NE(hex_encode(a->span().subspan(16, 32)), hex_encode(b->span().subspan(16, 32)));
  EXPECT_NE(hex_encode(a->span().subspan(51)), hex_encode(b->span().subspan(51)));
}

// RFC 8032 section 7.1, test 2 (one-byte message), laid out as our document.
TEST(DeviceKey, SignsLikeThePublishedVector) {
  // The joined literals hold 166 hex digits, which is the 83 bytes that checked_key demands.
  Bytes doc = *hex_decode(
      "3051020101300506032b6570042204204ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8"
      "a6fb"
      "8121003d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  Bytes msg = {0x72};
  auto sig = sign_with_device_key(doc, msg);
  ASSERT_TRUE(sig) << sig.error().message();
  EXPECT_EQ(hex_encode(*sig),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f36"
            "13d0f11d8c"
            "387b2eaeb4302aeeb00d291612bb0c00");
}

TEST(DeviceKey, DeterministicSignatureVerifies) {
  auto doc = *generate_device_key();
  Bytes msg = {'h', 'e', 'l', 'l', 'o'};
  auto s1 = *sign_with_device_key(doc.span(), msg);
  auto s2 = *sign_with_device_key(doc.span(), msg);
  // Ed25519 draws no randomness while signing, so byte equality can be required.
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(s1.size(), 64u);
  EXPECT_TRUE(verifies(doc.span().subspan(51), msg, s1));
  // The empty message takes the kEmpty branch of the signing code.
  EXPECT_TRUE(sign_with_device_key(doc.span(), {}));
}

TEST(DeviceKey, RefusesOtherDocuments) {
  auto doc = *generate_device_key();
  auto other = *generate_device_key();
  // Both halves are well formed here, so only the comparison with the public key derived from the
  // seed can refuse this document.
  Bytes swapped(doc.span().begin(), doc.span().end());
  std::copy(other.span().begin() + 51, other.span().end(), swapped.begin() + 51);
  // Cuts the document after the seed and adjusts two header bytes to suit: 0x2e is 46, the 48
  // bytes less the two-byte outer header. The length check refuses it.
  Bytes v1(doc.span().begin(), doc.span().begin() + 48);
  v1[1] = 0x2e;
  v1[4] = 0x00;
  Bytes bad_prefix(doc.span().begin(), doc.span().end());
  // The size stays 83, so the refusal has to come from the prefix comparison.
  bad_prefix[11] = 0x71;
  for (const Bytes& d : {swapped, v1, bad_prefix, Bytes{}}) {
    auto r = sign_with_device_key(d, Bytes{1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "invalid vault key file: device key is not a valid Ed25519 PKCS#8 key");
  }
}

}  // namespace
