/*
 * Checks the byte automata in two ways: against a hand-written table of accepted and rejected
 * keys, and against a plain edit-distance table computed over code points for a whole word list.
 * The reference side decodes words to code points first, while the automata read the raw UTF-8
 * bytes, so agreement also covers the handling of multi-byte characters. Only acceptance is
 * compared, not the distance value a state carries.
 */
#include "quernix/query/levenshtein_automaton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "tests/peer.h"

namespace quernix {
namespace {

std::vector<uint32_t> chars_of(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
    // four bytes. "é" is C3 A9, so 0xC3 gives 3, and (3 << 6) | 0x29 gives 0xE9. Nothing is
    // validated, so the input has to be valid UTF-8.
    uint32_t c = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (s[i + k] & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

// Restricted Damerau-Levenshtein (or plain Levenshtein) over characters, for every prefix of a:
// the last column of the table.
void distances_of_prefixes(std::span<const uint32_t> a, const std::vector<uint32_t>& b,
                           bool transpose, std::vector<unsigned>& d, std::vector<unsigned>& last) {
  const size_t n = a.size(), m = b.size();
  // d and last are reused between calls and resize keeps old values, so the borders and then each
  // row are written before they are read.
  d.resize((n + 1) * (m + 1));
  auto at = [&](size_t i, size_t j) -> unsigned& { return d[i * (m + 1) + j]; };
  for (size_t i = 0; i <= n; ++i) at(i, 0) = static_cast<unsigned>(i);
  for (size_t j = 0; j <= m; ++j) at(0, j) = static_cast<unsigned>(j);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1,
                           at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      // A swap costs one edit on top of the cell before both characters: "ba" against "ab" gives
      // at(0, 0) + 1 = 1 instead of 2.
      if (transpose && i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
      }
    }
  }
  last.resize(n + 1);
  for (size_t i = 0; i <= n; ++i) last[i] = at(i, m);
}

// A rejected key also has a distance value, but only as a lower bound, so exact alone decides.
bool dfa_accepts(const LevenshteinDfa& dfa, const std::string& s) {
  return dfa.eval({reinterpret_cast<const uint8_t*>(s.data()), s.size()}).exact;
}

TEST(LevenshteinDfa, SmallCases) {
  struct Case {
    const char* text;
    uint8_t distance;
    bool transpose;
    bool prefix;
    const char* key;
    bool accepted;
  } cases[] = {
      {"ab", 1, false, false, "ba", false}, {"ab", 2, false, false, "ba", true},
      {"ab", 1, true, false, "ba", true},   {"abc", 0, false, false, "abc", true},
      {"abc", 0, false, false, "abcd", false}, {"abc", 0, false, true, "abcd", true},
      {"", 1, false, false, "x", true},     {"", 1, false, false, "xy", false},
      {"", 1, false, false, "é", true},     {"café", 1, false, false, "cafe", true},
      {"café", 1, false, false, "cafés", true}, {"café", 0, false, false, "cafe", false},
      {"naïve", 1, false, true, "naive-ish", true}, {"abc", 1, false, false, "\xC3", false},
  };
  for (const Case& c : cases) {
    const LevenshteinAutomatonBuilder builder(c.distance, c.transpose);
    const LevenshteinDfa dfa = c.prefix ? builder.build_prefix_dfa(c.text) : builder.build_dfa(c.text);
    EXPECT_EQ(dfa_accepts(dfa, c.key), c.accepted)
        << c.text << " ~" << int(c.distance) << " " << c.key;
  }
  const LevenshteinDfa dfa = fuzzy_builder(1, false).build_dfa("abc");
  // With distance 1, two 'z' already push every entry of the row for "abc" to the cap of 2, so the
  // remaining bytes stay in the dead state.
  EXPECT_EQ(dfa.transition(LevenshteinDfa::kDeadState, 'a'), LevenshteinDfa::kDeadState);
  EXPECT_EQ(dfa.eval({reinterpret_cast<const uint8_t*>("zzzz"), 4}).exact, false);
}

// Every word of a large dictionary, through the automaton and through the table.
TEST(LevenshteinDfa, AgreesWithEditDistanceOverWordList) {
  std::ifstream in("/usr/share/dict/american-english-huge");
  SORVEL_REQUIRE_PEER(bool(in), "the wamerican-huge word list");
  std::vector<std::string> words;
  std::vector<std::vector<uint32_t>> word_chars;
  for (std::string w; std::getline(in, w);) {
    // The decoding has to come before the move below, which empties w.
    word_chars.push_back(chars_of(w));
    words.push_back(std::move(w));
  }
  ASSERT_GT(words.size(), 100000u);
  const char* texts[] = {"", "ab", "naïve", "receive"};
  constexpr uint8_t kMaxDistance = 2;
  std::vector<unsigned> table, last, nearest_prefix(words.size()), whole_distance(words.size());
  for (const char* text : texts) {
    const std::vector<uint32_t> q = chars_of(text);
    for (bool transpose : {false, true}) {
      // The table once for every distance: a prefix longer than the text plus the largest
      // distance is never within any of them, so cutting there changes no answer.
      for (size_t k = 0; k < words.size(); ++k) {
        const std::vector<uint32_t>& s = word_chars[k];
        distances_of_prefixes(std::span(s).first(std::min(s.size(), q.size() + kMaxDistance + 1)), q, transpose,
                              table, last);
        // The minimum includes the empty prefix, whose distance is the text's length, so "ab" at
        // distance 2 accepts every word in prefix mode.
        nearest_prefix[k] = *std::min_element(last.begin(), last.end());
        whole_distance[k] = last.back();
      }
      for (uint8_t d = 0; d <= kMaxDistance; ++d) {
        const auto& builder = fuzzy_builder(d, transpose);
        const LevenshteinDfa whole = builder.build_dfa(text);
        const LevenshteinDfa prefix = builder.build_prefix_dfa(text);
        size_t accepted = 0;
        for (size_t k = 0; k < words.size(); ++k) {
          const bool want_prefix = nearest_prefix[k] <= d;
          // A word more than d characters longer than the text needs more than d edits, so a
          // distance taken from a cut word never counts as a match.
          const bool want_whole = word_chars[k].size() <= q.size() + d && whole_distance[k] <= d;
          ASSERT_EQ(dfa_accepts(whole, words[k]), want_whole)
              << text << " ~" << int(d) << (transpose ? "t " : " ") << words[k];
          ASSERT_EQ(dfa_accepts(prefix, words[k]), want_prefix)
              << "prefix " << text << " ~" << int(d) << (transpose ? "t " : " ") << words[k];
          accepted += want_whole;
        }
        // Without an accepted word, the two sides could agree merely by rejecting everything.
        if (d == 2 && q.size() > 2) {
          EXPECT_GT(accepted, 0u) << text;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quernix
