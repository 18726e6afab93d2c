/*
 * Checks the merged walk over several FST streams, first against a reference multimap of random
 * keys and then on a small tie made by hand. Both tests build their FSTs in memory, give the heap
 * one stream per FST, and loop over pop, record and refill until pop returns nothing.
 */
#include "quernix/fst/stream_heap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "quernix/fst/fst_builder.h"

namespace quernix {
namespace {

TEST(StreamHeapTest, UnionVisitsAllKeysInOrder) {
  std::mt19937 rng(3);
  std::vector<Fst> fsts;
  std::multimap<std::string, std::pair<uint64_t, size_t>> expected;
  for (size_t s = 0; s < 4; ++s) {
    // Four sources of 200 distinct keys draw from 500 possible ones, so the 800 entries must
    // contain keys shared between streams.
    std::map<std::string, uint64_t> keys;
    while (keys.size() < 200) keys["w" + std::to_string(rng() % 500)] = 0;
    FstBuilder b;
    uint64_t ord = 0;
    for (auto& [k, v] : keys) {
      ASSERT_TRUE(b.insert(k, ord));
      expected.insert({k, {ord, s}});
      ++ord;
    }
    fsts.push_back(Fst::open(OwnedBytes::from_vector(b.finish())).value());
  }
  // This fifth stream has no key, so it must never reach the heap or keep the loop from ending.
  fsts.push_back(Fst::open(OwnedBytes::from_vector(FstBuilder().finish())).value());  // empty
  std::vector<FstStream> streams;
  for (const auto& f : fsts) streams.emplace_back(f);
  auto heap = StreamHeap::create(std::move(streams)).value();
  std::vector<std::tuple<std::string, uint64_t, size_t>> got;
  while (auto slot = heap.pop()) {
    got.emplace_back(std::string(slot->key.begin(), slot->key.end()), slot->output, slot->stream);
    ASSERT_TRUE(heap.refill(std::move(*slot)));
  }
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 1; i < got.size(); ++i) {
    auto& [k0, o0, s0] = got[i - 1];
    auto& [k1, o1, s1] = got[i];
    // The strict comparison of streams also rejects the same key coming twice from one stream.
    ASSERT_TRUE(k0 < k1 || (k0 == k1 && s0 < s1)) << k0 << " " << k1;
  }
}

TEST(StreamHeapTest, EqualKeysComeInStreamOrderNotOrdinalOrder) {
  // "m" has ordinal 2 in stream 0, 0 in stream 1 and 1 in stream 2.
  const std::vector<std::vector<std::string>> keys = {{"a", "b", "m"}, {"m", "z"}, {"c", "m"}};
  std::vector<Fst> fsts;
  for (const auto& list : keys) {
    FstBuilder b;
    for (size_t i = 0; i < list.size(); ++i) ASSERT_TRUE(b.insert(list[i], i));
    fsts.push_back(Fst::open(OwnedBytes::from_vector(b.finish())).value());
  }
  std::vector<FstStream> streams;
  for (const auto& f : fsts) streams.emplace_back(f);
  auto heap = StreamHeap::create(std::move(streams)).value();
  std::vector<std::pair<uint64_t, size_t>> m;
  while (auto slot = heap.pop()) {
    if (slot->key == std::vector<uint8_t>{'m'}) m.emplace_back(slot->output, slot->stream);
    ASSERT_TRUE(heap.refill(std::move(*slot)));
  }
  // Pairs are (ordinal, stream); breaking ties by ordinal would give {0, 1}, {1, 2}, {2, 0}
  // instead.
  EXPECT_EQ(m, (std::vector<std::pair<uint64_t, size_t>>{{2, 0}, {0, 1}, {1, 2}}));
}

}  // namespace
}  // namespace quernix
