#include "quernix/termdict/termdict.h"

#include <gtest/gtest.h>

#include <random>

namespace quernix {
namespace {

std::span<const uint8_t> as_span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Contiguous term infos with doc_freq chosen by df(i).
std::vector<TermInfo> infos(size_t n, uint32_t (*df)(size_t), uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::vector<TermInfo> out;
  uint64_t post = 17, pos = 5;
  for (size_t i = 0; i < n; ++i) {
    TermInfo t;
    t.doc_freq = df(i);
    t.postings_start = post;
    post += rng() % 3000;
    t.postings_end = post;
    t.positions_start = pos;
    pos += rng() % 70000;
    t.positions_end = pos;
    out.push_back(t);
  }
  return out;
}

std::string term(size_t i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "t%07zu", i);
  return buf;
}

TEST(TermDictionaryTest, EmptyDictionary) {
  EXPECT_EQ(TermDictionary::empty_bytes().size(), 63u);
  auto d = TermDictionary::empty();
  EXPECT_EQ(d.num_terms(), 0u);
  EXPECT_FALSE(d.get(as_span("x")).value());
}

TEST(TermDictionaryTest, TermInfosRoundTripAcrossBlocks) {
  struct Case {
    size_t n;
    uint32_t (*df)(size_t);
  };
  const Case cases[] = {
      {1, [](size_t) { return 7u; }},
      {255, [](size_t i) { return static_cast<uint32_t>(i * 31 % 1000); }},
      {256, [](size_t i) { return i == 0 ? 100u : 1u; }},  // D = 1
      {257, [](size_t i) { return i % 256 == 0 ? 9u : 0u; }},  // D = 0
      {1000, [](size_t i) { return static_cast<uint32_t>(i); }},
  };
  for (const Case& c : cases) {
    auto expected = infos(c.n, c.df);
    TermDictionaryBuilder b;
    for (size_t i = 0; i < c.n; ++i) ASSERT_TRUE(b.insert(as_span(term(i)), expected[i]));
    auto d = TermDictionary::open(FileSlice(OwnedBytes::from_vector(b.finish()))).value();
    ASSERT_EQ(d.num_terms(), c.n);
    for (size_t i = 0; i < c.n; ++i) {
      ASSERT_EQ(d.term_info_from_ord(i).value(), expected[i]) << c.n << " " << i;
      ASSERT_EQ(d.term_ord(as_span(term(i))).value(), i);
    }
    EXPECT_EQ(d.term_info_from_ord(c.n).error().message(), "Failed to deserialize terminfoblockmeta");
    EXPECT_FALSE(d.get(as_span("zzz")).value());
  }
}

TEST(TermDictionaryTest, TrailerErrors) {
  auto bytes = TermDictionary::empty_bytes();
  auto v2 = bytes;
  v2[v2.size() - 4] = 2;
  EXPECT_EQ(TermDictionary::open(FileSlice(OwnedBytes::from_vector(v2))).error().message(),
            "Unsuported fst version, expected 1, found 2");
  std::vector<uint8_t> eleven(11, 0);
  EXPECT_EQ(TermDictionary::open(FileSlice(OwnedBytes::from_vector(eleven))).error().message(),
            "failed to fill whole buffer");
}

TEST(TermDictionaryTest, DamagedBytesGiveErrorsNeverBadReads) {
  auto expected = infos(300, [](size_t i) { return static_cast<uint32_t>(i); });
  TermDictionaryBuilder b;
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_TRUE(b.insert(as_span(term(i)), expected[i]));
  const auto good = b.finish();
  auto probe = [&](const std::vector<uint8_t>& bytes) {
    auto d = TermDictionary::open(FileSlice(OwnedBytes::from_vector(bytes)));
    if (!d) return;
    for (size_t i = 0; i < expected.size(); i += 13) {
      (void)d->get(as_span(term(i)));
      (void)d->term_info_from_ord(i);
    }
  };
  for (size_t len = 0; len < good.size(); len += 3) {
    probe(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(len)));
  }
  std::mt19937 rng(8);
  for (int i = 0; i < 2000; ++i) {
    auto bad = good;
    bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    probe(bad);
  }
}

}  // namespace
}  // namespace quernix
