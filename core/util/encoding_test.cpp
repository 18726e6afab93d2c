/*
 * Checks each encoding against fixed texts in both directions, and the strict decoders against
 * their exact error texts and offsets. The error strings are part of what is tested, so a change
 * of wording or of the order of checks in the decoder shows up here. Base64 is also run over a
 * shared buffer, where a wrong write order would destroy input that is still to be read.
 */
#include "core/util/encoding.h"

#include <gtest/gtest.h>

namespace sorvel::core {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The lengths 0 to 6 give each kind of tail, with and without full groups before it. The last case
// has only high bytes and needs symbol 63, so it would catch bytes read as signed.
TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
  for (auto [plain, text] : cases) {
    EXPECT_EQ(base64_encode(plain), text);
    auto back = base64_decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes(plain));
  }
}

// Encoding over the bytes themselves and decoding back over the text, as a sealed store's
// append does in one buffer, for every tail length.
TEST(Base64, EncodesAndDecodesInPlace) {
  for (std::size_t n = 0; n <= 12; ++n) {
    std::vector<std::uint8_t> plain(n);
    // The product is cut to a byte, giving 0xf7, 0xee, 0xe5 and so on. The values differ from each
    // other, so a byte overwritten too early changes the result.
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(0xf7 * (i + 1));
    // The extra byte at the end is a guard: it must still be 0xaa after encoding, which shows that
    // nothing is written past the encoded size.
    std::vector<std::uint8_t> buf(base64_encoded_size(n) + 1, 0xaa);
    std::copy(plain.begin(), plain.end(), buf.begin());
    base64_encode_into(plain, reinterpret_cast<char*>(buf.data()));  // reads plain: a copy
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buf.data()), base64_encoded_size(n)),
              base64_encode(plain));
    std::copy(plain.begin(), plain.end(), buf.begin());
    base64_encode_into({buf.data(), n}, reinterpret_cast<char*>(buf.data()));
    const std::string text(reinterpret_cast<const char*>(buf.data()), base64_encoded_size(n));
    EXPECT_EQ(text, base64_encode(plain)) << n;
    EXPECT_EQ(buf.back(), 0xaa) << n;
    auto written = base64_decode_into(text, buf.data());
    ASSERT_TRUE(written) << n;
    // Only the first *written bytes are compared, as the buffer still holds the end of the encoded
    // text after them.
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + *written), plain) << n;
  }
  // The first quad is valid and the fault is in the last one, so a decoder that wrote as it went
  // would already have changed the text.
  std::string bad = "Zm9vYh==";
  EXPECT_EQ(base64_decode_into(bad, reinterpret_cast<std::uint8_t*>(bad.data())).error(),
            "non-zero trailing bits");
  EXPECT_EQ(bad, "Zm9vYh==");  // nothing written
}

TEST(Base64, RefusesEveryNonCanonicalForm) {
  // Several entries have more than one fault, and the expected text fixes which is named: "Zm9v\n"
  // also has a bad length, but the stray symbol is reported.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zg", "invalid length 2"},                     // padding missing
      {"Zg=", "invalid length 3"},                    // padding short
      {"Zh==", "non-zero trailing bits"},             // "f" with a set trailing bit
      {"Zm9=", "non-zero trailing bits"},
      {"Zg==Zg==", "invalid padding"},                // padding in the middle
      {"Z===", "invalid padding"},
      {"Zm9v\n", "invalid symbol 0x0a at offset 4"},  // no white space
      {" Zm9v", "invalid symbol 0x20 at offset 0"},
      {"Zm9-", "invalid symbol '-' at offset 3"},     // URL-safe alphabet is not ours
      {"Zm9_", "invalid symbol '_' at offset 3"},
      {"=Zg=", "invalid padding"},
      // Where a symbol stops being shown as itself: '!' and '~' are, DEL and high bytes not.
      {"Zm9!", "invalid symbol '!' at offset 3"},
      {"Zm9~", "invalid symbol '~' at offset 3"},
      {"Zm9\x7f", "invalid symbol 0x7f at offset 3"},
      {"Zm9\xff", "invalid symbol 0xff at offset 3"},
      {"Zm9v\xc3\xa9Zm", "invalid symbol 0xc3 at offset 4"},
  };
  for (auto [text, error] : cases) {
    auto r = base64_decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

TEST(Base64Url, UnpaddedTextRefusesTheStandardAlphabetsOwnSymbols) {
  // The sextets 62, 63 and 60 make 0xfbff00, so both URL-safe symbols and an omitted '=' are
  // covered at once.
  EXPECT_EQ(*base64url_decode_unpadded("-_8"), (std::vector<std::uint8_t>{0xfb, 0xff}));
  EXPECT_EQ(base64url_decode_unpadded("ab+c").error(), "invalid symbol '+' at offset 2");
  EXPECT_EQ(base64url_decode_unpadded("abc=").error(), "invalid symbol '=' at offset 3");
  EXPECT_EQ(base64url_decode_unpadded("abcde").error(), "invalid length 5");
}

TEST(Hex, RoundTripsAndRefusesBadDigits) {
  // 0x00 checks that leading zero digits are kept, 0xff that high bytes are not read as signed.
  std::vector<std::uint8_t> v{0x00, 0xab, 0x7f, 0xff};
  EXPECT_EQ(hex_encode(v), "00ab7fff");
  EXPECT_EQ(*hex_decode("00AB7fff"), v);
  EXPECT_EQ(hex_decode("abc").error(), "odd length 3");
  EXPECT_EQ(hex_decode("0g").error(), "invalid character 'g' at offset 1");
  // The literal is split because a hex escape takes every hex digit after it: "\x1f0" would be a
  // single, too large character.
  EXPECT_EQ(hex_decode("ab\x1f" "0").error(), "invalid character 0x1f at offset 2");
}

// Covers upper- and lowercase digits, bytes that are not UTF-8, and a "%" with none, one or two
// wrong characters after it. "+" changes only when asked for.
TEST(Percent, DecodesEscapesAndKeepsTheRest) {
  EXPECT_EQ(percent_decode("notes%2Fplan.md"), "notes/plan.md");
  EXPECT_EQ(percent_decode("%e2%80%a6%FF"), "\xe2\x80\xa6\xff");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz+a"), "%zz+a");
  EXPECT_EQ(percent_decode("a+b%20c", true), "a b c");
}

// "..." and "a/.." show that the dot rule looks at the whole text, and "%" is itself escaped so
// that decoding gives the input back.
TEST(Encoding, PercentEncodeComponent) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"notes/plan.md", "notes%2Fplan.md"}, {"a b", "a%20b"},   {"a&b=c", "a%26b%3Dc"},
      {"Az09-._~", "Az09-._~"},             {"\xe2\x80\xa6", "%E2%80%A6"}, {"", ""},
      {".", "%2E"},                         {"..", "%2E%2E"},   {"...", "..."},
      {"a/..", "a%2F.."},                   {"%+?#", "%25%2B%3F%23"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode_component(in), out) << in;
}

}  // namespace
}  // namespace sorvel::core
