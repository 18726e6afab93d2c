/*
 * Tests the sealed formats byte by byte: exact sizes and offsets, round trips, and the kind or
 * text of the error for damaged input. Valid data is sealed under one shared key, then cut,
 * altered or opened with another key to reach a particular check. Where several checks could
 * refuse an input, the expected error also pins which runs first.
 */
#include "core/crypto/sealed.h"

#include <gtest/gtest.h>

namespace {

using namespace sorvel::core;

const Bytes kSealedKey(32, 0x11);
using Kind = CryptoError::Kind;

std::string str(ByteView b, std::size_t off, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(b.data()) + off, len);
}

TEST(SealedAttachment, LayoutAndRoundTrip) {
  auto empty = seal_attachment(kSealedKey, {});
  ASSERT_TRUE(empty);
  // 16 marker + 12 nonce + 0 content + 16 tag.
  EXPECT_EQ(empty->size(), 44u);
  EXPECT_TRUE(open_attachment(kSealedKey, *empty)->empty());

  Bytes content = {'P', 'N', 'G', 0, 1, 2};
  auto sealed = *seal_attachment(kSealedKey, content);
  EXPECT_EQ(sealed.size(), content.size() + 44);
  EXPECT_EQ(str(sealed, 0, 16), "SORVEL-SEALED-1\n");
  EXPECT_TRUE(is_sealed_attachment(sealed));
  EXPECT_EQ(*open_attachment(kSealedKey, sealed), content);
  // Each seal draws a new nonce, so equal key and content still give different bytes.
  EXPECT_NE(*seal_attachment(kSealedKey, content), sealed);
}

TEST(SealedAttachment, Refusals) {
  auto sealed = *seal_attachment(kSealedKey, as_bytes("x"));
  Bytes no_lf(sealed.begin(), sealed.end());
  // Index 15 is the marker's line feed, its last byte.
  no_lf[15] = ' ';
  EXPECT_EQ(open_attachment(kSealedKey, no_lf).error().message(),
            "invalid vault key file: not a sealed attachment");
  // 15 bytes, the marker without its line feed: the marker check answers before the length check.
  EXPECT_EQ(open_attachment(kSealedKey, as_bytes("SORVEL-SEALED-1")).error().kind,
            Kind::InvalidVaultKey);
  // The full marker and 11 more bytes, one short of a nonce, so the length check refuses it.
  EXPECT_EQ(open_attachment(kSealedKey, as_bytes("SORVEL-SEALED-1\n0123456789a")).error().kind,
            Kind::Decryption);
  EXPECT_EQ(open_attachment(Bytes(32, 0x12), sealed).error().kind, Kind::Decryption);
  Bytes flipped = sealed;
  flipped.back() ^= 1;
  EXPECT_EQ(open_attachment(kSealedKey, flipped).error().kind, Kind::Decryption);
  EXPECT_EQ(seal_attachment(Bytes(31, 0), {}).error().message(), "encryption failed: invalid key");
}

TEST(WrappedKey, LayoutRoundTripAndRefusals) {
  Bytes inner(32, 0x77);
  auto w = *wrap_key(kSealedKey, inner);
  // 20 marker + 12 nonce + 32 key + 16 tag.
  EXPECT_EQ(w.size(), 80u);
  EXPECT_EQ(str(w, 0, 20), "SORVEL-WRAPPED-KEY-1");
  auto back = open_wrapped_key(kSealedKey, w);
  ASSERT_TRUE(back);
  EXPECT_TRUE(constant_time_eq(back->span(), ByteView(inner)));
  // The magic is intact but the nonce lacks one byte; this gives the same error as a wrong magic.
  EXPECT_EQ(open_wrapped_key(kSealedKey, ByteView(w).first(31)).error().message(),
            "invalid vault key file: not a wrapped key");
  Bytes bad = w;
  bad[0] = 's';
  EXPECT_EQ(open_wrapped_key(kSealedKey, bad).error().kind, Kind::InvalidVaultKey);
  // 32 bytes pass the length check with nothing left as sealed data, so the refusal comes from
  // aead_open.
  EXPECT_EQ(open_wrapped_key(kSealedKey, ByteView(w).first(32)).error().kind, Kind::Decryption);
  EXPECT_EQ(wrap_key(Bytes(33, 0), inner).error().message(), "encryption failed: invalid key");
}

TEST(BundleEnvelope, LayoutAndRoundTrip) {
  Bytes bundle(100, 0xAB);
  auto env = *seal_bundle_envelope(kSealedKey, bundle, kBundleIncremental, {});
  // 32 header + 100 bundle + 16 tag.
  ASSERT_EQ(env.size(), 148u);
  EXPECT_EQ(str(env, 0, 6), "SSYNC1");
  EXPECT_EQ(env[6], 1);
  EXPECT_EQ(env[7], 1);
  // With an empty id, its 8 bytes and the 4 after them stay zero.
  EXPECT_EQ(Bytes(env.begin() + 20, env.begin() + 32), Bytes(12, 0));
  auto opened = open_bundle_envelope(kSealedKey, env);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->bundle, bundle);
  EXPECT_EQ(opened->type, 1);

  auto with_id = *seal_bundle_envelope(kSealedKey, {}, kBundleSnapshot, as_bytes("0123456789"));
  EXPECT_EQ(str(with_id, 20, 8), "01234567");
  EXPECT_EQ(Bytes(with_id.begin() + 28, with_id.begin() + 32), Bytes(4, 0));
  EXPECT_EQ(open_bundle_envelope(kSealedKey, with_id)->type, 2);
  auto short_id = *seal_bundle_envelope(kSealedKey, {}, kBundleSnapshot, as_bytes("ab"));
  // The length argument keeps the six padding zeros, at which the literal alone would end.
  EXPECT_EQ(str(short_id, 20, 8), std::string("ab\0\0\0\0\0\0", 8));

  // The same 31-byte key gives "invalid key" for an attachment; the envelope replaces that with
  // its own text.
  EXPECT_EQ(seal_bundle_envelope(Bytes(31, 0), bundle, 1, {}).error().message(),
            "encryption failed: bundle encryption failed");
}

TEST(BundleEnvelope, HeaderChecksInOrder) {
  auto env = *seal_bundle_envelope(kSealedKey, Bytes(100, 1), kBundleIncremental, {});
  // Works on a copy, so each case differs from the valid envelope in one byte.
  auto changed = [&](std::size_t at, std::uint8_t v) {
    Bytes t = env;
    t[at] = v;
    return t;
  };
  struct Case {
    Bytes input;
    std::string message;
  };
  const std::string dec = CryptoError::decryption().message();
  // The first five cases stop at the length, magic, version or type check. The rest pass those and
  // fail at the tag; byte 100 lies in the encrypted bundle, which spans 32 to 131.
  const std::vector<Case> cases = {
      {Bytes(env.begin(), env.begin() + 47), dec},
      {changed(0, 'X'), "encryption failed: invalid bundle magic"},
      {changed(6, 2), "encryption failed: unsupported bundle version: 2"},
      {changed(7, 3), "encryption failed: unknown bundle type byte: 0x03"},
      {changed(7, 0xAB), "encryption failed: unknown bundle type byte: 0xab"},
      {changed(7, 2), dec},   // the header is authenticated
      {changed(25, 9), dec},  // identifier
      {changed(30, 1), dec},  // reserved
      {changed(100, env[100] ^ 1), dec},
  };
  for (const auto& c : cases) {
    auto r = open_bundle_envelope(kSealedKey, c.input);
    // Stops the test on an unexpected success, where there is no error to read.
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // A wrong magic on a too-short input is still reported as too short.
  EXPECT_EQ(open_bundle_envelope(kSealedKey, as_bytes("XXXXXX")).error().kind, Kind::Decryption);
}

TEST(SyncGroupKey, DependsOnPasswordAndGroup) {
  auto a = derive_sync_group_key("group password", "group-1");
  auto b = derive_sync_group_key("group password", "group-2");
  // Repeats the first inputs to show that the derivation uses nothing random.
  auto a2 = derive_sync_group_key("group password", "group-1");
  ASSERT_TRUE(a && b && a2);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_FALSE(constant_time_eq(a->span(), b->span()));
  EXPECT_TRUE(constant_time_eq(a->span(), a2->span()));
}

}  // namespace
