// Storage layer of the search engine: bit unpacking beside memcpy of the same bytes, FST build
// and lookups over a large word list, sorted-string table lookups by key and by ordinal.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quernix/common/bitpacker.h"
#include "quernix/fst/fst.h"
#include "quernix/fst/fst_builder.h"
#include "quernix/sstable/sstable.h"
#include "quernix/sstable/sstable_writer.h"

namespace {

using namespace quernix;

constexpr size_t kValues = 1 << 20;

std::vector<uint8_t> packed(uint8_t width) {
  std::mt19937_64 rng(1);
  uint64_t mask = width == 64 ? ~0ull : (1ull << width) - 1;
  BitPacker p;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < kValues; ++i) p.write(rng() & mask, width, out);
  p.flush(out);
  return out;
}

void BM_BitUnpackGet(benchmark::State& state) {
  const uint8_t width = static_cast<uint8_t>(state.range(0));
  auto data = packed(width);
  BitUnpacker u(width);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t i = 0; i < kValues; ++i) sum += u.get(i, data);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_BitUnpackGet)->Arg(1)->Arg(7)->Arg(13)->Arg(20)->Arg(32)->Arg(64);

void BM_BitUnpackRangeFilter(benchmark::State& state) {
  const uint8_t width = static_cast<uint8_t>(state.range(0));
  auto data = packed(width);
  BitUnpacker u(width);
  std::vector<uint32_t> out;
  const uint64_t high = (width == 64 ? ~0ull : (1ull << width) - 1) / 2;
  for (auto _ : state) {
    (void)u.get_batch_u32s(0, high, 0, kValues, data, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_BitUnpackRangeFilter)->Arg(1)->Arg(7)->Arg(13)->Arg(20)->Arg(32);

// The memory floor: copying the packed bytes of a width.
void BM_MemcpyPackedBytes(benchmark::State& state) {
  auto data = packed(static_cast<uint8_t>(state.range(0)));
  std::vector<uint8_t> dst(data.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), data.data(), data.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_MemcpyPackedBytes)->Arg(1)->Arg(7)->Arg(13)->Arg(20)->Arg(32)->Arg(64);

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = [] {
    std::vector<std::string> out;
    for (const char* path : {"/usr/share/dict/american-english-huge", "/usr/share/dict/words"}) {
      std::ifstream in(path);
      std::string line;
      while (std::getline(in, line)) out.push_back(line);
      if (!out.empty()) break;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    // Up to a million keys: the list, then its words with a numeric suffix.
    size_t base = out.size();
    for (char suffix = '2'; out.size() < 1'000'000 && suffix <= '9'; ++suffix) {
      for (size_t i = 0; out.size() < 1'000'000 && i < base; ++i) {
        out.push_back(out[i] + "~" + suffix);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }();
  return w;
}

std::vector<uint8_t> build_fst() {
  FstBuilder b;
  uint64_t ord = 0;
  for (const auto& w : words()) (void)b.insert(w, ord++);
  return b.finish();
}

void BM_FstBuild(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) bytes = build_fst().size();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words().size()));
  state.counters["keys"] = static_cast<double>(words().size());
  state.counters["bytes_per_key"] = static_cast<double>(bytes) / static_cast<double>(words().size());
}
BENCHMARK(BM_FstBuild)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FstGet(benchmark::State& state) {
  static const Fst fst = Fst::open(OwnedBytes::from_vector(build_fst())).value();
  std::mt19937 rng(2);
  const auto& w = words();
  for (auto _ : state) {
    const std::string& k = w[rng() % w.size()];
    auto r = fst.get(std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size()));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FstGet);

const SSTable& table() {
  static const SSTable t = [] {
    SSTableWriter w(std::make_unique<UnitValueWriter>());
    for (const auto& k : words()) (void)w.insert(k);
    return SSTable::open(OwnedBytes::from_vector(w.finish().value()), SSTableValueKind::Unit).value();
  }();
  return t;
}

void BM_SSTableTermOrd(benchmark::State& state) {
  const SSTable& t = table();
  std::mt19937 rng(3);
  const auto& w = words();
  for (auto _ : state) {
    const std::string& k = w[rng() % w.size()];
    benchmark::DoNotOptimize(t.term_ord(k));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SSTableTermOrd);

void BM_SSTableOrdToTerm(benchmark::State& state) {
  const SSTable& t = table();
  std::mt19937 rng(4);
  for (auto _ : state) benchmark::DoNotOptimize(t.ord_to_term(rng() % t.num_keys()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SSTableOrdToTerm);

}  // namespace

BENCHMARK_MAIN();
