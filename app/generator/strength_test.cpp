/*
 * Pins the rating at its bounds, the entropy estimate for chosen passwords, and the exact JSON
 * text. The tables state expected values as literals or formulas of their own, so changing a
 * bound, a penalty or a wording in the rating needs the matching row changed here.
 */
#include "app/generator/strength.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/util/json.h"

namespace sorvel {
namespace {

TEST(RateEntropy, LabelsTimesAndSuggestionsAtTheirBounds) {
  struct Case {
    double bits;
    const char* label;
    int score;
    const char* time;
    std::size_t suggestions;
  };
  // Several rows sit on a bound or next to it. At 40 bits the time is 0.55 seconds, still
  // "instant", while 41 bits give 1.1 and the first counted unit; 85 bits are the last whole
  // number with a count of centuries, 6129, before the bare word at 86.
  const Case cases[] = {
      {0, "Very Weak", 0, "instant", 3},    {27.99, "Very Weak", 0, "instant", 3},
      {28, "Weak", 1, "instant", 3},        {36, "Fair", 2, "instant", 2},
      {40, "Fair", 2, "instant", 1},        {41, "Fair", 2, "1 seconds", 1},
      {50, "Fair", 2, "9 minutes", 1},      {55, "Fair", 2, "5 hours", 1},
      {60, "Strong", 3, "7 days", 0},       {70, "Strong", 3, "19 years", 0},
      {75, "Strong", 3, "6 centuries", 0},  {85, "Strong", 3, "6129 centuries", 0},
      {86, "Strong", 3, "centuries", 0},    {100, "Very Strong", 4, "centuries", 0},
      {-5, "Very Weak", 0, "instant", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const PasswordStrength s = rate_entropy(c.bits);
    EXPECT_EQ(s.label, c.label);
    EXPECT_EQ(s.score, c.score);
    EXPECT_EQ(s.crack_time_display, c.time);
    EXPECT_EQ(s.suggestions.size(), c.suggestions);
    // The bits come back as given, even -5; the label, time and advice treat that like zero.
    EXPECT_EQ(s.entropy_bits, c.bits);
  }
  EXPECT_EQ(rate_entropy(0).suggestions,
            (std::vector<std::string>{"Add more characters or use a passphrase",
                                      "Consider using at least 12 characters",
                                      "Mix uppercase, lowercase, numbers, and symbols"}));
  EXPECT_EQ(rate_entropy(40).suggestions.at(0), "Mix uppercase, lowercase, numbers, and symbols");
  // 59.7 seconds shows as 60 seconds: the unit follows the unrounded time.
  const double bits_59_7 = std::log2(59.7 * 2e12);
  // Multiplying by 2e12 undoes the guess rate and the halving, so the time is 59.7 seconds, below
  // the bound of 60 where minutes begin.
  EXPECT_EQ(rate_entropy(bits_59_7).crack_time_display, "60 seconds");
}

TEST(PasswordStrengthReport, PoolLengthAndPenalties) {
  struct Case {
    std::string password;
    double bits;
    const char* label;
  };
  // The expected bits are the length in bytes times log2 of the pool, less 3 for each equal
  // neighbour pair and 5 for each run of three. The long digit row has 17 windows, of which 898 at
  // the turn is no run: 80 bits lost from 63.
  const Case cases[] = {
      {"", 0, "Very Weak"},
      {"qwertyyu", 8 * std::log2(26.0) - 3, "Weak"},          // one letter doubled, no runs
      {"Kxqqmz7#pw", 10 * std::log2(94.0) - 3, "Strong"},     // 62.55 bits
      {"aaaaaa", 6 * std::log2(26.0) - 15, "Very Weak"},      // four equal pairs... five: 15
      {"abc123", 6 * std::log2(36.0) - 10, "Very Weak"},      // one letter run, one digit run
      {"   ", 3 * std::log2(26.0) - 6, "Very Weak"},          // no class: pool taken as 26
      {"\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\xD0\xB4\xD0\xB5", 72, "Strong"},  // six Cyrillic letters
      {"abcd", 4 * std::log2(26.0) - 10, "Very Weak"},        // overlapping runs count twice
      {"aBc", 3 * std::log2(52.0) - 5, "Very Weak"},          // case is ignored in letter runs
      {"987", 3 * std::log2(10.0) - 5, "Very Weak"},          // falling digits
      {"0123456789876543210", 0, "Very Weak"},                // 16 runs: never below 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    const PasswordStrength s = password_strength_report(c.password);
    EXPECT_NEAR(s.entropy_bits, std::max(0.0, c.bits), 1e-9);
    EXPECT_EQ(s.label, c.label);
  }
  EXPECT_NEAR(password_strength_report("qwertyyu").entropy_bits, 34.60, 0.005);
  EXPECT_EQ(password_strength_report("Kxqqmz7#pw").crack_time_display, "39 days");
  EXPECT_TRUE(password_strength_report("Kxqqmz7#pw").suggestions.empty());
}

TEST(StrengthJson, MembersInTheirOrder) {
  // 13.5 has an exact binary form and so prints without stray digits; 60 prints as 60.0 because
  // the field is a double.
  GeneratedValue v{core::SecretString("ab12"), 13.5, rate_entropy(13.5)};
  EXPECT_EQ(core::dump_compact(generated_value_json(v)),
            R"({"value":"ab12","entropy_bits":13.5,"strength":{"entropy_bits":13.5,)"
            R"("crack_time_display":"instant","score":0,"label":"Very Weak","suggestions":[)"
            R"("Add more characters or use a passphrase","Consider using at least 12 characters",)"
            R"("Mix uppercase, lowercase, numbers, and symbols"]}})");
  EXPECT_EQ(core::dump_compact(strength_json(rate_entropy(60))),
            R"({"entropy_bits":60.0,"crack_time_display":"7 days","score":3,"label":"Strong","suggestions":[]})");
}

}  // namespace
}  // namespace sorvel
