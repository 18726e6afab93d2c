// A bounded fuzz run of the query parser: random texts built from the language's pieces and
// mutations of them are parsed against a schema for the given number of seconds. Every input
// must come back (a query or an error) within the per-input limit; the sanitizers catch the
// rest. Usage: quernix_query_fuzz [seconds] [seed]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "quernix/query/query_grammar.h"
#include "quernix/query/query_parser.h"

namespace {

using Clock = std::chrono::steady_clock;

// Besides the syntax pieces there are multi-byte characters and single bytes that are not valid
// UTF-8 by themselves, so the parser also meets broken text.
const char* const kPieces[] = {
    "a",     "Foo",   "bar9",   " ",    "  ",   "\t",    "\n",     "AND ",  "OR ",   "NOT ",
    "NOT",   "(",     ")",      "\"",   "'",    "\\",    ":",      "title:", "tags:", "n:",
    "[",     "]",     "{",      "}",    " TO ", "IN ",   "*",      "~",      "~2",    "^",
    "^2.5",  "+",     "-",      "-5",   "3.25", ">=",    "<",      ">",      "\xC2\xA0",
    "\xE2\x80\x83", "é", "\xFF", "\xC3", "my\\ field:", "\"big cat\"", "\"a b\"*", "x*", "%",
};

// Joins 0 to 39 pieces; about one text in eight is then wrapped in deep nesting.
std::string random_text(std::mt19937& rng) {
  std::string s;
  const size_t n = rng() % 40;
  for (size_t i = 0; i < n; ++i) s += kPieces[rng() % std::size(kPieces)];
  if (rng() % 8 == 0) {  // deep nesting, near and past the bound
    // The added depth runs from kMaxQueryNesting - 3 to kMaxQueryNesting + 2, so both sides of the
    // bound are hit. Parentheses already in s may add more.
    const size_t depth = quernix::kMaxQueryNesting - 3 + rng() % 6;
    const bool with_not = rng() % 2;
    std::string open, close;
    for (size_t i = 0; i < depth; ++i) open += with_not && i % 2 ? "NOT (" : "(";
    close.assign(depth, ')');
    s = open + s + close;
  }
  return s;
}

// Applies one to four random edits in place. The checks for an empty string keep the modulo from
// dividing by zero after an erase has removed everything.
void mutate(std::mt19937& rng, std::string& s) {
  for (size_t k = 0, n = 1 + rng() % 4; k < n; ++k) {
    switch (rng() % 4) {
      case 0:
        s.insert(s.empty() ? 0 : rng() % s.size(), kPieces[rng() % std::size(kPieces)]);
        break;
      case 1:
        // erase cuts the count off at the end of the string, so up to three bytes can be asked for
        // at any position.
        if (!s.empty()) s.erase(rng() % s.size(), 1 + rng() % 3);
        break;
      case 2:
        if (!s.empty()) s[rng() % s.size()] = static_cast<char>(rng());
        break;
      default:
        // Repeats at most the first 64 bytes, so a text of 1000 bytes grows to 1064 and does not
        // double.
        s += s.substr(0, std::min<size_t>(s.size(), 64));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : std::random_device{}();
  constexpr auto kPerInput = std::chrono::seconds(2);

  quernix::SchemaBuilder b;
  quernix::TextFieldIndexing positions{quernix::RecordOption::Position, true, "default"};
  for (const char* name : {"title", "tags", "content"}) {
    b.add_field({name, quernix::FieldType::str({positions, true, {}, false})});
  }
  b.add_field({"n", quernix::FieldType::u64({true, true, true, false, false})});
  // The default fields are given by number, which relies on the order of the add_field calls
  // above. The field n is left out and is reached only when a text names it.
  quernix::QueryParser parser(std::move(b).build(), {0, 1, 2},
                              quernix::TokenizerManager::make_default());
  parser.set_field_boost(0, 3.0f);
  parser.set_conjunction_by_default();
  parser.set_field_fuzzy(1, {true, 1, true});

  std::mt19937 rng(seed);
  std::vector<std::string> corpus;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  size_t inputs = 0, accepted = 0;
  while (Clock::now() < end) {
    std::string text;
    // Half of the inputs, once there are any to draw on, are mutations of accepted texts, which
    // get past the grammar more often than fresh random ones.
    if (!corpus.empty() && rng() % 2) {
      text = corpus[rng() % corpus.size()];
      mutate(rng, text);
    } else {
      text = random_text(rng);
    }
    const auto start = Clock::now();
    auto query = parser.parse_query(text);
    // Printing the query is part of the timed work, so a slow or failing debug is caught as well.
    if (query) (void)(*query)->debug();
    const auto took = Clock::now() - start;
    ++inputs;
    if (query) {
      ++accepted;
      // The cap bounds the memory of a long run; later accepted texts are counted but not kept.
      if (corpus.size() < 4096) corpus.push_back(text);
    }
    if (took > kPerInput) {
      std::fprintf(stderr, "seed %u: input of %zu bytes took %lld ms\n", seed, text.size(),
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
      return 1;
    }
  }
  std::printf("seed %u: %zu inputs, %zu accepted\n", seed, inputs, accepted);
  // A run without a single input counts as failed. A duration of 0, which atof also returns for
  // text that is not a number, ends here.
  return inputs > 0 ? 0 : 1;
}
