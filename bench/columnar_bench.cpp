// Column read throughput (by row and in batches) and range filtering, each beside a plain
// std::vector scan of the same values, and the codec chosen with its bytes per value for typical
// value distributions.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "quernix/columnar/codecs.h"

using namespace quernix;
using namespace quernix::columnar;

namespace {

constexpr size_t kRows = 1'000'000;

// The order is shared: a value indexes kDistNames and the fixture cache, and is the argument that
// DenseRange(0, 4) passes to the benchmarks. A new distribution needs all of them extended.
enum Dist { kSmallRange, kTimestamps, kRandom, kGcd, kSortedIds };
const char* kDistNames[] = {"small_range", "timestamps", "random", "gcd_1000", "sorted_ids"};

std::vector<uint64_t> make_values(Dist d) {
  // The fixed seed, restarted on each call, gives a distribution the same values in every run,
  // whichever benchmarks are selected.
  std::mt19937_64 rng(42);
  std::vector<uint64_t> v(kRows);
  for (size_t i = 0; i < kRows; ++i) {
    switch (d) {
      case kSmallRange: v[i] = rng() % 1000; break;
      // The step of 1,000,000 outweighs the jitter of at most 999, so the values strictly rise.
      case kTimestamps: v[i] = 1'700'000'000'000'000 + i * 1'000'000 + rng() % 1000; break;
      case kRandom: v[i] = rng(); break;
      case kGcd: v[i] = 1000 * (rng() % 100000); break;
      // Row 0 gets 0 to 2 and row 1 gets 3 to 5, so the ids strictly rise with uneven gaps of 1 to
      // 5.
      case kSortedIds: v[i] = 3 * i + rng() % 3; break;
    }
  }
  return v;
}

struct Fixture {
  std::vector<uint64_t> values;
  std::vector<uint8_t> bytes;
  ColumnValuesPtr<uint64_t> reader;
};

// Builds a distribution's data on first use and keeps it for the later benchmarks. Callers fetch
// it before their timing loop, so generating and serializing the million values is not measured.
Fixture& fixture(Dist d) {
  static std::vector<std::unique_ptr<Fixture>> cache(5);
  if (!cache[d]) {
    auto f = std::make_unique<Fixture>();
    f->values = make_values(d);
    (void)serialize_column_values(f->values, f->bytes);
    f->reader = *load_u64_codec(OwnedBytes::from_vector(f->bytes));
    cache[d] = std::move(f);
  }
  return *cache[d];
}

void BM_CodecBytes(benchmark::State& state) {
  Fixture& f = fixture(static_cast<Dist>(state.range(0)));
  // The loop has nothing worth timing; the results are the label and the counters set after it,
  // which is why one iteration is registered.
  for (auto _ : state) benchmark::DoNotOptimize(f.bytes.size());
  state.SetLabel(kDistNames[state.range(0)]);
  state.counters["codec"] = f.bytes[0];
  state.counters["bytes_per_value"] = static_cast<double>(f.bytes.size()) / kRows;
}

void BM_GetValColumn(benchmark::State& state) {
  Fixture& f = fixture(static_cast<Dist>(state.range(0)));
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t r = 0; r < kRows; ++r) sum += f.reader->get_val(r);
    // Without this use of the sum the compiler could drop the whole loop. The sum may wrap for the
    // random values, which is well defined for unsigned integers.
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel(kDistNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_GetValsBatchColumn(benchmark::State& state) {
  Fixture& f = fixture(static_cast<Dist>(state.range(0)));
  std::vector<uint32_t> rows(4096);
  std::vector<uint64_t> out(4096);
  for (auto _ : state) {
    // Only full batches are read: 1,000,000 rows hold 244 of them, or 999,424 rows, and the last
    // 576 are skipped. The processed count below rounds the same way.
    for (uint32_t base = 0; base + 4096 <= kRows; base += 4096) {
      // Filling in the row numbers is part of the measured time. They are consecutive, so this
      // reads the same rows as BM_GetRangeColumn, which passes just the first row of each batch.
      for (uint32_t i = 0; i < 4096; ++i) rows[i] = base + i;
      f.reader->get_vals(rows, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetLabel(kDistNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * (kRows / 4096) * 4096);
}

void BM_GetRangeColumn(benchmark::State& state) {
  Fixture& f = fixture(static_cast<Dist>(state.range(0)));
  std::vector<uint64_t> out(4096);
  for (auto _ : state) {
    for (uint32_t base = 0; base + 4096 <= kRows; base += 4096) {
      f.reader->get_range(base, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetLabel(kDistNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * (kRows / 4096) * 4096);
}

void BM_GetValVector(benchmark::State& state) {
  Fixture& f = fixture(static_cast<Dist>(state.range(0)));
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t r = 0; r < kRows; ++r) sum += f.values[r];
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel(kDistNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Selectivity about 10 %: the lowest tenth of the values' range.
std::pair<uint64_t, uint64_t> tenth(const Fixture& f) {
  uint64_t lo = f.reader->min_value(), hi = f.reader->max_value();
  // With a minimum of 0 and a maximum of 999 this gives 0 to 99, a tenth of the evenly spread
  // values. Adding to `lo` cannot overflow, as the result never exceeds `hi`.
  return {lo, lo + (hi - lo) / 10};
}

void BM_RangeFilterColumn(benchmark::State& state) {
  Fixture& f = fixture(static_cast<Dist>(state.range(0)));
  auto [lo, hi] = tenth(f);
  std::vector<uint32_t> rows;
  for (auto _ : state) {
    // Clearing keeps the capacity, so later iterations do not pay again for growing the vector.
    rows.clear();
    f.reader->get_row_ids_for_value_range(lo, hi, 0, kRows, rows);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetLabel(kDistNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RangeFilterVector(benchmark::State& state) {
  Fixture& f = fixture(static_cast<Dist>(state.range(0)));
  auto [lo, hi] = tenth(f);
  std::vector<uint32_t> rows;
  for (auto _ : state) {
    rows.clear();
    for (uint32_t r = 0; r < kRows; ++r) {
      // Both ends are inclusive, and the bounds come from the same fixture as in
      // BM_RangeFilterColumn.
      if (lo <= f.values[r] && f.values[r] <= hi) rows.push_back(r);
    }
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetLabel(kDistNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SerializeColumn(benchmark::State& state) {
  Fixture& f = fixture(static_cast<Dist>(state.range(0)));
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    (void)serialize_column_values(f.values, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(kDistNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_CodecBytes)->DenseRange(0, 4)->Iterations(1);
BENCHMARK(BM_GetValColumn)->DenseRange(0, 4);
BENCHMARK(BM_GetValsBatchColumn)->DenseRange(0, 4);
BENCHMARK(BM_GetRangeColumn)->DenseRange(0, 4);
// One distribution is enough here: summing a plain vector costs the same whatever its values are.
// The vector filter runs on all five, since its branch and the number of rows it pushes depend on
// them.
BENCHMARK(BM_GetValVector)->Arg(0);
BENCHMARK(BM_RangeFilterColumn)->DenseRange(0, 4);
BENCHMARK(BM_RangeFilterVector)->DenseRange(0, 4);
BENCHMARK(BM_SerializeColumn)->DenseRange(0, 4);
BENCHMARK_MAIN();
