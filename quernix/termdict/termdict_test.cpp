/*
 * Tests the term dictionary from builder to reader: round trips, exact bytes, error texts and
 * damaged input. The helpers make numbered terms and contiguous term infos, and termdict_build
 * turns them into a slice in memory, whose last 4 bytes must go before open can read it. Random
 * input comes from fixed seeds, so a failure repeats.
 */
#include "quernix/termdict/termdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "quernix/common/vint.h"

#include "quernix/directory/test_support.h"

namespace quernix {
namespace {

// The span is a view: with a temporary string it holds only until the end of the full expression,
// so none is kept in a variable here.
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
    // A step may be 0, which gives a term an empty range. 256 steps below 3000 stay under 2^20, so
    // P is at most 20 bits; the positions below need at most 25.
    post += rng() % 3000;
    t.postings_end = post;
    t.positions_start = pos;
    pos += rng() % 70000;
    t.positions_end = pos;
    out.push_back(t);
  }
  return out;
}

std::string termdict_term(size_t i) {
  char buf[16];
  // Seven padded digits make byte order equal to number order: t0000009 sorts before t0000010, and
  // the builder needs increasing keys.
  std::snprintf(buf, sizeof buf, "t%07zu", i);
  return buf;
}

// A field's ".term" slice for terms termdict_term(0..n) and their infos, and that slice without its
// dictionary type word (what TermDictionary::open reads).
struct Built {
  std::vector<uint8_t> slice;
  std::vector<uint8_t> dictionary() const { return {slice.begin(), slice.end() - 4}; }
};
Built termdict_build(const std::vector<TermInfo>& infos) {
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  // The builder keeps a pointer to out, so out is declared first and outlives it.
  WritePtr out = testing::vec_write_ptr(bytes);
  auto b = TermDictionaryBuilder::create(out).value();
  for (size_t i = 0; i < infos.size(); ++i) {
    if (!b.insert(as_span(termdict_term(i)), infos[i])) ADD_FAILURE() << "insert " << i;
  }
  EXPECT_TRUE(b.finish());
  EXPECT_TRUE(out.flush());
  return {*bytes};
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
  // The sizes stand around the block length of 256: 255 leaves a short block for serialize, 256 is
  // flushed as a full one with nothing left over, 257 gives a second block with only its first
  // term, and 1000 makes three full blocks and one of 232. In the 256 case the 100 belongs to the
  // first term and does not count for D; in the 257 case both nines are first terms.
  const Case cases[] = {
      {1, [](size_t) { return 7u; }},
      {255, [](size_t i) { return static_cast<uint32_t>(i * 31 % 1000); }},
      {256, [](size_t i) { return i == 0 ? 100u : 1u; }},  // D = 1
      {257, [](size_t i) { return i % 256 == 0 ? 9u : 0u; }},  // D = 0
      {1000, [](size_t i) { return static_cast<uint32_t>(i); }},
  };
  for (const Case& c : cases) {
    auto expected = infos(c.n, c.df);
    auto d = TermDictionary::open(
                 FileSlice(OwnedBytes::from_vector(termdict_build(expected).dictionary())))
                 .value();
    ASSERT_EQ(d.num_terms(), c.n);
    for (size_t i = 0; i < c.n; ++i) {
      ASSERT_EQ(d.term_info_from_ord(i).value(), expected[i]) << c.n << " " << i;
      ASSERT_EQ(d.term_ord(as_span(termdict_term(i))).value(), i);
    }
    // With one term, ordinal 1 would still fall in block 0, so the term count has to refuse it,
    // not the number of metas.
    EXPECT_EQ(d.term_info_from_ord(c.n).error().message(), "Failed to deserialize terminfoblockmeta");
    // A stream from a term on visits the rest with their ordinals and infos.
    const size_t from = c.n / 3;
    auto stream = d.range().ge(as_span(termdict_term(from))).into_stream();
    size_t i = from;
    for (; stream.advance(); ++i) {
      ASSERT_EQ(std::string(stream.key().begin(), stream.key().end()), termdict_term(i));
      ASSERT_EQ(stream.term_ord(), i);
      ASSERT_EQ(stream.value(), expected[i]);
    }
    EXPECT_EQ(i, c.n);
    EXPECT_FALSE(stream.error());
    EXPECT_FALSE(d.get(as_span("zzz")).value());
  }
}

TEST(TermDictionaryBuilderTest, SliceBytes) {
  // No term: header, the root node 00 00 00 at 16..18, footer (0 keys, root 18), an empty
  // store, its size 16, version 1, type 1.
  std::vector<uint8_t> empty = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // In order: key count, root address, the store's metas length, its term count, and the store's
  // length.
  for (uint64_t v : {0, 18, 0, 0, 16}) {
    for (int i = 0; i < 8; ++i) empty.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  for (int i = 0; i < 2; ++i) empty.insert(empty.end(), {1, 0, 0, 0});
  EXPECT_EQ(termdict_build({}).slice, empty);
  EXPECT_EQ(termdict_build({}).dictionary(), TermDictionary::empty_bytes());

  // One key "a": its final node is address 0, the root takes the one-transition form.
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  WritePtr out = testing::vec_write_ptr(bytes);
  auto b = TermDictionaryBuilder::create(out).value();
  ASSERT_TRUE(b.insert_key(as_span("a")));
  // The info must follow its key, as the two are matched by order alone.
  b.push_term_info(TermInfo{3, 8, 20, 0, 0});
  ASSERT_TRUE(b.finish());
  ASSERT_TRUE(out.flush());
  ASSERT_GE(bytes->size(), 35u);
  EXPECT_EQ(std::vector<uint8_t>(bytes->begin() + 16, bytes->begin() + 19),
            (std::vector<uint8_t>{0x00, 0x10, 0x85}));
  EXPECT_EQ(load_u64_le(bytes->data() + 19), 1u);
  EXPECT_EQ(load_u64_le(bytes->data() + 27), 18u);
  auto d = TermDictionary::open(FileSlice(OwnedBytes::from_vector(
                                    std::vector<uint8_t>(bytes->begin(), bytes->end() - 4))))
               .value();
  EXPECT_EQ(d.get(as_span("a")).value(), (TermInfo{3, 8, 20, 0, 0}));
}

TEST(TermDictionaryBuilderTest, KeyOrderErrorsAndWriteErrors) {
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  WritePtr out = testing::vec_write_ptr(bytes);
  auto b = TermDictionaryBuilder::create(out).value();
  ASSERT_TRUE(b.insert_key(as_span("b")));
  EXPECT_EQ(b.insert_key(as_span("b")).error().message(), "Error inserting duplicate key: b.");
  // The refused duplicate left b as the previous key.
  EXPECT_EQ(b.insert_key(as_span("a")).error().message(),
            "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\n"
            "inserted in lexicographic order.");

  // The header goes out at once, so a failing file fails the creation.
  WritePtr tiny(std::make_unique<testing::VecWrite>(std::make_shared<std::vector<uint8_t>>(), 0), 0);
  EXPECT_FALSE(TermDictionaryBuilder::create(tiny));
}

TEST(TermDictionaryBuilderTest, StreamedNodesEqualOneShotBuild) {
  // Enough keys that the FST is written out in several batches while keys arrive.
  std::vector<std::string> keys;
  // The first half scatters the keys over the number range, and the second half keeps them
  // distinct.
  for (size_t i = 0; i < 60000; ++i)
    keys.push_back(termdict_term(i * 7919 % 1000003) + "x" + termdict_term(i));
  std::sort(keys.begin(), keys.end());
  FstBuilder one_shot;
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  WritePtr out = testing::vec_write_ptr(bytes);
  auto b = TermDictionaryBuilder::create(out).value();
  for (size_t i = 0; i < keys.size(); ++i) {
    // i is also the ordinal the dictionary builder hands out, so both FSTs get the same outputs.
    ASSERT_TRUE(one_shot.insert(keys[i], i));
    ASSERT_TRUE(b.insert(as_span(keys[i]), TermInfo{1, i, i + 1, 0, 0}));
  }
  ASSERT_TRUE(b.finish());
  ASSERT_TRUE(out.flush());
  const auto fst = one_shot.finish();
  // Twice the 65,536 bytes at which insert_key writes a batch.
  ASSERT_GT(fst.size(), 1u << 17);
  // Only the FST is compared; the store follows it in bytes.
  EXPECT_TRUE(std::equal(fst.begin(), fst.end(), bytes->begin()));
}

TEST(TermDictionaryTest, TrailerErrors) {
  auto bytes = TermDictionary::empty_bytes();
  auto v2 = bytes;
  // The lowest byte of the version, as these bytes have no type word.
  v2[v2.size() - 4] = 2;
  EXPECT_EQ(TermDictionary::open(FileSlice(OwnedBytes::from_vector(v2))).error().message(),
            "Unsuported fst version, expected 1, found 2");
  std::vector<uint8_t> eleven(11, 0);
  EXPECT_EQ(TermDictionary::open(FileSlice(OwnedBytes::from_vector(eleven))).error().message(),
            "failed to fill whole buffer");
}

TEST(TermDictionaryTest, DamagedBytesGiveErrorsNeverBadReads) {
  auto expected = infos(300, [](size_t i) { return static_cast<uint32_t>(i); });
  const auto good = termdict_build(expected).dictionary();
  // Results are dropped: the probe passes if each call returns, with a value or an error.
  auto probe = [&](const std::vector<uint8_t>& bytes) {
    auto d = TermDictionary::open(FileSlice(OwnedBytes::from_vector(bytes)));
    if (!d) return;
    for (size_t i = 0; i < expected.size(); i += 13) {
      (void)d->get(as_span(termdict_term(i)));
      (void)d->term_info_from_ord(i);
    }
    // An ordinal the store does not hold ends the walk with an error, never a bad read.
    auto stream = d->range().into_stream();
    while (stream.advance()) {
    }
  };
  // The trailer is at the end, so a cut dictionary takes its lengths from other bytes.
  for (size_t len = 0; len < good.size(); len += 3) {
    probe(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(len)));
  }
  std::mt19937 rng(8);
  for (int i = 0; i < 2000; ++i) {
    auto bad = good;
    // The mask is 1 to 255, never 0, so the byte does change.
    bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    probe(bad);
  }
}

}  // namespace
}  // namespace quernix
