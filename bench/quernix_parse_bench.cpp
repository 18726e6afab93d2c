// Search engine query parser: the time to turn a user's text into a query, over a schema of four
// text fields that are all default fields (as the vault's search has them), for texts of a
// growing number of words, and for words nested in a growing number of parentheses. Texts past
// the parser's bounds are refused; the time they take is what a request of that size costs. And
// a short query as a user types it: three words over two fields with the English stemming
// analyser.

#include <benchmark/benchmark.h>

#include <string>

#include "quernix/query/query_parser.h"

namespace {

using namespace quernix;

QueryParser parser_over(std::initializer_list<const char*> names, const char* tokenizer) {
  SchemaBuilder b;
  TextOptions text;
  text.indexing = TextFieldIndexing{RecordOption::Position, true, tokenizer};
  text.stored = true;
  std::vector<Field> fields;
  for (const char* name : names) fields.push_back(b.add_field({name, FieldType::str(text)}));
  QueryParser parser(std::move(b).build(), fields, TokenizerManager::make_default());
  parser.set_conjunction_by_default();
  return parser;
}

QueryParser vault_like_parser() {
  return parser_over({"title", "tags", "secret_labels", "content"}, "default");
}

void run(benchmark::State& state, const std::string& text,
         const QueryParser& parser = vault_like_parser()) {
  bool parsed = false;
  for (auto _ : state) {
    auto query = parser.parse_query(text);
    parsed = query.has_value();
    benchmark::DoNotOptimize(query);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["parsed"] = parsed ? 1 : 0;
}

// N words: each is searched in the four fields.
void BM_ParseWords(benchmark::State& state) {
  std::string text;
  for (int64_t i = 0; i < state.range(0); ++i) text += "word" + std::to_string(i) + " ";
  run(state, text);
}
BENCHMARK(BM_ParseWords)->Arg(64)->Arg(256)->Arg(1000)->Arg(16'666)->Unit(benchmark::kMillisecond);

// 200 words, one at each level of D nested groups: "(w0 (w1 (w2 ... )))" with the rest after the
// innermost.
void BM_ParseNested(benchmark::State& state) {
  const int64_t depth = state.range(0);
  std::string text;
  for (int64_t d = 0; d < depth; ++d) text += "(w" + std::to_string(d) + " ";
  for (int64_t i = depth; i < 200; ++i) text += "w" + std::to_string(i) + " ";
  text += std::string(static_cast<size_t>(depth), ')');
  run(state, text);
}
BENCHMARK(BM_ParseNested)->Arg(10)->Arg(50)->Arg(99)->Unit(benchmark::kMillisecond);

void BM_ParseThreeStemmedWords(benchmark::State& state) {
  run(state, "running interrupt handlers", parser_over({"title", "content"}, "en_stem"));
}
BENCHMARK(BM_ParseThreeStemmedWords);

}  // namespace

BENCHMARK_MAIN();
