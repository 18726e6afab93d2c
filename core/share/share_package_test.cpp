/*
 * Seals shares, opens them again and compares the resulting JSON and error texts literally, so a
 * reworded message or a reordered key fails here. Time is fixed through ManualClock and explicit
 * instants. Salt and nonce stay random, which is why sealed bytes are checked by size or by being
 * different, never against a stored value. Damaged packages are made by altering one part of a
 * good one or by sealing a text that the normal writers would not produce.
 */
#include "core/share/share_package.h"

#include <gtest/gtest.h>

#include "core/share/share_open.h"
#include "core/util/clock.h"
#include "core/util/encoding.h"

namespace sorvel::core {

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// ShareError and not in the unnamed one below.
void PrintTo(const ShareError& e, std::ostream* os) { *os << e.variant() << "(" << e.text << ")"; }

namespace {

// 13 bytes, above the minimum of 8.
constexpr std::string_view kCode = "correct horse";

ManualClock clock_at(std::int64_t secs) { return ManualClock(UtcTime{secs, 0}); }

// value() throws when the text is not Base64, which fails the test that called it.
std::size_t decoded_size(const std::string& b64) { return base64_decode(b64).value().size(); }

TEST(SharePackage, PageShareOpensWithTheSameExpiryInsideAndOutside) {
  ManualClock clock = clock_at(1'740'821'400);
  // The quarter second checks that fractions survive: 250'000'000 ns has to come back as ".250Z".
  const UtcTime expiry{1'740'821'400 + 24 * 3600, 250'000'000};
  auto p = seal_page_share(kCode, "Trip ✈", {"a", "b", "a"}, "travel", "Ünïcode 😀 body", expiry, clock);
  ASSERT_TRUE(p) << p.error().variant();
  // 16 bytes are five groups of three and one byte left over: six groups of four characters, the
  // last ending in "==".
  EXPECT_EQ(p->salt.size(), 24u);
  EXPECT_TRUE(p->salt.ends_with("=="));
  const std::string payload = page_payload_json(
      PagePayload{"Trip ✈", {"a", "b", "a"}, "travel", "Ünïcode 😀 body", expiry});
  // GCM ciphertext is as long as its plaintext, so nonce and tag alone account for the 28 extra
  // bytes.
  EXPECT_EQ(decoded_size(p->payload), payload.size() + 28);
  const std::string json = share_package_json(*p);
  // The expected prefix breaks off inside `expires_at` to pin that this key follows `created_at`;
  // the next check takes up from there.
  EXPECT_TRUE(json.starts_with(R"({"sorvel_share":1,"type":"page","created_at":"2025-03-01T09:30:00Z","ex)")) << json;
  EXPECT_NE(json.find(R"("expires_at":"2025-03-02T09:30:00.250Z","title":"Trip ✈","salt":")"), std::string::npos);

  auto opened = open_share_package(*p, kCode, expiry);  // the equal instant still opens
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(*opened,
            R"({"type":"page","title":"Trip ✈","tags":["a","b","a"],"folder":"travel","content":"Ünïcode 😀 body",)"
            R"("expires_at":"2025-03-02T09:30:00.250Z"})");
  auto late = open_share_package(*p, kCode, UtcTime{expiry.secs + 1, expiry.nanos});
  EXPECT_EQ(late.error(), ShareError::expired());
  // The instant is one that opened above, so the last letter of the code is the only possible
  // cause of the failure.
  EXPECT_EQ(open_share_package(*p, "correct horsf", expiry).error(), ShareError::decryption());
}

TEST(SharePackage, NoExpiryLeavesTheKeyOutAndSealingTwiceDiffers) {
  ManualClock clock;
  // The empty key must be kept, not dropped. The label holds brackets, colons and one backslash,
  // which the JSON below has to write as two.
  std::vector<SecretField> fields{{"user", "me"}, {"url", "https://x.example/a"}, {"", "loose"}};
  auto a = seal_secret_share(kCode, "Bank]:::\\", fields, std::nullopt, clock);
  auto b = seal_secret_share(kCode, "Bank]:::\\", fields, std::nullopt, clock);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(share_package_json(*a).find("expires_at"), std::string::npos);
  // The inputs are identical, so only the fresh salt and nonce can make the two packages differ.
  EXPECT_NE(a->salt, b->salt);
  EXPECT_NE(a->payload, b->payload);
  EXPECT_EQ(a->title, b->title);
  EXPECT_EQ(a->type, "secret");
  // A moment in 2096: without an expiry the share opens however late it is.
  auto opened = open_share_package(*a, kCode, UtcTime{4'000'000'000, 0});
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, R"({"type":"secret","label":"Bank]:::\\","fields":[{"key":"user","value":"me"},)"
                     R"({"key":"url","value":"https://x.example/a"},{"key":"","value":"loose"}]})");
}

TEST(SharePackage, AccessCodeLengthCountsBytes) {
  ManualClock clock;
  EXPECT_EQ(seal_page_share("1234567", "t", {}, "", "", std::nullopt, clock).error(),
            ShareError::password_too_short());
  EXPECT_EQ(seal_secret_share("", "t", {}, std::nullopt, clock).error(), ShareError::password_too_short());
  // Eight bytes is the first length accepted, and an empty page is no obstacle to sealing.
  EXPECT_TRUE(seal_page_share("12345678", "t", {}, "", "", std::nullopt, clock));
  EXPECT_TRUE(seal_secret_share("éééé", "t", {}, std::nullopt, clock));  // 4 characters, 8 bytes
}

TEST(SharePackage, GeneratedCodesAreUrlSafe) {
  // One code could lack the two characters in which the Base64 alphabets differ by chance; fifty
  // codes give 2150 characters to look through.
  for (int i = 0; i < 50; ++i) {
    auto code = generate_access_code();
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), 43u);
    EXPECT_EQ(code->view().find_first_of("+/="), std::string_view::npos);
  }
}

TEST(SharePackage, ReaderTakesAnyOrderAndRefusesDuplicatesAndGaps) {
  auto r = read_share_package(
      R"({"payload":"AAAA","extra":[1],"salt":"c2FsdA==","title":"T","created_at":"2025-03-01T10:30:00+01:00","type":"page","sorvel_share":1})");
  ASSERT_TRUE(r) << r.error();
  // 10:30 at +01:00 is 09:30 UTC, so the offset is applied and the instant equals that of the
  // first test.
  EXPECT_EQ(r->created_at, (UtcTime{1'740'821'400, 0}));
  EXPECT_FALSE(r->expires_at);
  // The package reader checks structure only: the salt "x" is not valid Base64, yet the missing
  // `payload` is what gets reported.
  EXPECT_EQ(read_share_package(R"({"sorvel_share":1,"type":"page","created_at":"2025-03-01T09:30:00Z","title":"T","salt":"x"})")
                .error(),
            "missing field `payload`");
  EXPECT_EQ(read_share_package(R"({"sorvel_share":1,"type":"page","created_at":"2025-03-01T09:30:00Z","title":"T","title":"U","salt":"x","payload":"y"})")
                .error(),
            "duplicate field `title`");
}

TEST(ShareReference, LinksAndIds) {
  struct Case {
    std::string_view text;
    std::string_view id;  // empty: refused
    std::optional<std::string_view> code;
  };
  // The first case trims the blanks before cutting, so the code does not end in spaces. The
  // no-break space and the em space are trimmed as well. Sixteen letters pass and seventeen do
  // not, and a link ending in "/" leaves an empty id.
  const Case cases[] = {
      {"  https://share.example/s/AbC123?x=1#k3y?q  \n", "AbC123", "k3y?q"},
      {"AbC123", "AbC123", std::nullopt},
      {"AbC123#", "AbC123", std::nullopt},
      {"\u00a0AbC123\u2003", "AbC123", std::nullopt},
      {"abcdefghijklmnop", "abcdefghijklmnop", std::nullopt},
      {"https://share.example/s/", "", std::nullopt},
      {"abcdefghijklmnopq", "", std::nullopt},
      {"ab-c", "", std::nullopt},
      {"ab_c", "", std::nullopt},
      {"abé", "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = parse_share_reference(c.text);
    if (c.id.empty()) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), ShareError::invalid_package("invalid share ID format"));
      continue;
    }
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->id, c.id);
    // Comparing optionals tells a missing code from an empty one, which matters for "AbC123#".
    EXPECT_EQ(r->access_code, c.code ? std::optional<std::string>(*c.code) : std::nullopt) << c.text;
  }
}

// Packages whose outer record or sealed text is damaged; each fails with its own text.
TEST(ShareOpen, DamagedPackagesAreRefused) {
  ManualClock clock;
  const UtcTime now = clock.now();
  // Seals any text under the right code, bypassing the payload writers, so that the checks after
  // decryption can be reached.
  auto seal_text = [&](std::string_view type, std::string_view text) {
    return seal_share_package(type, "T", kCode, as_bytes(text), std::nullopt, clock).value();
  };
  SharePackage good = seal_text("page", R"({"title":"t","tags":[],"folder":"","content":"c"})");

  SharePackage v2 = good;
  v2.sorvel_share = 2;
  EXPECT_EQ(open_share_package(v2, kCode, now).error().text, "unsupported format version");
  SharePackage bad_salt = good;
  bad_salt.salt = "!!";
  EXPECT_TRUE(open_share_package(bad_salt, kCode, now).error().text.starts_with("invalid salt: "));
  SharePackage bad_payload = good;
  // Three characters without padding do not form a complete Base64 group.
  bad_payload.payload = "abc";
  EXPECT_TRUE(open_share_package(bad_payload, kCode, now).error().text.starts_with("invalid payload: "));
  SharePackage short_payload = good;
  // One byte less than nonce and tag together, so there is nothing to decrypt; the error is the
  // same as for a wrong code.
  short_payload.payload = base64_encode(std::string(27, 'x'));
  EXPECT_EQ(open_share_package(short_payload, kCode, now).error(), ShareError::decryption());
  SharePackage short_salt = good;
  // The salt decodes without trouble, but six bytes are below Argon2's minimum of eight, so the
  // derivation itself refuses.
  short_salt.salt = base64_encode(std::string(6, 's'));
  // The derivation's own text, as the key layer words it.
  EXPECT_EQ(open_share_package(short_salt, kCode, now).error(),
            ShareError::encryption("key derivation failed: Salt is too short"));
  SharePackage flipped = good;
  auto bytes = base64_decode(flipped.payload).value();
  // Byte 20 lies behind the 12-byte nonce, within the ciphertext, so the tag no longer matches.
  bytes[20] ^= 1;
  flipped.payload = base64_encode(bytes);
  EXPECT_EQ(open_share_package(flipped, kCode, now).error(), ShareError::decryption());

  SharePackage other = good;
  // The type is compared exactly, and only after decryption and the expiry check have succeeded.
  other.type = "Page";
  EXPECT_EQ(open_share_package(other, kCode, now).error().text, "unknown type: Page");
  EXPECT_EQ(open_share_package(seal_text("page", R"({"title":"t","title":"u","tags":[],"folder":"","content":"c"})"),
                               kCode, now)
                .error(),
            ShareError::invalid_package("duplicate field `title`"));
  EXPECT_EQ(open_share_package(seal_text("secret", R"({"label":"l","fields":[{"key":"k"}]})"), kCode, now).error(),
            ShareError::invalid_package("missing field `value`"));
  // Only the 14 characters of the prefix are compared; the position of the bad byte follows them.
  EXPECT_EQ(open_share_package(seal_text("page", "\xff\xfe"), kCode, now).error().text.substr(0, 14),
            "invalid UTF-8:");
  // The expiry check cannot read this text either and lets it pass, so the message with the column
  // comes from the payload reader.
  auto trailing = open_share_package(seal_text("page", R"({"title":"t","tags":[],"folder":"","content":"c"} x)"), kCode, now);
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().text.find("column"), std::string::npos) << trailing.error().text;
  auto empty_fields = open_share_package(seal_text("secret", R"({"label":"l","fields":[]})"), kCode, now);
  ASSERT_TRUE(empty_fields);
  EXPECT_EQ(*empty_fields, R"({"type":"secret","label":"l","fields":[]})");
}

TEST(ShareOpen, PreviewUsesTheOuterExpiryWithoutDecrypting) {
  SharePackage p;
  // Neither the version nor the type is one that could be opened, and there is no salt or payload:
  // the preview copies metadata without judging it.
  p.sorvel_share = 2;
  p.type = "other";
  p.title = "T";
  p.created_at = UtcTime{1'740'821'400, 500'000'000};
  EXPECT_EQ(share_preview_json("AbC", p, UtcTime{1'900'000'000, 0}),
            R"({"id":"AbC","title":"T","share_type":"other","created_at":"2025-03-01T09:30:00.500+00:00",)"
            R"("expires_at":null,"expired":false})");
  p.expires_at = UtcTime{1'740'821'401, 0};
  // The equal instant is not yet expired; one nanosecond later, in the next check, it is.
  EXPECT_NE(share_preview_json("AbC", p, UtcTime{1'740'821'401, 0}).find(R"("expired":false)"), std::string::npos);
  EXPECT_NE(share_preview_json("AbC", p, UtcTime{1'740'821'401, 1}).find(R"("expires_at":"2025-03-01T09:30:01+00:00","expired":true)"),
            std::string::npos);
}

}  // namespace
}  // namespace sorvel::core
