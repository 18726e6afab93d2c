// Search engine records: reading an object as a record (keys in any order, repeated keys
// refused) beside parsing the same text. A 40,000-key object (about 430 KB) should cost about
// what parsing it does, not seconds: every index open and reader reload reads meta.json.

#include <benchmark/benchmark.h>

#include <string>

#include "quernix/common/json.h"
#include "quernix/common/json_record.h"

namespace {

using namespace quernix;

std::string object_text(std::size_t keys) {
  std::string t = "{";
  for (std::size_t i = 0; i < keys; ++i) {
    if (i > 0) t += ",\n  ";
    t += "\"unknown_key_" + std::to_string(i) + "\": " + std::to_string(i);
  }
  return t + "}";
}

void BM_ParseObject(benchmark::State& state) {
  const std::string text = object_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_OpenRecord(benchmark::State& state) {
  const std::string text = object_text(static_cast<std::size_t>(state.range(0)));
  auto value = json::parse(text);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        json::Record::open(*value, "struct UntrackedIndexMeta",
                           {"segments", "index_settings", "schema", "opstamp", "payload"},
                           "struct UntrackedIndexMeta with 5 elements"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ParseObject)->Arg(16)->Arg(1000)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenRecord)->Arg(16)->Arg(1000)->Arg(40000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
