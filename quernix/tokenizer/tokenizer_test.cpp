/*
 * Runs text through the analysers and compares the resulting tokens, by text, byte offsets and
 * position, with values from three sources: a hand-written table, the Snowball word lists and
 * Python's own lower-casing. The tests drain their streams through tokenizer_run, which also
 * checks that a finished stream stays finished. The two comparisons with outside data name what
 * they need from the machine before they start, and each also demands a minimum number of
 * comparisons, so that a run that skipped nearly everything cannot pass. The remaining tests cover
 * reuse of one analyser, clones used from several threads, and the map that manager copies share.
 */
#include "quernix/tokenizer/tokenizer.h"

#include <gtest/gtest.h>

#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/peer.h"

namespace quernix {
namespace {

// Holds a copy of what a stream reports, because the stream writes successive tokens into one
// shared Token. The position length is left out here, since tokenizer_run checks it for each
// token.
struct Tok {
  std::string text;
  std::size_t from, to, position;
  bool operator==(const Tok&) const = default;
};

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of Tok;
// without it a failed comparison would print raw bytes.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << t.text << " " << t.from << "-" << t.to << " @" << t.position << "}";
}

// The macro does no validation, so the caller must pass a real, non-surrogate code point. Four
// bytes is the longest UTF-8 form; U+00E9, for instance, is written as c3 a9 and leaves len at 2.
void icu_append(std::string& out, UChar32 c) {
  uint8_t buf[4];
  int32_t len = 0;
  U8_APPEND_UNSAFE(buf, len, c);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

// The analyser is taken by non-const reference because the stream writes into its buffers, and
// both it and the text outlive the stream, which ends with this call.
std::vector<Tok> tokenizer_run(TextAnalyzer& analyzer, const std::string& text) {
  std::vector<Tok> out;
  auto stream = analyzer.token_stream(text);
  stream->process([&](const Token& t) {
    out.push_back({t.text, t.offset_from, t.offset_to, t.position});
    EXPECT_EQ(t.position_length, 1u);
  });
  EXPECT_FALSE(stream->advance());  // stays exhausted
  return out;
}

TEST(Tokenizers, Table) {
  using V = std::vector<Tok>;
  // Forty bytes is the first length that "default" drops, while the table shows 39 being kept.
  const std::string forty(40, 'x');
  std::string twenty_e;
  // Twenty characters of two bytes make 40 bytes, so the token is dropped only if the limit counts
  // bytes; counted as characters it would pass.
  for (int i = 0; i < 20; ++i) twenty_e += "\xc3\xa9";
  struct Case {
    const char* analyzer;
    std::string text;
    V expected;
  };
  // Offsets are bytes of the original text, even where lower-casing changes the length: U+0130
  // spans 0-2 while its token text is three bytes. A dropped token still uses up its position: in
  // "aaa", forty x and "bbb", the last word starts at 3+1+40+1 = 45 and has position 2, not 1.
  const Case cases[] = {
      {"raw", "", {{"", 0, 0, 0}}},
      {"raw", "Hello World", {{"Hello World", 0, 11, 0}}},
      {"default", "Hello, World!", {{"hello", 0, 5, 0}, {"world", 7, 12, 1}}},
      {"default", std::string(39, 'a'), {{std::string(39, 'a'), 0, 39, 0}}},
      {"default", forty, {}},
      {"default", twenty_e, {}},
      {"default", "aaa " + forty + " bbb", {{"aaa", 0, 3, 0}, {"bbb", 45, 48, 2}}},
      {"default", "don't a_b", {{"don", 0, 3, 0}, {"t", 4, 5, 1}, {"a", 6, 7, 2}, {"b", 8, 9, 3}}},
      {"default", "x\xc2\xb2", {{"x\xc2\xb2", 0, 3, 0}}},
      {"default", "\xc3\x80" "B", {{"\xc3\xa0" "b", 0, 3, 0}}},
      {"default", "\xc4\xb0", {{"i\xcc\x87", 0, 2, 0}}},
      // Capital sigma lower-cases to the plain sigma, never to the final form.
      {"default", "\xce\x9f\xce\x94\xce\x9f\xce\xa3",
       {{"\xce\xbf\xce\xb4\xce\xbf\xcf\x83", 0, 8, 0}}},
      {"default", "Stra\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac",
       {{"stra\xc3\x9f" "e", 0, 7, 0}, {"\xe6\x97\xa5\xe6\x9c\xac", 8, 14, 1}}},
      {"default", "\xc2\xaa\xc2\xb9", {{"\xc2\xaa\xc2\xb9", 0, 4, 0}}},
      {"default", "", {}},
      {"default", " ,.!? ", {}},
      {"default", "ok\xff" "ok", {{"ok", 0, 2, 0}, {"ok", 3, 5, 1}}},
      // Words that mix ASCII with other characters, and ASCII ended by a character that is not.
      {"default", "NA\xc3\x8fVE", {{"na\xc3\xafve", 0, 6, 0}}},
      {"default", "\xc3\x89" "COLE x", {{"\xc3\xa9" "cole", 0, 6, 0}, {"x", 7, 8, 1}}},
      {"default", "a\xe2\x80\x94" "B9", {{"a", 0, 1, 0}, {"b9", 4, 6, 1}}},
      {"whitespace", "a\vb c", {{"a\vb", 0, 3, 0}, {"c", 4, 5, 1}}},
      {"whitespace", "a\xc2\xa0" "B", {{"a\xc2\xa0" "B", 0, 4, 0}}},
      {"whitespace", " \t\r\n\f", {}},
      {"en_stem", "Running dogs", {{"run", 0, 7, 0}, {"dog", 8, 12, 1}}},
      {"en_stem", "", {}},
  };
  auto manager = TokenizerManager::make_default();
  for (const auto& c : cases) {
    // A fresh clone for each case keeps one case's buffers from affecting the next.
    auto analyzer = manager.get(c.analyzer);
    ASSERT_TRUE(analyzer) << c.analyzer;
    EXPECT_EQ(tokenizer_run(*analyzer, c.text), c.expected)
        << c.analyzer << " over '" << c.text << "'";
  }
}

TEST(Tokenizers, EnglishStemmerMatchesSnowballReference) {
  // The two files run in parallel: a word and its expected stem stand on the same row, so both are
  // read in step.
  std::ifstream voc("/usr/share/snowball/data/english/voc.txt");
  std::ifstream out("/usr/share/snowball/data/english/output.txt");
  SORVEL_REQUIRE_PEER(voc && out, "snowball-data");
  TextAnalyzer analyzer = TextAnalyzer::en_stem();
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string word, stem;
  while (std::getline(voc, word) && std::getline(out, stem)) pairs.emplace_back(word, stem);
  // The second pass, backwards through the same analyzer, meets the stems it keeps and the
  // words that replaced them.
  for (bool backwards : {false, true}) {
    if (backwards) std::reverse(pairs.begin(), pairs.end());
    std::size_t checked = 0, mismatches = 0;
    for (const auto& [w, expected] : pairs) {
      auto tokens = tokenizer_run(analyzer, w);
      // A word counts only when one token covers it whole; one split at an apostrophe has no
      // single stem to compare and is passed over.
      if (tokens.size() != 1 || tokens[0].from != 0 || tokens[0].to != w.size()) continue;  // words with apostrophes
      ++checked;
      // The counter rises only on a difference, because && stops at an equal pair. The first nine
      // differences are reported one by one, the rest only counted.
      if (tokens[0].text != expected && ++mismatches < 10) ADD_FAILURE() << w << " -> " << tokens[0].text;
    }
    EXPECT_GT(checked, 29000u);
    EXPECT_EQ(mismatches, 0u);
  }
}

// Python's str.lower() of a one-character string is the context-free full lower-case mapping.
// Python's Unicode data may be older than ICU's, so only characters it assigns are compared.
TEST(Tokenizers, LowerCasingMatchesPythonForEveryCharacter) {
  SORVEL_REQUIRE_PEER(std::filesystem::exists("/usr/bin/python3"), "/usr/bin/python3");
  // The process id keeps two test runs on one machine from writing the same table.
  auto table = std::filesystem::temp_directory_path() / ("quernix-lower-" + std::to_string(::getpid()));
  // Each row holds a code point and the UTF-8 bytes of its lower case, both in hex: U+00C0 gives
  // "c0 c3a0". Surrogates are left out because Python cannot encode them.
  std::string cmd =
      "/usr/bin/python3 -c 'import sys,unicodedata as u\n"
      "with open(sys.argv[1],\"w\") as f:\n"
      " for c in range(0x80,0x110000):\n"
      "  if 0xD800<=c<0xE000 or u.category(chr(c))==\"Cn\": continue\n"
      "  f.write(\"%x %s\\n\" % (c, chr(c).lower().encode().hex()))' " + table.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(table);
  TextAnalyzer analyzer = TextAnalyzer::simple_default();
  std::string cp_hex, lower_hex;
  std::size_t compared = 0, mismatches = 0;
  while (in >> cp_hex >> lower_hex) {
    auto cp = static_cast<UChar32>(std::stoul(cp_hex, nullptr, 16));
    std::string text, expected;
    icu_append(text, cp);
    // Two hex digits make one byte, so "c3a0" is read as c3 and then a0.
    for (std::size_t i = 0; i + 1 < lower_hex.size(); i += 2)
      expected.push_back(static_cast<char>(std::stoi(lower_hex.substr(i, 2), nullptr, 16)));
    auto tokens = tokenizer_run(analyzer, text);
    if (tokens.size() != 1) continue;  // not alphanumeric
    ++compared;
    if (tokens[0].text != expected && ++mismatches <= 10) ADD_FAILURE() << "U+" << cp_hex;
  }
  std::filesystem::remove(table);
  EXPECT_GT(compared, 100000u);
  EXPECT_EQ(mismatches, 0u);
}

TEST(Tokenizers, StreamsRestartAndClonesAreIndependent) {
  TextAnalyzer a = TextAnalyzer::simple_default();
  // The second run must start at position 0 again although the same analyser has just counted to
  // 1.
  EXPECT_EQ(tokenizer_run(a, "one two").back().position, 1u);
  EXPECT_EQ(tokenizer_run(a, "three").front().position, 0u);

  auto manager = TokenizerManager::make_default();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // Each thread works on its own clone, as one analyser cannot feed two streams at once;
        // only the manager is shared, and the join below keeps it alive until the threads are
        // done.
        auto analyzer = manager.get("en_stem");
        auto tokens = tokenizer_run(*analyzer, "Jumping foxes quickly");
        EXPECT_EQ(tokens.size(), 3u);
      }
    });
  }
  for (auto& t : threads) t.join();
}

TEST(TokenizerManager, RegisterReplacesAndUnknownIsNothing) {
  auto manager = TokenizerManager::make_default();
  EXPECT_FALSE(manager.get("nope"));
  TokenizerManager shared = manager;  // copies share the map
  shared.register_analyzer("default", TextAnalyzer::raw());
  auto replaced = manager.get("default");
  // One token with its capital and its blank intact proves that "raw" took the place of "default",
  // which would have given "a" and "b".
  EXPECT_EQ(tokenizer_run(*replaced, "A b"), (std::vector<Tok>{{"A b", 0, 3, 0}}));
}

}  // namespace
}  // namespace quernix
