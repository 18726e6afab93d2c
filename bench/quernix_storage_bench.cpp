// Storage layer of the search engine: bit unpacking beside memcpy of the same bytes, 128-value
// block unpacking (each form) beside memcpy of the decoded values, FST build and lookups over a
// large word list, sorted-string table lookups by key and by ordinal.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quernix/common/bitpacker.h"
#include "quernix/common/block_packer.h"
#include "quernix/fst/fst.h"
#include "quernix/fst/fst_builder.h"
#include "quernix/sstable/sstable.h"
#include "quernix/sstable/sstable_writer.h"

namespace {

using namespace quernix;

// Measures the storage formats on inputs made from fixed seeds, so a given width or block kind
// packs the same values on each run. The packing helpers fill their buffers before the timed loop
// starts, and the memcpy benchmarks count the same items, which makes their rates directly
// comparable. The FST and the sorted-string table are both built from one sorted word list, held
// in function-local statics that are made on first use and shared by the later benchmarks. A key's
// ordinal is its position in that list.
constexpr size_t kValues = 1 << 20;

// Returns kValues random values packed back to back at `width` bits. Width 13 needs 13 * 1,048,576
// / 8 = 1,703,936 bytes for the values.
std::vector<uint8_t> packed(uint8_t width) {
  std::mt19937_64 rng(1);
  // Shifting a 64-bit value by 64 is undefined, so the full width gets its own mask. Width 7 gives
  // (1 << 7) - 1 = 127.
  uint64_t mask = width == 64 ? ~0ull : (1ull << width) - 1;
  BitPacker p;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < kValues; ++i) p.write(rng() & mask, width, out);
  // The packer may still hold bits that have not reached `out`; without the flush the last values
  // could be missing from the buffer.
  p.flush(out);
  return out;
}

void BM_BitUnpackGet(benchmark::State& state) {
  const uint8_t width = static_cast<uint8_t>(state.range(0));
  auto data = packed(width);
  BitUnpacker u(width);
  for (auto _ : state) {
    // The sum depends on each decoded value, and handing it to DoNotOptimize keeps the compiler
    // from dropping the reads.
    uint64_t sum = 0;
    for (size_t i = 0; i < kValues; ++i) sum += u.get(i, data);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_BitUnpackGet)->Arg(1)->Arg(7)->Arg(13)->Arg(20)->Arg(32)->Arg(64);

// Whole runs of values through the 32-value block kernel.
void BM_BitUnpackGetRange(benchmark::State& state) {
  const uint8_t width = static_cast<uint8_t>(state.range(0));
  auto data = packed(width);
  BitUnpacker u(width);
  std::vector<uint32_t> out(4096);
  for (auto _ : state) {
    // 1,048,576 is 256 runs of 4,096, so the loop covers all values with no tail, and each run
    // starts on a multiple of 32.
    for (size_t start = 0; start + out.size() <= kValues; start += out.size()) {
      u.get_range(start, std::span<uint32_t>(out), data);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kValues / 4096) * 4096));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
// The widths stop at 32 because the range is decoded into uint32_t.
BENCHMARK(BM_BitUnpackGetRange)->Arg(1)->Arg(7)->Arg(13)->Arg(20)->Arg(32);

void BM_BitUnpackRangeFilter(benchmark::State& state) {
  const uint8_t width = static_cast<uint8_t>(state.range(0));
  auto data = packed(width);
  BitUnpacker u(width);
  std::vector<uint32_t> out;
  // The upper bound is half of the largest value, so for the wider widths about half of the random
  // values pass the filter. Width 13 gives 8191 / 2 = 4095.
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
  // Allocated and zeroed ahead of the loop, so the timing holds neither the allocation nor the
  // first touch of the pages.
  std::vector<uint8_t> dst(data.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), data.data(), data.size());
    benchmark::DoNotOptimize(dst.data());
  }
  // Counts the values the bytes stand for, not the bytes, so items per second can be set beside
  // the unpacking of the same width.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_MemcpyPackedBytes)->Arg(1)->Arg(7)->Arg(13)->Arg(20)->Arg(32)->Arg(64);

// 8,192 blocks of 128 values (4 MiB decoded): beyond the first cache levels, like a long
// postings list.
constexpr size_t kBlocks = 8192;

// Packs kBlocks blocks one after another, each taking packed_block_len(width) bytes, so block b
// begins at b times that length. For the sorted kind the values keep rising from one block into
// the next.
std::vector<uint8_t> packed_blocks(uint8_t width, BlockKind kind) {
  std::mt19937 rng(5);
  const uint32_t mask = width >= 32 ? ~0u : (1u << width) - 1;
  std::vector<uint8_t> out(kBlocks * packed_block_len(width));
  uint32_t values[kBlockLen];
  uint32_t previous = 0;
  for (size_t b = 0; b < kBlocks; ++b) {
    // The last value of the block before, or 0 for the first block; it is the base from which a
    // sorted block's first difference is taken.
    const uint32_t start = previous;
    // The + 1 makes each sorted value differ from its predecessor by at least 1. At width 7 the
    // step runs from 1 to 128, so the step less one fits in 7 bits: after 10, a random 5 gives 16.
    for (auto& v : values) previous = v = kind == BlockKind::Plain ? rng() & mask : previous + (rng() & mask) + 1;
    pack_block_128(values, width, kind, start, out.data() + b * packed_block_len(width));
  }
  return out;
}

// Arguments: width, form (0 scalar, 1 SSE2, 2 AVX2), kind (0 plain, 2 strictly sorted).
void BM_UnpackBlock128(benchmark::State& state) {
  const auto width = static_cast<uint8_t>(state.range(0));
  const auto form = static_cast<BlockPackerForm>(state.range(1));
  const auto kind = static_cast<BlockKind>(state.range(2));
  // This must come before any call with `form`, since running instructions the processor lacks
  // would end the whole program instead of skipping one case.
  if (!block_packer_form_supported(form)) {
    state.SkipWithError("form not supported by this processor");
    return;
  }
  state.SetLabel(std::string(block_packer_form_name(form)) +
                 (kind == BlockKind::Plain ? " plain" : " strict"));
  const auto data = packed_blocks(width, kind);
  std::vector<uint32_t> out(kBlocks * kBlockLen);
  for (auto _ : state) {
    const uint8_t* p = data.data();
    for (size_t b = 0; b < kBlocks; ++b) {
      // The call returns the packed bytes it consumed, which moves `p` to the next block; the
      // blocks lie next to each other without padding.
      p += unpack_block_128_with(form, p, width, kind, 0, out.data() + b * kBlockLen);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlocks * kBlockLen));
  // Counts decoded bytes, 8192 * 128 * 4 = 4 MiB per iteration, the same amount the block memcpy
  // reports.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size() * 4));
}
BENCHMARK(BM_UnpackBlock128)->ArgsProduct({{7, 10, 13, 16, 20}, {0, 1, 2}, {0, 2}});

// The floor of the unpacking above: copying the decoded values, block by block.
void BM_MemcpyDecodedBlocks(benchmark::State& state) {
  // Both vectors are written when they are constructed, so their pages are already in memory when
  // the timing starts.
  std::vector<uint32_t> src(kBlocks * kBlockLen, 1), dst(kBlocks * kBlockLen);
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocks; ++b) {
      std::memcpy(dst.data() + b * kBlockLen, src.data() + b * kBlockLen, kBlockLen * 4);
    }
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlocks * kBlockLen));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dst.size() * 4));
}
BENCHMARK(BM_MemcpyDecodedBlocks);

void BM_PackBlock128(benchmark::State& state) {
  const auto width = static_cast<uint8_t>(state.range(0));
  const auto form = static_cast<BlockPackerForm>(state.range(1));
  if (!block_packer_form_supported(form)) {
    state.SkipWithError("form not supported by this processor");
    return;
  }
  state.SetLabel(std::string(block_packer_form_name(form)));
  std::mt19937 rng(6);
  std::vector<uint32_t> values(kBlocks * kBlockLen);
  uint32_t previous = 0;
  // The same rising sequence as the strictly sorted blocks above, but laid out as one array so
  // that a block can look back at its predecessor.
  for (auto& v : values) previous = v = previous + (rng() & ((1u << width) - 1)) + 1;
  std::vector<uint8_t> out(kBlocks * packed_block_len(width));
  for (auto _ : state) {
    uint8_t* p = out.data();
    for (size_t b = 0; b < kBlocks; ++b) {
      const uint32_t* block = values.data() + b * kBlockLen;
      // The value before a block is the last one of the previous block, block[-1]. The first block
      // has nothing before it, so it starts from 0 and the array is not read before its beginning.
      p += pack_block_128_with(form, block, width, BlockKind::StrictlySorted, b == 0 ? 0 : block[-1], p);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlocks * kBlockLen));
}
BENCHMARK(BM_PackBlock128)->ArgsProduct({{7, 13, 20}, {0, 1, 2}});

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = [] {
    std::vector<std::string> out;
    // The second path is a fallback: it is read only if the first yields no lines.
    for (const char* path : {"/usr/share/dict/american-english-huge", "/usr/share/dict/words"}) {
      std::ifstream in(path);
      std::string line;
      while (std::getline(in, line)) out.push_back(line);
      if (!out.empty()) break;
    }
    // std::unique removes only adjacent duplicates, so the list has to be sorted first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    // Up to a million keys: the list, then its words with a numeric suffix.
    size_t base = out.size();
    // `base` stays fixed, so suffixes go on the original words only. With 300,000 words, '2' and
    // '3' bring the list to 900,000 and '4' stops after 100,000 more; a list already at a million
    // gets none.
    for (char suffix = '2'; out.size() < 1'000'000 && suffix <= '9'; ++suffix) {
      for (size_t i = 0; out.size() < 1'000'000 && i < base; ++i) {
        out.push_back(out[i] + "~" + suffix);
      }
    }
    // The suffixed words were appended at the end, and the builders below take the keys in sorted
    // order.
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
  // The library may call this function several times while it settles on an iteration count; the
  // static keeps the FST to one build, outside the timed loop.
  static const Fst fst = Fst::open(OwnedBytes::from_vector(build_fst())).value();
  std::mt19937 rng(2);
  const auto& w = words();
  for (auto _ : state) {
    // Keys come from the list the FST was built from, so these are lookups of present keys.
    // Picking the random word is part of the measured time.
    const std::string& k = w[rng() % w.size()];
    auto r = fst.get(std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size()));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FstGet);

const OwnedBytes& table_bytes() {
  static const OwnedBytes bytes = [] {
    SSTableWriter w(std::make_unique<UnitValueWriter>());
    for (const auto& k : words()) (void)w.insert(k);
    return OwnedBytes::from_vector(w.finish().value());
  }();
  return bytes;
}

const SSTable& table() {
  static const SSTable t = SSTable::open(table_bytes(), SSTableValueKind::Unit).value();
  return t;
}

// Looks up random words of the table, one at a time.
void lookup_random_words(benchmark::State& state, const SSTable& t) {
  // The same seed is used by the cached, uncached and index-and-block benchmarks, so all three go
  // through the same sequence of keys and their times can be compared step by step.
  std::mt19937 rng(3);
  const auto& w = words();
  for (auto _ : state) {
    const std::string& k = w[rng() % w.size()];
    benchmark::DoNotOptimize(t.term_ord(k));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Random keys: after the first lookups every block is in the table's cache (the million keys'
// blocks take 3.9 MiB of its 4), as the cached_MiB counter shows.
void BM_SSTableTermOrd(benchmark::State& state) {
  const SSTable& t = table();
  lookup_random_words(state, t);
  state.counters["cached_MiB"] = static_cast<double>(t.cached_bytes()) / (1 << 20);
}
BENCHMARK(BM_SSTableTermOrd);

// The same without the cache: every lookup decompresses its block and walks it.
void BM_SSTableTermOrdUncached(benchmark::State& state) {
  static const SSTable t = SSTable::open(table_bytes(), SSTableValueKind::Unit, 0).value();
  lookup_random_words(state, t);
}
BENCHMARK(BM_SSTableTermOrdUncached);

// The part of a lookup that is no key walk: the index, then reading (decompressing) the block.
void BM_SSTableIndexAndBlockRead(benchmark::State& state) {
  const SSTable& t = table();
  const OwnedBytes& data = table_bytes();
  std::mt19937 rng(3);
  const auto& w = words();
  // Reused from one iteration to the next, so that a block read need not start with a new
  // allocation.
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    const std::string& k = w[rng() % w.size()];
    auto addr = t.index().get_block_with_key(std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size()));
    BlockReader reader(data.slice((*addr)->byte_start, (*addr)->byte_end), &buffer);
    benchmark::DoNotOptimize(reader.read_block());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SSTableIndexAndBlockRead);

void BM_SSTableOrdToTerm(benchmark::State& state) {
  const SSTable& t = table();
  std::mt19937 rng(4);
  // The modulo keeps the ordinal between 0 and num_keys() - 1.
  for (auto _ : state) benchmark::DoNotOptimize(t.ord_to_term(rng() % t.num_keys()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SSTableOrdToTerm);

}  // namespace

BENCHMARK_MAIN();
