/*
 * Checks passwords, PINs and UUIDs for refusals, length clamps, entropy, exclusions, the symbol
 * limit and uniform spread. The text of a result is read through value_of, and scalars decodes it
 * where a character may take several bytes. reference_password repeats the drawing steps in plain
 * form, and one test runs it beside PasswordMaker on two sources with equal seeds. The order of
 * draws is therefore under test itself: changing it in the maker means changing it in the
 * reference too.
 */
#include "app/generator/password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "app/generator/test_random.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

using testing::chi_square;
using testing::chi_square_critical_0001;
using testing::chi_square_critical_1e6;
using testing::FailingRandom;
using testing::SeededRandom;

// The other options keep their defaults, which the entropy checks below show to be upper case,
// lower case and digits: 26 + 26 + 10 = 62 characters, with special characters off.
PasswordOptions with_length(std::uint64_t n) {
  PasswordOptions o;
  o.length = n;
  return o;
}

std::string value_of(const GenResult<GeneratedValue>& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? std::string(r->value.view()) : std::string();
}

std::u32string scalars(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = core::decode_utf8(s, i);
    out += c.code;
    i += c.size;
  }
  return out;
}

TEST(BuildPassword, RefusalsAndRngFailure) {
  PasswordOptions none = with_length(16);
  none.uppercase = none.lowercase = none.numbers = none.special = false;
  none.custom_special = "abc";
  EXPECT_EQ(build_password(none).error(), "At least one character category must be enabled");

  PasswordOptions empty_special = with_length(16);
  empty_special.uppercase = empty_special.lowercase = empty_special.numbers = false;
  empty_special.special = true;
  empty_special.custom_special = "";
  EXPECT_EQ(build_password(empty_special).error(), "No characters available after applying exclusions");
  // All four custom characters belong to the problematic set, so the class is enabled but ends up
  // with nothing to draw from: the second error, not the first.
  empty_special.custom_special = "{}<>";
  empty_special.exclude_problematic = true;
  EXPECT_EQ(build_password(empty_special).error(), "No characters available after applying exclusions");

  // 20 picks and 19 swaps need at least 39 requests, more than any value here; 3 lies among the
  // picks and 30 among the swaps. The remainder by 6 keeps the PIN's number below its six digits:
  // 0, 3 and 0.
  for (int good : {0, 3, 30}) {
    FailingRandom rng(good);
    EXPECT_EQ(build_password(with_length(20), rng).error(), "RNG failure");
    FailingRandom pin(good % 6);
    EXPECT_EQ(build_pin(6, pin).error(), "RNG failure");
  }
  FailingRandom uuid;
  EXPECT_EQ(build_uuid(uuid).error(), "RNG failure");
}

TEST(BuildPassword, LengthsClassesAndEntropy) {
  EXPECT_EQ(value_of(build_password(with_length(2))).size(), 4u);
  EXPECT_EQ(value_of(build_password(with_length(500))).size(), 128u);

  auto twenty = build_password(with_length(20));
  ASSERT_TRUE(twenty);
  EXPECT_EQ(twenty->value.size(), 20u);
  // 20 characters from 62 give 20 * log2(62) = 119.08 bits, above the 100 at which the top label
  // starts; the 16 characters further down give 95.27 and stay "Strong".
  EXPECT_NEAR(twenty->entropy_bits, 119.08, 0.005);
  EXPECT_EQ(twenty->strength.label, "Very Strong");
  EXPECT_EQ(twenty->strength.entropy_bits, twenty->entropy_bits);

  EXPECT_NEAR(build_password(with_length(16))->entropy_bits, 16 * std::log2(62.0), 1e-9);
  EXPECT_EQ(build_password(with_length(16))->strength.label, "Strong");
  PasswordOptions all = with_length(16);
  all.special = true;
  // The default special set adds 28 characters to the 62, and 16 * log2(90) = 103.87 bits. The
  // problematic exclusion then takes {, }, < and > out of it, which leaves 86.
  EXPECT_NEAR(build_password(all)->entropy_bits, 16 * std::log2(90.0), 1e-9);
  EXPECT_EQ(build_password(all)->strength.label, "Very Strong");
  all.exclude_problematic = true;
  EXPECT_NEAR(build_password(all)->entropy_bits, 16 * std::log2(86.0), 1e-9);
  PasswordOptions ambiguous = with_length(16);
  ambiguous.exclude_ambiguous = true;
  EXPECT_NEAR(build_password(ambiguous)->entropy_bits, 16 * std::log2(24.0 + 25 + 8), 1e-9);

  // Four classes in four characters: one of each.
  PasswordOptions four = with_length(4);
  four.special = true;
  // Nothing is left to fill from the union here, so the counts are exact; they are taken over the
  // whole text because the shuffle may put a class anywhere.
  for (int i = 0; i < 50; ++i) {
    const std::string v = value_of(build_password(four));
    EXPECT_EQ(std::count_if(v.begin(), v.end(), ::isupper), 1) << v;
    EXPECT_EQ(std::count_if(v.begin(), v.end(), ::islower), 1) << v;
    EXPECT_EQ(std::count_if(v.begin(), v.end(), ::isdigit), 1) << v;
    EXPECT_EQ(std::count_if(v.begin(), v.end(), [](char c) { return kDefaultSpecialSet.find(c) != std::string_view::npos; }), 1) << v;
  }

  // An emptied special class beside another one is dropped without a word.
  PasswordOptions capitals = with_length(12);
  capitals.lowercase = capitals.numbers = false;
  capitals.special = true;
  capitals.custom_special = "";
  auto c = build_password(capitals);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->entropy_bits, 12 * std::log2(26.0), 1e-9);
  for (char ch : std::string(c->value.view())) EXPECT_TRUE(ch >= 'A' && ch <= 'Z');
}

TEST(BuildPassword, ExclusionsReachCustomSpecialTexts) {
  PasswordOptions o = with_length(128);
  o.special = true;
  // The two exclusions strip this text down to #. Since one character of each enabled class is
  // drawn and no symbol limit replaces it, # must then appear in every password.
  o.custom_special = "01IOl\"'<>\\`{}#";
  o.exclude_ambiguous = true;
  o.exclude_problematic = true;
  for (int i = 0; i < 20; ++i) {
    const std::string v = value_of(build_password(o));
    EXPECT_EQ(v.find_first_of("01IOl\"'<>\\`{}"), std::string::npos) << v;
    EXPECT_NE(v.find('#'), std::string::npos);
  }
}

TEST(BuildPassword, SymbolLimit) {
  PasswordOptions o = with_length(40);
  o.special = true;
  // A limit of 0 still draws special characters first and then swaps each for a letter or digit,
  // so the length stays 40.
  o.max_symbols = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string v = value_of(build_password(o));
    EXPECT_EQ(v.size(), 40u);
    EXPECT_EQ(v.find_first_of(kDefaultSpecialSet), std::string::npos) << v;
  }
  o.max_symbols = 2;
  for (int i = 0; i < 20; ++i) {
    const std::string v = value_of(build_password(o));
    EXPECT_LE(std::count_if(v.begin(), v.end(), [](char c) { return kDefaultSpecialSet.find(c) != std::string_view::npos; }), 2);
  }
  // No effect without `special`, nor when special characters are all there is.
  PasswordOptions only_special = with_length(10);
  // With no other class there is nothing to replace a symbol with, so the limit of 0 is passed
  // over and the text stays all symbols.
  only_special.uppercase = only_special.lowercase = only_special.numbers = false;
  only_special.special = true;
  only_special.max_symbols = 0;
  EXPECT_EQ(value_of(build_password(only_special)).find_first_not_of(kDefaultSpecialSet), std::string::npos);
  PasswordOptions off = with_length(10);
  off.max_symbols = 0;
  EXPECT_EQ(value_of(build_password(off)).size(), 10u);
  // A letter in the custom text counts as a symbol, and twice in the combined set.
  PasswordOptions letter = with_length(60);
  letter.uppercase = letter.numbers = false;
  letter.special = true;
  letter.custom_special = "a";
  letter.max_symbols = 0;
  // The table holds 26 letters plus the second a, 27 entries, and entropy counts that table before
  // the limit is applied. The replacements leave out the symbol wherever it came from, so the
  // lower-case a disappears as well.
  EXPECT_NEAR(build_password(letter)->entropy_bits, 60 * std::log2(27.0), 1e-9);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(value_of(build_password(letter)).find('a'), std::string::npos);
}

TEST(BuildPassword, WideSetsAndUnicodeCharacters) {
  std::string wide;  // 300 distinct characters above ASCII: beyond the byte sampler
  std::set<char32_t> allowed;
  // Code points 0x400 to 0x52B take two UTF-8 bytes: the lead byte carries the bits above the low
  // six, the next byte those six. 0x400 becomes 0xD0 0x80.
  for (char32_t c = 0x400; c < 0x400 + 300; ++c) {
    allowed.insert(c);
    wide += static_cast<char>(0xC0 | (c >> 6));
    wide += static_cast<char>(0x80 | (c & 0x3F));
  }
  PasswordOptions o = with_length(64);
  o.uppercase = o.lowercase = o.numbers = false;
  o.special = true;
  o.custom_special = wide;
  auto r = build_password(o);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->entropy_bits, 64 * std::log2(300.0), 1e-9);
  const std::u32string s = scalars(r->value.view());
  EXPECT_EQ(s.size(), 64u);
  for (char32_t c : s) EXPECT_TRUE(allowed.count(c));
}

// The password's steps written out plainly over the samplers: the maker must make the same
// draws in the same order, with its byte table or its wide one, reusing one output text.
std::u32string reference_password(const std::vector<std::u32string>& classes,
                                  std::u32string_view symbols,
                                  std::optional<std::size_t> max_symbols, std::size_t length,
                                  RandomSource& rng) {
  // A set of up to 256 costs one byte and a larger one four, so this cut-off has to match the
  // maker's, or the two sources would drift apart. The results are dereferenced unchecked, so the
  // source must not fail.
  auto pick = [&](std::size_t n) {
    return n <= 256 ? *random_byte_index(n, rng) : *random_index(n, rng);
  };
  std::u32string combined;
  for (const auto& c : classes) combined += c;
  std::u32string out;
  for (const auto& c : classes)
    if (out.size() < length) out += c[pick(c.size())];
  while (out.size() < length) out += combined[pick(combined.size())];
  // The shuffle runs from the last place down and may leave a character where it is, since i
  // itself is among the i + 1 choices. 20 characters take 19 draws. The text must not be empty:
  // size() - 1 is unsigned and would wrap.
  for (std::size_t i = out.size() - 1; i >= 1; --i) std::swap(out[i], out[pick(i + 1)]);
  if (!max_symbols) return out;
  std::u32string replacements;
  for (char32_t c : combined)
    if (symbols.find(c) == std::u32string_view::npos) replacements += c;
  if (replacements.empty()) return out;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (symbols.find(out[i]) != std::u32string_view::npos) positions.push_back(i);
  // Each round picks one remaining symbol at random and overwrites it. The last position moves
  // into the freed slot, which changes what later indices mean: with positions 2, 5, 9 and k = 0,
  // place 2 is replaced and the list becomes 9, 5.
  while (positions.size() > *max_symbols) {
    const std::size_t k = pick(positions.size());
    const std::size_t at = positions[k];
    positions[k] = positions.back();
    positions.pop_back();
    out[at] = replacements[pick(replacements.size())];
  }
  return out;
}

TEST(PasswordMaker, SameDrawsAsTheStepsIntoOneReusedText) {
  std::u32string wide;  // beyond the byte sampler
  for (char32_t c = 0x400; c < 0x400 + 300; ++c) wide += c;
  const std::u32string upper = U"ABCDEFGHIJKLMNOPQRSTUVWXYZ", lower = U"abcdefghijklmnopqrstuvwxyz",
                       digits = U"0123456789", special(scalars(kDefaultSpecialSet));
  struct Case {
    PasswordOptions options;
    std::vector<std::u32string> classes;
    std::u32string symbols;
  };
  std::vector<Case> cases;
  cases.push_back({with_length(20), {upper, lower, digits}, {}});
  PasswordOptions limited = with_length(30);
  limited.special = true;
  limited.max_symbols = 2;
  cases.push_back({limited, {upper, lower, digits, special}, special});
  PasswordOptions unicode = with_length(12);
  unicode.uppercase = unicode.numbers = false;
  unicode.special = true;
  // "é€a": a letter among the symbols
  unicode.custom_special = std::string("\xC3\xA9\xE2\x82\xAC") + "a";
  unicode.max_symbols = 1;
  cases.push_back({unicode, {lower, U"\u00E9\u20ACa"}, U"\u00E9\u20ACa"});
  PasswordOptions wide_set = with_length(16);
  wide_set.uppercase = wide_set.lowercase = wide_set.numbers = false;
  wide_set.special = true;
  std::string wide_text;
  for (char32_t c : wide) core::append_utf8(wide_text, c);
  wide_set.custom_special = wide_text;
  cases.push_back({wide_set, {wide}, {}});

  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    auto maker = PasswordMaker::from(c.options);
    ASSERT_TRUE(maker) << maker.error();
    // Equal seeds give both sides the same bytes, and neither source is restarted between
    // passwords. One draw too many or too few would therefore shift the passwords after it.
    SeededRandom ours(100 + k), steps(100 + k);
    std::string out;
    const std::optional<std::size_t> limit =
        c.options.max_symbols ? std::optional<std::size_t>(*c.options.max_symbols) : std::nullopt;
    for (int n = 0; n < 300; ++n) {
      ASSERT_TRUE(maker->make(out, ours));
      ASSERT_EQ(scalars(out),
                reference_password(c.classes, c.symbols, limit, c.options.length, steps))
          << "case " << k << " password " << n;
    }
    EXPECT_EQ(ours.requests, steps.requests) << "case " << k;
  }

  // A failing source leaves the reused text empty; the operating system's source fills it again.
  auto maker = PasswordMaker::from(with_length(20));
  ASSERT_TRUE(maker);
  std::string out;
  ASSERT_TRUE(maker->make(out));
  EXPECT_EQ(out.size(), 20u);
  FailingRandom failing(5);
  EXPECT_FALSE(maker->make(out, failing));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(maker->make(out));
  EXPECT_EQ(out.size(), 20u);
}

// Within each class, at each position, every character is as likely as the others (below
// `critical` for the degrees of freedom), and no password comes twice.
void expect_uniform_per_class_and_position(RandomSource& rng, double (*critical)(double)) {
  constexpr int kCount = 12000, kLength = 20;
  const std::string classes[] = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", "0123456789"};
  // Each class is judged on its own, because the guaranteed character of each class tilts the mix
  // between classes. A position holds a digit with chance (1 + 17 * 10/62) / 20, about 0.187, so
  // 12000 passwords give some 2245 digits there, near 225 of each.
  std::array<std::array<std::map<char, int>, 3>, kLength> seen{};
  std::set<std::string> made;
  for (int n = 0; n < kCount; ++n) {
    const std::string v = value_of(build_password(with_length(kLength), rng));
    EXPECT_TRUE(made.insert(v).second) << "password " << n << " came before";
    for (int p = 0; p < kLength; ++p)
      for (int k = 0; k < 3; ++k)
        if (classes[k].find(v[p]) != std::string::npos) ++seen[p][k][v[p]];
  }
  for (int p = 0; p < kLength; ++p) {
    for (int k = 0; k < 3; ++k) {
      std::vector<int> counts;
      int total = 0;
      for (char c : classes[k]) {
        // Indexing the map adds a zero for a character that never came up, so it still counts
        // against uniformity. Ten digits leave 9 degrees of freedom, 26 letters 25.
        counts.push_back(seen[p][k][c]);
        total += seen[p][k][c];
      }
      const double x = chi_square(counts, static_cast<double>(total) / counts.size());
      EXPECT_LT(x, critical(counts.size() - 1.0)) << "position " << p << " class " << k;
    }
  }
}

// From a scripted source, and from the operating system's, whose bytes come a block at a time.
TEST(BuildPassword, UniformPerClassAndPosition) {
  // The seeded counts are the same in each run, while those from the operating system change, so a
  // bound there can be passed by plain chance in any of the 60 comparisons; that run uses its own
  // critical value.
  SeededRandom seeded(0x5eed);
  {
    SCOPED_TRACE("seeded");
    expect_uniform_per_class_and_position(seeded, chi_square_critical_0001);
  }
  SCOPED_TRACE("the operating system");
  expect_uniform_per_class_and_position(os_random(), chi_square_critical_1e6);
}

TEST(BuildPin, DigitsClampsAndUniformity) {
  auto six = build_pin(6);
  ASSERT_TRUE(six);
  EXPECT_EQ(six->value.size(), 6u);
  // 6 * log2(10) = 19.93 bits, under the 28 where "Weak" begins. Requests for 1 and 20 digits are
  // brought to 4 and 12.
  EXPECT_NEAR(six->entropy_bits, 19.93, 0.005);
  EXPECT_EQ(six->strength.label, "Very Weak");
  EXPECT_EQ(six->strength.crack_time_display, "instant");
  auto one = build_pin(1);
  EXPECT_EQ(one->value.size(), 4u);
  EXPECT_NEAR(one->entropy_bits, 13.29, 0.005);
  auto twenty = build_pin(20);
  EXPECT_EQ(twenty->value.size(), 12u);
  EXPECT_NEAR(twenty->entropy_bits, 39.86, 0.005);

  SeededRandom rng(7);
  std::array<std::array<int, 10>, 12> counts{};
  constexpr int kCount = 5000;
  for (int i = 0; i < kCount; ++i) {
    const std::string v = value_of(build_pin(12, rng));
    for (int p = 0; p < 12; ++p) ++counts[p][v[p] - '0'];
  }
  for (int p = 0; p < 12; ++p)
    EXPECT_LT(chi_square(counts[p], kCount / 10.0), chi_square_critical_0001(9)) << p;
}

TEST(BuildUuid, VersionFourLowerCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = build_uuid();
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 36u);
    for (std::size_t p : {8u, 13u, 18u, 23u}) EXPECT_EQ((*id)[p], '-');
    // Index 14 opens the third group and holds the version; index 19 opens the fourth, where the
    // two top bits are fixed to 10, leaving 8, 9, a or b.
    EXPECT_EQ((*id)[14], '4');
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef-"), std::string::npos);
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(RandomSamplers, EmptyAndOversizedSetsAndOneRequestPerDraw) {
  SeededRandom rng(1);
  EXPECT_EQ(random_byte_index(0, rng).error(), "Cannot select from empty set");
  EXPECT_EQ(random_byte_index(257, rng).error(), "Cannot select from more than 256 elements with one byte");
  EXPECT_LT(*random_byte_index(256, rng), 256u);
  EXPECT_EQ(random_index(0, rng).error(), "Cannot select from empty list");
  // A 20-character password costs one request per draw: 20 picks and 19 swaps, plus rejections.
  SeededRandom counted(3);
  ASSERT_TRUE(build_password(with_length(20), counted));
  EXPECT_GE(counted.requests, 39u);
  EXPECT_LT(counted.requests, 60u);
}

}  // namespace
}  // namespace sorvel
