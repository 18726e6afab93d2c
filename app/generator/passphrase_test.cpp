/*
 * Checks the word lists and then the passphrases and memorable passwords built from them: their
 * shape, entropy, strength label and error text. Small helpers make options and cut a phrase back
 * into its words, which are looked up in the same lists the builders draw from. Single results
 * come from the default random source, while the tests that loop over many phrases use a seeded
 * one. Entropy is compared with a small tolerance except where the result is a whole number.
 */
#include "app/generator/passphrase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "app/generator/test_random.h"
#include "app/generator/word_lists.h"
#include "tests/peer.h"

namespace sorvel {
namespace {

using testing::chi_square;
using testing::chi_square_critical_0001;
using testing::FailingRandom;
using testing::SeededRandom;

// Returns at least one piece, and a separator at the end gives an empty last one. The separator
// must not be empty, because the search would then match at the same place for ever. The pieces
// are copies, so they outlast the temporary result whose view is passed in.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t next; (next = s.find(sep, at)) != std::string_view::npos; at = next + sep.size())
    out.emplace_back(s.substr(at, next - at));
  out.emplace_back(s.substr(at));
  return out;
}

// The count is stored as given, which lets the tests ask for values outside 3..12.
PassphraseOptions words(std::uint64_t n, WordList list = WordList::Eff) {
  PassphraseOptions o;
  o.word_count = n;
  o.word_list = list;
  return o;
}

// Binary mode keeps the bytes as they are for an exact comparison. A file that cannot be opened
// yields an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The sizes matter beyond the lists themselves, since entropy is computed from them: 2048 words
// give exactly 11 bits each and 7776 give about 12.92.
TEST(WordLists, CompiledInExactlyAsThePackagesShipThem) {
  EXPECT_EQ(eff_large_words().size(), 7776u);
  EXPECT_EQ(bip39_english_words().size(), 2048u);
  EXPECT_EQ(memorable_words().size(), 195u);
  EXPECT_EQ(eff_large_words().front(), "abacus");
  EXPECT_EQ(eff_large_words().back(), "zoom");
  EXPECT_EQ(bip39_english_words().front(), "abandon");
  EXPECT_EQ(bip39_english_words().back(), "zoo");
  int hyphenated = 0;
  // Each comparison adds 0 or 1. These four words are why tests that need whole words back do not
  // split EFF phrases at a hyphen.
  for (std::string_view w : eff_large_words()) hyphenated += w.find('-') != std::string_view::npos;
  EXPECT_EQ(hyphenated, 4);
  // The data files in the tree, and the files of the Debian packages they come from.
  const std::string tree = std::string(SORVEL_SOURCE_DIR) + "/app/generator/wordlists/";
  EXPECT_EQ(eff_large_text(), read_file(tree + "eff_large_wordlist.txt"));
  EXPECT_EQ(bip39_english_text(), read_file(tree + "bip39_english.txt"));
  const std::string eff = "/usr/lib/python3/dist-packages/diceware/wordlists/wordlist_en_eff.txt";
  const std::string bip = "/usr/lib/python3/dist-packages/mnemonic/wordlist/english.txt";
  // Both files are checked before they are read, because read_file does not tell a missing file
  // from an empty one.
  SORVEL_REQUIRE_PEER(std::ifstream(eff).good(), "diceware's word list");
  SORVEL_REQUIRE_PEER(std::ifstream(bip).good(), "python3-mnemonic's word list");
  EXPECT_EQ(eff_large_text(), read_file(eff));
  EXPECT_EQ(bip39_english_text(), read_file(bip));
}

TEST(BuildPassphrase, CountsSeparatorsAndEntropy) {
  EXPECT_EQ(split(build_passphrase(words(1))->value.view(), "-").size(), 3u);
  // The 50 is clamped to 12 words.
  PassphraseOptions twelve = words(50, WordList::Bip39);
  twelve.separator = " ";
  auto bip = build_passphrase(twelve);
  ASSERT_TRUE(bip);
  EXPECT_EQ(split(bip->value.view(), " ").size(), 12u);
  // 12 * 11 bits is a whole number, so it can be compared exactly.
  EXPECT_EQ(bip->entropy_bits, 132.0);
  EXPECT_EQ(bip->strength.label, "Very Strong");
  // Three words give 3 * 12.925 bits.
  EXPECT_NEAR(build_passphrase(words(3))->entropy_bits, 38.77, 0.005);
  EXPECT_EQ(build_passphrase(words(3))->strength.label, "Fair");
  EXPECT_NEAR(build_passphrase(words(6))->entropy_bits, 77.55, 0.005);
  EXPECT_EQ(build_passphrase(words(6))->strength.label, "Strong");
  PassphraseOptions number = words(6);
  number.include_number = true;
  // The digit adds log2(10) = 3.32 to the 77.55 bits of six words.
  EXPECT_NEAR(build_passphrase(number)->entropy_bits, 80.87, 0.005);

  PassphraseOptions joined = words(4);
  joined.separator = "";
  // Without a separator the phrase cannot be cut up, so only its characters are checked. The
  // hyphen is allowed because some EFF words contain one.
  const std::string glued(build_passphrase(joined)->value.view());
  EXPECT_EQ(glued.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos);
  PassphraseOptions multi = words(5);
  // A separator of two characters shows that it is inserted whole and is not limited to one
  // character.
  multi.separator = "<>";
  EXPECT_EQ(split(build_passphrase(multi)->value.view(), "<>").size(), 5u);

  FailingRandom failing(2);
  EXPECT_EQ(build_passphrase(words(6), failing).error(), "RNG failure");
}

// Undoes the capital and the digit on each word and looks up what is left, so a change anywhere
// else in a word would show.
TEST(BuildPassphrase, CapitalsAndTheDigit) {
  std::map<std::string, bool> listed;
  for (std::string_view w : eff_large_words()) listed[std::string(w)] = true;
  PassphraseOptions o = words(6);
  o.capitalize = true;
  o.include_number = true;
  // No EFF word may be cut in two here, so the separator is a space.
  o.separator = " ";
  bool saw_hyphenated = false;
  // The 400 phrases hold 2400 words, among which only about one hyphenated word is expected. The
  // last check of this test thus depends on the seed and on the order of draws in
  // build_passphrase, and changing either may need another seed.
  SeededRandom rng(11);
  for (int i = 0; i < 400; ++i) {
    const auto parts = split(build_passphrase(o, rng)->value.view(), " ");
    ASSERT_EQ(parts.size(), 6u);
    int with_digit = 0;
    // Each word is taken by value because it is edited before the lookup.
    for (std::string w : parts) {
      ASSERT_FALSE(w.empty());
      EXPECT_TRUE(w[0] >= 'A' && w[0] <= 'Z') << w;
      // The digit stands after the word, so it is removed from the end before the word is compared
      // with the list.
      if (w.back() >= '0' && w.back() <= '9') {
        ++with_digit;
        w.pop_back();
      }
      saw_hyphenated |= w.find('-') != std::string::npos;
      w[0] = static_cast<char>(w[0] - 'A' + 'a');
      EXPECT_TRUE(listed.count(w)) << w;  // only the first letter changed, also in t-shirt
    }
    // The count runs over the whole phrase: one word carries the digit and the others have none.
    EXPECT_EQ(with_digit, 1);
  }
  EXPECT_TRUE(saw_hyphenated);
}

TEST(BuildPassphrase, WordIndexesAreUniform) {
  std::map<std::string_view, int> index;
  const auto list = eff_large_words();
  // Maps each word back to its place in the list, so that a phrase can be turned into the indexes
  // that were drawn.
  for (std::size_t i = 0; i < list.size(); ++i) index[list[i]] = static_cast<int>(i);
  std::vector<int> counts(list.size(), 0);
  SeededRandom rng(42);
  PassphraseOptions o = words(12);
  o.separator = " ";
  constexpr int kRuns = 8000;  // 96,000 words, about 12 a word
  // at() throws for a word that is not in the list, so a badly cut phrase cannot add a bin
  // unnoticed.
  for (int i = 0; i < kRuns; ++i)
    for (const std::string& w : split(build_passphrase(o, rng)->value.view(), " ")) ++counts[index.at(w)];
  // Each word is expected 96,000 / 7776 = 12.35 times. The degrees of freedom are one fewer than
  // the words because the total is fixed.
  EXPECT_LT(chi_square(counts, kRuns * 12.0 / list.size()), chi_square_critical_0001(list.size() - 1.0));

  // The same check on random_index alone: 5000 draws over 5 values should give about 1000 each.
  std::vector<int> small(5, 0);
  for (int i = 0; i < 5000; ++i) ++small[*random_index(5, rng)];
  EXPECT_LT(chi_square(small, 1000.0), chi_square_critical_0001(4));
}

TEST(BuildMemorable, PronounceableShapes) {
  MemorableOptions o;
  auto four = build_memorable(o);
  ASSERT_TRUE(four);
  const std::string v(four->value.view());
  // Four syllables are eight letters, and the hyphen before the fourth makes nine characters. That
  // hyphen shifts the last pair to positions 7 and 8.
  ASSERT_EQ(v.size(), 9u);
  const std::string consonants = "bcdfghjklmnprstvwz", vowels = "aeiou";
  for (std::size_t i : {0u, 2u, 4u, 7u}) EXPECT_NE(consonants.find(v[i]), std::string::npos) << v;
  for (std::size_t i : {1u, 3u, 5u, 8u}) EXPECT_NE(vowels.find(v[i]), std::string::npos) << v;
  EXPECT_EQ(v[6], '-');
  // 4 * log2(90) = 25.97.
  EXPECT_NEAR(four->entropy_bits, 25.97, 0.005);
  EXPECT_EQ(four->strength.label, "Very Weak");
  o.syllable_count = 3;
  // Three syllables fill one group, so there is no hyphen.
  EXPECT_EQ(build_memorable(o)->value.size(), 6u);
  o.syllable_count = 8;
  auto eight = build_memorable(o);
  EXPECT_EQ(std::string(eight->value.view()).size(), 18u);  // 3 + 3 + 2 syllables, two hyphens
  EXPECT_EQ(eight->value.view()[6], '-');
  // The second hyphen follows two groups of six letters and the first hyphen: 6 + 1 + 6 = 13.
  EXPECT_EQ(eight->value.view()[13], '-');
  EXPECT_NEAR(eight->entropy_bits, 51.93, 0.005);
  EXPECT_EQ(eight->strength.label, "Fair");
  o.syllable_count = 1;
  o.word_count = 4;  // ignored by this style
  // One syllable is raised to the minimum of three, which again gives six characters.
  EXPECT_EQ(build_memorable(o)->value.size(), 6u);
  FailingRandom failing(1);
  EXPECT_EQ(build_memorable(o, failing).error(), "RNG failure");
}

TEST(BuildMemorable, PatternShapes) {
  std::map<std::string, bool> listed;
  for (std::string_view w : memorable_words()) listed[std::string(w)] = true;
  MemorableOptions o;
  o.style = MemorableStyle::Pattern;
  o.syllable_count = 8;  // ignored by this style
  // With word_count absent the result has two words, joined by two digits and a symbol.
  auto two = build_memorable(o);
  ASSERT_TRUE(two);
  EXPECT_NEAR(two->entropy_bits, 24.86, 0.005);
  const std::string v(two->value.view());
  std::size_t i = 0;
  // Reads one word from i and leaves i just after it. The first character is taken unchecked, as
  // it may be a capital, and the lookup in `listed` judges the whole word.
  auto word = [&] {
    std::size_t start = i++;
    while (i < v.size() && v[i] >= 'a' && v[i] <= 'z') ++i;
    return v.substr(start, i - start);
  };
  EXPECT_TRUE(listed.count(word())) << v;
  // Guards the three reads that follow from running past the end.
  ASSERT_LE(i + 3, v.size());
  // isdigit is undefined for negative values, which a plain char may hold, hence the casts.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(v[i])) && std::isdigit(static_cast<unsigned char>(v[i + 1])));
  EXPECT_NE(std::string("!@#$%&*?").find(v[i + 2]), std::string::npos);
  i += 3;
  EXPECT_TRUE(listed.count(word())) << v;
  // Nothing may follow the last word.
  EXPECT_EQ(i, v.size());

  o.word_count = 4;
  // Four words and three joints give 30.43 + 28.93 = 59.36 bits.
  EXPECT_NEAR(build_memorable(o)->entropy_bits, 59.36, 0.005);
  EXPECT_EQ(build_memorable(o)->strength.label, "Fair");
  // Nine is clamped to four, so the entropy stays the same.
  o.word_count = 9;
  EXPECT_NEAR(build_memorable(o)->entropy_bits, 59.36, 0.005);
}

}  // namespace
}  // namespace sorvel
