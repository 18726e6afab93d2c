/*
 * Builds passphrases and memorable passwords from random draws and works out the entropy of each.
 * Both builders clamp the requested count, draw indexes with random_index and append to a Draft,
 * whose take() hands out the text with its bits and rating. A failed draw returns an error at
 * once, and the Draft's destructor then zeroes the unfinished text. The bits follow from the
 * number of choices at each draw, not from the finished text.
 */
#include "app/generator/passphrase.h"

#include <algorithm>
#include <cmath>

#include "app/generator/bounds.h"
#include "app/generator/word_lists.h"
#include "core/util/secret.h"

namespace sorvel {
namespace {

constexpr std::string_view kPatternSymbols = "!@#$%&*?";
constexpr std::string_view kConsonants = "bcdfghjklmnprstvwz";
constexpr std::string_view kVowels = "aeiou";

// The text built so far, zeroed unless it is handed out.
struct Draft {
  std::string text;
  ~Draft() { core::secure_zero(text.data(), text.size()); }
  GeneratedValue take(double bits) { return {core::SecretString::take(text), bits, rate_entropy(bits)}; }
};

const auto rng_failure = [] { return std::unexpected(std::string(kRngFailure)); };

}  // namespace

GenResult<GeneratedValue> build_passphrase(const PassphraseOptions& o, RandomSource& rng) {
  const std::size_t count = static_cast<std::size_t>(std::clamp(o.word_count, kPassphraseWords.min, kPassphraseWords.max));
  const std::span<const std::string_view> list =
      o.word_list == WordList::Bip39 ? bip39_english_words() : eff_large_words();
  // Twelve is the upper bound of the clamped count, so raising that bound means enlarging this
  // array too.
  std::size_t words[12];
  for (std::size_t i = 0; i < count; ++i) {
    auto w = random_index(list.size(), rng);
    if (!w) return rng_failure();
    words[i] = *w;
  }
  // count is one past the last word, so without a digit the comparison in the loop below never
  // matches.
  std::size_t digit_word = count;
  char digit = 0;
  if (o.include_number) {
    auto w = random_index(count, rng);
    // If the first draw failed, its error is copied instead of drawing again.
    auto d = w ? random_index(10, rng) : w;
    if (!w || !d) return rng_failure();
    digit_word = *w;
    digit = static_cast<char>('0' + *d);
  }
  Draft out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.text += o.separator;
    // Taken after the separator is added, so that the capital goes to the word itself.
    const std::size_t start = out.text.size();
    out.text += list[words[i]];
    // The lists hold lower-case ASCII words, so the first character is one letter.
    if (o.capitalize && out.text[start] >= 'a' && out.text[start] <= 'z') out.text[start] -= 'a' - 'A';
    if (i == digit_word) out.text += digit;
  }
  // The indexes reveal the phrase as surely as its text does, so they are cleared after their last
  // use.
  core::secure_zero(words, sizeof words);
  // Six words from 7776 give 6 * 12.925 = 77.55 bits, and a digit adds 3.32. Capitals add nothing
  // because they are not drawn.
  double bits = static_cast<double>(count) * std::log2(static_cast<double>(list.size()));
  if (o.include_number) bits += std::log2(10.0);
  return out.take(bits);
}

GenResult<GeneratedValue> build_memorable(const MemorableOptions& o, RandomSource& rng) {
  Draft out;
  if (o.style == MemorableStyle::Pattern) {
    const std::size_t n = o.word_count ? static_cast<std::size_t>(std::clamp(*o.word_count, kPatternWords.min, kPatternWords.max)) : 2;
    const std::span<const std::string_view> words = memorable_words();
    for (std::size_t i = 0; i < n; ++i) {
      auto w = random_index(words.size(), rng);
      if (!w) return rng_failure();
      out.text += words[*w];
      // The last word gets no digits or symbol, so n words have n - 1 joints, as the formula below
      // counts.
      if (i + 1 == n) break;
      auto d1 = random_index(10, rng);
      auto d2 = d1 ? random_index(10, rng) : d1;
      // A failure is passed along the chain, so testing s covers all three draws.
      auto s = d2 ? random_index(kPatternSymbols.size(), rng) : d2;
      if (!s) return rng_failure();
      out.text += static_cast<char>('0' + *d1);
      out.text += static_cast<char>('0' + *d2);
      out.text += kPatternSymbols[*s];
    }
    const double nw = static_cast<double>(n);
    // log2(8) stands for the eight characters of kPatternSymbols and must change with them. Two
    // words from 195 give 15.21 + 9.64 = 24.86 bits.
    const double bits = nw * std::log2(static_cast<double>(words.size())) +
                        (nw - 1) * (2 * std::log2(10.0) + std::log2(8.0));
    return out.take(bits);
  }
  const std::size_t s = o.syllable_count ? static_cast<std::size_t>(std::clamp(*o.syllable_count, kMemorableSyllables.min, kMemorableSyllables.max)) : 4;
  for (std::size_t i = 0; i < s; ++i) {
    // A hyphen comes before the fourth and the seventh syllable, so eight syllables group as 3, 3
    // and 2.
    if (i > 0 && i % 3 == 0) out.text += '-';
    auto c = random_index(kConsonants.size(), rng);
    auto v = c ? random_index(kVowels.size(), rng) : c;
    if (!v) return rng_failure();
    out.text += kConsonants[*c];
    out.text += kVowels[*v];
  }
  // 18 consonants times 5 vowels make 90 syllables, so both tables and this number belong
  // together.
  return out.take(static_cast<double>(s) * std::log2(90.0));
}

}  // namespace sorvel
