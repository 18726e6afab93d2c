// The strict JSON reader on one large object beside nlohmann's own parser of the same text
// (std::map objects): a 2 MiB object of 150,000 members, the size of a hostile request body,
// should cost a small multiple of that parse, not the minutes of a reader whose object reading
// grows with the square of the member count.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/util/json.h"

namespace {

std::string object_text(std::size_t members) {
  std::string t = "{";
  for (std::size_t i = 0; i < members; ++i) {
    if (i > 0) t += ',';
    t += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return t + "}";
}

const std::string& text() {
  static const std::string t = object_text(150'000);
  return t;
}

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

void BM_ParseJson(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sorvel::core::parse_json(text()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

void BM_ParseOrderedJson(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sorvel::core::parse_ordered_json(text()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOrderedJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
