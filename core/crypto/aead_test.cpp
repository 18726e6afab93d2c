/*
 * Pins down the sealing functions from outside: exact error texts, a published GCM vector, round
 * trips, and refusal of altered or malformed input. Most tests share one fixed key, and the
 * tampering tests start from a good message and change one byte at a time. The streaming test
 * assembles nonce, pieces and tag by hand and opens the result with the one-shot function, which
 * ties the two ways of sealing to one format.
 */
#include "core/crypto/aead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/util/encoding.h"

namespace {

using namespace sorvel::core;

// Dereferences without a check, so it is meant for literals known to be valid hex.
Bytes unhex(std::string_view h) { return *hex_decode(h); }
const Bytes kKey(32, 0x42);

TEST(CryptoError, MessagesAreExact) {
  EXPECT_EQ(CryptoError::decryption().message(),
            "decryption failed \xE2\x80\x94 wrong password or corrupted data");
  // The size counts bytes, not characters: 18 up to the dash, 3 for the dash in UTF-8, and 33
  // after it.
  EXPECT_EQ(CryptoError::decryption().message().size(), 54u);
  EXPECT_EQ(CryptoError::decryption().debug(), "Decryption");
  EXPECT_EQ(CryptoError::key_derivation("x").message(), "key derivation failed: x");
  EXPECT_EQ(CryptoError::encryption("invalid key").message(), "encryption failed: invalid key");
  EXPECT_EQ(CryptoError::encryption("invalid key").debug(), "Encryption(\"invalid key\")");
  EXPECT_EQ(CryptoError::invalid_vault_key("file too short").message(),
            "invalid vault key file: file too short");
  EXPECT_EQ(CryptoError::io("No such file").message(), "I/O error: No such file");
  EXPECT_EQ(CryptoError::base64("invalid padding").message(),
            "base64 decode error: invalid padding");
}

// AES-256 test case 16 of the original GCM submission: AAD and a partial final block.
TEST(Aead, MatchesPublishedVector) {
  Bytes key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  Bytes iv = unhex("cafebabefacedbaddecaf888");
  Bytes aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  // 60 bytes, which is three full 16-byte blocks and one of 12. The associated data, at 20 bytes,
  // does not end on a block boundary either.
  Bytes pt = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6"
      "b525b16aedf5aa0de657ba637b39");
  auto sealed = aead_seal(key, iv, aad, pt);
  ASSERT_TRUE(sealed);
  // The last 32 hex digits are the tag; the 120 before them are the ciphertext.
  EXPECT_EQ(
      hex_encode(*sealed),
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1"
      "056828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b");
  auto opened = aead_open(key, iv, aad, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(Bytes(opened->span().begin(), opened->span().end()), pt);
}

// Covers the path where neither associated data nor text is fed, and the smallest input
// `aead_open` accepts.
TEST(Aead, EmptyPlaintextIsJustTheTag) {
  Bytes nonce(12, 1);
  auto sealed = aead_seal(kKey, nonce, {}, {});
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 16u);
  auto opened = aead_open(kKey, nonce, {}, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(Aead, RefusesBadKeysShortInputAndForgeries) {
  Bytes nonce(12, 7);
  // One byte either side of the valid length, and no key at all.
  for (std::size_t len : {31u, 33u, 0u}) {
    Bytes bad(len, 1);
    auto s = aead_seal(bad, nonce, {}, as_bytes("x"));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "encryption failed: invalid key");
    // 20 bytes are enough to contain a tag, so the input length is not what gets this refused.
    EXPECT_EQ(aead_open(bad, nonce, {}, Bytes(20, 0)).error().kind, CryptoError::Kind::Decryption);
  }
  EXPECT_FALSE(aead_open(kKey, nonce, {}, Bytes{}));
  // One byte below the tag length, where the ciphertext length would wrap if it were computed.
  EXPECT_FALSE(aead_open(kKey, nonce, {}, Bytes(15, 0)));

  Bytes aad = {'h', 'd', 'r'};
  auto sealed = *aead_seal(kKey, nonce, aad, as_bytes("secret"));
  // The associated data is not part of the sealed bytes, so a change to it can show up only
  // through the tag.
  EXPECT_EQ(aead_open(kKey, nonce, as_bytes("hdR"), sealed).error().kind,
            CryptoError::Kind::Decryption);
  // Walks all 22 bytes, 6 of ciphertext and 16 of tag; a single flipped bit in any of them has to
  // be refused.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes t = sealed;
    t[i] ^= 0x01;
    EXPECT_FALSE(aead_open(kKey, nonce, aad, t)) << "byte " << i;
  }
}

TEST(EncryptedText, RoundTripAndFreshNonce) {
  for (std::string_view text : {std::string_view(""), std::string_view("hunter2"),
                                std::string_view("p\xC3\xA4ss \xE2\x82\xAC")}) {
    auto a = encrypt_string(kKey, text);
    auto b = encrypt_string(kKey, text);
    ASSERT_TRUE(a && b);
    // Equal texts under one key must differ, even empty ones, because each call draws its own
    // nonce.
    EXPECT_NE(*a, *b);
    // Adding 2 before the division rounds up to whole Base64 groups: for 7 bytes, 37 / 3 gives 12
    // groups, or 48 characters.
    EXPECT_EQ(a->size(), 4 * ((text.size() + 28 + 2) / 3));
    auto back = decrypt_string(kKey, *a);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->view(), text);
  }
  EXPECT_EQ(encrypt_string(kKey, "")->size(), 40u);
}

TEST(EncryptedText, RefusesMalformedValues) {
  std::string good = *encrypt_string(kKey, "value");
  Bytes raw = *base64_decode(good);

  struct Case {
    std::string value;
    CryptoError::Kind kind;
  };
  // These two bytes never occur in UTF-8. They are sealed properly, so the tag matches and the
  // text check alone refuses them.
  Bytes utf8_bad = *encrypt_with_random_nonce(kKey, as_bytes("\xFF\xFE"));
  // The 27 zero bytes are valid Base64 but one short of the 28 that a nonce and a tag take.
  std::vector<Case> cases = {
      {base64_encode(Bytes(27, 0)), CryptoError::Kind::Decryption},
      {good.substr(0, good.size() - 1), CryptoError::Kind::Base64},  // padding dropped
      {"not base64!", CryptoError::Kind::Base64},
      {" " + good, CryptoError::Kind::Base64},
      {base64_encode(utf8_bad), CryptoError::Kind::Decryption},
  };
  // `raw` is 33 bytes: 12 of nonce, 5 of ciphertext, 16 of tag. The positions hit the first and
  // last nonce byte, the first ciphertext byte, one inside the tag and the last tag byte.
  for (std::size_t i :
       {std::size_t{0}, std::size_t{11}, std::size_t{12}, std::size_t{20}, raw.size() - 1}) {
    Bytes t = raw;
    t[i] ^= 0x80;
    cases.push_back({base64_encode(t), CryptoError::Kind::Decryption});
  }
  for (const auto& c : cases) {
    auto r = decrypt_string(kKey, c.value);
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error().kind, c.kind) << c.value;
  }
  EXPECT_EQ(decrypt_string(kKey, base64_encode(Bytes(27, 0))).error().message(),
            "decryption failed \xE2\x80\x94 wrong password or corrupted data");
  // Checks just the fixed prefix; what follows it is the decoder's own wording.
  EXPECT_TRUE(decrypt_string(kKey, "abc").error().message().starts_with("base64 decode error: "));
}

// Pieces of any size, empty ones and pieces sealed over themselves included, give the message
// of the whole text: it opens as that text under the nonce the seal drew.
TEST(StreamingSeal, PiecesMakeTheWholeTextsMessage) {
  // The length is no multiple of 15, 16 or 4096, so those runs end in a short piece: 13, 3 and
  // 1699 bytes.
  std::string text(100'003, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{4096}, text.size()}) {
    auto seal = StreamingSeal::begin(kKey);
    ASSERT_TRUE(seal);
    Bytes message(seal->nonce().begin(), seal->nonce().end());
    // An empty piece before any text must succeed and leave the message unchanged, even with a
    // null output.
    ASSERT_TRUE(seal->update({}, nullptr));
    for (std::size_t at = 0; at < text.size(); at += piece) {
      Bytes part(text.begin() + at, text.begin() + std::min(text.size(), at + piece));
      // Input and output are the same buffer, so `part` holds ciphertext by the time it is
      // appended.
      ASSERT_TRUE(seal->update(part, part.data()));
      message.insert(message.end(), part.begin(), part.end());
    }
    auto tag = seal->finish();
    ASSERT_TRUE(tag);
    message.insert(message.end(), tag->begin(), tag->end());
    auto opened = decrypt_nonce_prefixed(kKey, message);
    ASSERT_TRUE(opened) << piece;
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(opened->data()), opened->size()),
              text);
    // The text is sealed once: nothing is fed or finished after the tag.
    std::uint8_t b = 0;
    EXPECT_FALSE(seal->update(ByteView(&b, 1), &b));
    EXPECT_FALSE(seal->finish());
  }
  // Two seals under one key must not share a nonce.
  auto a = StreamingSeal::begin(kKey), b = StreamingSeal::begin(kKey);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->nonce(), b->nonce());
  EXPECT_EQ(StreamingSeal::begin(Bytes(31, 1)).error().message(), "encryption failed: invalid key");
}

}  // namespace
