/*
 * Checks the option readers by the records they return and by the exact text of their errors. The
 * first three tests pass parsed JSON values, and the last passes text, where a position joins the
 * message. Refusals are mostly tables of an input and its expected message, run through one loop
 * that traces the input.
 */
#include "app/generator/options.h"

#include <gtest/gtest.h>

#include "core/util/json.h"

namespace sorvel {
namespace {

using nlohmann::json;

// Covers the required key, the defaults, counts out of range, nulls and the array form of
// PasswordOptions.
TEST(GeneratorOptions, PasswordDefaultsCountsAndRefusals) {
  auto only = read_password_options(json{{"length", 16}});
  ASSERT_TRUE(only) << only.error();
  EXPECT_EQ(only->length, 16u);
  EXPECT_TRUE(only->uppercase && only->lowercase && only->numbers);
  EXPECT_FALSE(only->special || only->exclude_ambiguous || only->exclude_problematic);
  EXPECT_FALSE(only->custom_special || only->max_symbols);

  // Both lengths lie outside 4..128 and must come back unchanged, which shows that reading does
  // not clamp. The unknown key must not cause a refusal.
  for (json length : {json(0), json(100000)}) {
    auto r = read_password_options(json{{"length", length}, {"unknown_key", "kept out"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->length, length.get<std::uint64_t>());
  }
  // Null leaves the two std::optional fields empty. The table below shows the contrast: `special`
  // is a plain bool and refuses null.
  auto nulls = read_password_options(json{{"length", 8}, {"custom_special", nullptr}, {"max_symbols", nullptr}});
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->custom_special || nulls->max_symbols);

  // A negative integer is the right kind of number with a bad value, while 12.5 is the wrong type,
  // so their messages begin differently. The array row holds ten values for nine fields.
  const std::pair<json, std::string> refused[] = {
      {json::object(), "missing field `length`"},
      {json{{"length", -1}}, "invalid value: integer `-1`, expected u64"},
      {json{{"length", 12.5}}, "invalid type: floating point `12.5`, expected u64"},
      {json{{"length", "16"}}, "invalid type: string \"16\", expected u64"},
      {json{{"length", 8}, {"special", nullptr}}, "invalid type: null, expected a boolean"},
      {json{{"length", 8}, {"special", 1}}, "invalid type: integer `1`, expected a boolean"},
      {json("x"), "invalid type: string \"x\", expected struct PasswordOptions"},
      {json::array({16, true, true, true, true, false, false, nullptr, nullptr, 1}),
       "invalid length 10, expected fewer elements in array"},
  };
  for (const auto& [v, text] : refused) {
    // All rows share the same assertions, so the trace is what tells which input failed.
    SCOPED_TRACE(v.dump());
    auto r = read_password_options(v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text);
  }

  // An array may stop early, and the fields after its last value keep their defaults.
  auto array = read_password_options(json::array({16}));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->length, 16u);
  EXPECT_FALSE(array->special);
  // `special` is false by default and fifth in order, so a true here can only come from the fifth
  // value.
  auto five = read_password_options(json::array({16, true, true, true, true}));
  ASSERT_TRUE(five);
  EXPECT_TRUE(five->special);
}

TEST(GeneratorOptions, PassphraseWordListForms) {
  auto only = read_passphrase_options(json{{"word_count", 6}});
  ASSERT_TRUE(only);
  EXPECT_EQ(only->separator, "-");
  EXPECT_FALSE(only->capitalize || only->include_number);
  EXPECT_EQ(only->word_list, WordList::Eff);

  // nlohmann builds an object from a braced list of pairs that start with a string, so the inner
  // braces make {"bip39": null}.
  auto object_form = read_passphrase_options(json{{"word_count", 6}, {"word_list", {{"bip39", nullptr}}}});
  ASSERT_TRUE(object_form);
  EXPECT_EQ(object_form->word_list, WordList::Bip39);
  // An empty separator is a given value and must not fall back to "-".
  auto named = read_passphrase_options(json{{"word_count", 6}, {"word_list", "bip39"}, {"separator", ""}});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->word_list, WordList::Bip39);
  EXPECT_EQ(named->separator, "");

  // The name is matched by exact case, so "BIP39" is unknown. An empty object and one with two
  // keys share a message, since neither has a single key. {"eff": 1} has a known name, so the
  // fault reported is its content.
  const std::pair<json, std::string> refused[] = {
      {json{{"word_list", "eff"}}, "missing field `word_count`"},
      {json{{"word_count", 6}, {"word_list", "BIP39"}}, "unknown variant `BIP39`, expected `eff` or `bip39`"},
      {json{{"word_count", 6}, {"word_list", {{"eff", nullptr}, {"bip39", nullptr}}}},
       "invalid value: map, expected map with a single key"},
      {json{{"word_count", 6}, {"word_list", json::object()}}, "invalid value: map, expected map with a single key"},
      {json{{"word_count", 6}, {"word_list", 1}}, "invalid type: integer `1`, expected string or map"},
      {json{{"word_count", 6}, {"word_list", {{"eff", 1}}}}, "invalid type: integer `1`, expected unit variant"},
      {json{{"word_count", 6}, {"word_list", {{"diceware", nullptr}}}},
       "unknown variant `diceware`, expected `eff` or `bip39`"},
  };
  for (const auto& [v, text] : refused) {
    SCOPED_TRACE(v.dump());
    auto r = read_passphrase_options(v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text);
  }
}

TEST(GeneratorOptions, MemorableAndPin) {
  auto empty = read_memorable_options(json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->style, MemorableStyle::Pronounceable);
  EXPECT_FALSE(empty->syllable_count || empty->word_count);
  auto pattern = read_memorable_options(json{{"style", "pattern"}});
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->style, MemorableStyle::Pattern);
  EXPECT_FALSE(pattern->word_count);
  EXPECT_EQ(read_memorable_options(json{{"style", "Pattern"}}).error(),
            "unknown variant `Pattern`, expected `pronounceable` or `pattern`");
  // The array form needs both counts, null or not.
  auto array = read_memorable_options(json::array({"pattern", nullptr, 3}));
  ASSERT_TRUE(array);
  // The null holds the place of syllable_count, which lets the 3 land in word_count.
  EXPECT_EQ(array->word_count, 3u);
  EXPECT_EQ(read_memorable_options(json::array({"pattern"})).error(),
            "invalid length 1, expected struct MemorableOptions with 3 elements");

  EXPECT_EQ(read_pin_options(json::object()).error(), "missing field `length`");
  EXPECT_EQ(read_pin_options(json{{"length", 6}})->length, 6u);
}

TEST(GeneratorOptions, TextFormsNameDuplicatesAndPositions) {
  // Columns count from 1, so the closing brace of "{}" is at column 2.
  EXPECT_EQ(read_pin_options_text("{}").error(), "missing field `length` at line 1 column 2");
  EXPECT_EQ(read_pin_options_text("{\n \"length\": 4,\n \"length\": 5\n}\n").error(),
            "duplicate field `length` at line 4 column 1");
  // This message comes from the parser with its own position, and no second one is appended.
  EXPECT_EQ(read_password_options_text("").error(), "EOF while parsing a value at line 1 column 1");
  EXPECT_TRUE(read_password_options_text("{\"length\": 4} x").error().starts_with("trailing characters at line 1"));
  // Blanks around the value are allowed, unlike the stray "x" above.
  auto ok = read_password_options_text("  {\"length\": 16}  ");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->length, 16u);
  // The text is 11 characters long, so its closing bracket gives column 11.
  EXPECT_EQ(read_memorable_options_text("[\"pattern\"]").error(),
            "invalid length 1, expected struct MemorableOptions with 3 elements at line 1 column 11");
}

}  // namespace
}  // namespace sorvel
