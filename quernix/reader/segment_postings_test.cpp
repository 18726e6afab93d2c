/*
 * Builds postings as plain vectors, encodes them to bytes in memory and reads them back through
 * BlockSegmentPostings and SegmentPostings, with the vectors as the expected answer. The helpers
 * form one path: a Model is generated or filled by hand, encoded with the option it is indexed
 * with, then opened with the option a reader requests. The tests cover walking and seeking, two
 * layouts that lack frequencies, block score bounds, and damaged bytes. The random generators have
 * fixed seeds, so a failing case comes back on the next run.
 */
#include "quernix/reader/segment_postings.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "quernix/reader/test_index.h"

namespace quernix {
namespace {

using Encoded = testing::EncodedTerm;

Encoded segment_postings_encode(const std::vector<uint32_t>& docs, const std::vector<uint32_t>& tfs,
                                const std::vector<std::vector<uint32_t>>& pos,
                                RecordOption option) {
  return testing::encode_term(docs, tfs, pos, option);
}

// Entry i of each vector describes the same document. Tests that encode without positions may
// leave pos empty.
struct Model {
  std::vector<uint32_t> docs, tfs;
  std::vector<std::vector<uint32_t>> pos;
};

// Doc ids rise by 1 to gap, so they are strictly increasing; gap must not be 0, because it is a
// divisor. With n = 0 the vectors stay empty, and callers that use docs.back() need at least one
// document.
Model segment_postings_random_model(std::mt19937& rng, size_t n, uint32_t gap) {
  Model m;
  uint32_t d = rng() % 3;
  for (size_t i = 0; i < n; ++i) {
    m.docs.push_back(d);
    d += 1 + rng() % gap;
    // About one document in eight draws a frequency from 1 to 300, the others from 1 to 3, so a
    // block of small values also meets large ones.
    const uint32_t tf = 1 + (rng() % 8 == 0 ? rng() % 300 : rng() % 3);
    m.tfs.push_back(tf);
    std::vector<uint32_t> p;
    uint32_t at = rng() % 5;
    // Each step adds at least 1, so positions within a document are strictly increasing, and there
    // are exactly tf of them.
    for (uint32_t k = 0; k < tf; ++k) p.push_back(at), at += 1 + rng() % 40;
    m.pos.push_back(p);
  }
  return m;
}

// The indexed option must match what the bytes were encoded with; requested is what the caller
// wants decoded. The positions bytes are opened only when positions are requested, otherwise the
// postings get no position reader.
SegmentPostings segment_postings_open(const Model& m, const Encoded& e, RecordOption indexed,
                                      RecordOption requested, uint32_t max_doc) {
  auto blocks = BlockSegmentPostings::open(static_cast<uint32_t>(m.docs.size()),
                                           OwnedBytes::from_vector(e.postings), indexed,
                                           requested, max_doc);
  EXPECT_TRUE(blocks) << blocks.error().message();
  std::optional<PositionReader> positions;
  if (requested == RecordOption::Position) {
    auto p = PositionReader::open(OwnedBytes::from_vector(e.positions));
    EXPECT_TRUE(p) << p.error().message();
    positions = std::move(*p);
  }
  return SegmentPostings(std::move(*blocks), std::move(positions));
}

TEST(SegmentPostings, WalksSeeksAndReadsEveryOption) {
  std::mt19937 rng(3);
  using R = RecordOption;
  // Each pair is the indexed option, then the requested one, which never asks for more than was
  // indexed.
  const std::pair<R, R> options[] = {{R::Basic, R::Basic}, {R::Freq, R::Freq},
                                     {R::Freq, R::Basic}, {R::Position, R::Position},
                                     {R::Position, R::Freq}};
  // A full block holds 128 documents: 1 and 127 give a tail alone, 128 a block without a tail, 300
  // two blocks and a tail of 44, and 1000 seven blocks and a tail of 104.
  for (size_t n : {1u, 127u, 128u, 300u, 1000u}) {
    for (auto [indexed, requested] : options) {
      const Model m = segment_postings_random_model(rng, n, n > 500 ? 3 : 200);
      const Encoded e = segment_postings_encode(m.docs, m.tfs, m.pos, indexed);
      // The tightest valid limit: one past the last doc id.
      const uint32_t max_doc = m.docs.back() + 1;
      SegmentPostings p = segment_postings_open(m, e, indexed, requested, max_doc);
      EXPECT_EQ(p.size_hint(), n);
      std::vector<uint32_t> got;
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(p.doc(), m.docs[i]) << n << " " << i;
        ASSERT_EQ(p.term_freq(), requested == R::Basic ? 1u : m.tfs[i]);
        // The vector is reused for every document, so positions() has to replace its contents, not
        // append to them.
        p.positions(got);
        ASSERT_EQ(got, requested == R::Position ? m.pos[i] : std::vector<uint32_t>{});
        p.advance();
      }
      EXPECT_EQ(p.doc(), TERMINATED);
      // Advancing past the end must stay at the end.
      EXPECT_EQ(p.advance(), TERMINATED);
      EXPECT_FALSE(p.error());

      // Seeks to random targets land on the first doc at or above them.
      SegmentPostings s = segment_postings_open(m, e, indexed, requested, max_doc);
      uint32_t target = 0;
      while (true) {
        // The target can remain below the current document, and the seek must then not move. If
        // target 10 landed on doc 150, target 60 must still answer 150.
        target += rng() % 400;
        auto want = std::lower_bound(m.docs.begin(), m.docs.end(), target);
        const DocId d = s.seek(target);
        if (want == m.docs.end()) {
          ASSERT_EQ(d, TERMINATED);
          break;
        }
        ASSERT_EQ(d, *want);
        const size_t i = static_cast<size_t>(want - m.docs.begin());
        if (requested == R::Position) {
          s.positions_with_offset(10, got);
          std::vector<uint32_t> shifted = m.pos[i];
          for (uint32_t& x : shifted) x += 10;
          ASSERT_EQ(got, shifted);
          s.positions_with_offset(10, got);  // asked again: rewinds, same result
          ASSERT_EQ(got, shifted);
        }
      }
    }
  }
}

TEST(SegmentPostings, ShortTailWithoutFrequenciesReadsOne) {
  // 130 documents of a frequency field whose tail carries no frequencies: the two tail
  // documents have frequency 1, not the frequencies of the block before them.
  Model m;
  // Doc ids are 0, 2, up to 258. Index 128, the first one after the full block, is doc 256, which
  // is the seek target below.
  for (uint32_t d = 0; d < 130; ++d) m.docs.push_back(2 * d), m.tfs.push_back(7);
  Encoded e = segment_postings_encode(m.docs, m.tfs, {}, RecordOption::Freq);
  e.postings.erase(e.postings.end() - 2, e.postings.end());  // the two tail frequencies
  SegmentPostings p = segment_postings_open(m, e, RecordOption::Freq, RecordOption::Freq, 1000);
  p.seek(256);
  EXPECT_EQ(p.doc(), 256u);
  EXPECT_EQ(p.term_freq(), 1u);
  EXPECT_EQ(p.advance(), 258u);
  EXPECT_EQ(p.term_freq(), 1u);
  EXPECT_FALSE(p.error());
}

TEST(SegmentPostings, NumbersOfAJsonFieldWithoutFrequencies) {
  // 256 documents written as basic in a field that records frequencies: the skip list is
  // shorter than frequency entries would need, so the postings read as basic.
  Model m;
  for (uint32_t d = 0; d < 256; ++d) m.docs.push_back(d * 3), m.tfs.push_back(1);
  Encoded e = segment_postings_encode(m.docs, m.tfs, {}, RecordOption::Basic);
  // Opened as Freq although the bytes were encoded as Basic; the reader has to notice the
  // difference by itself.
  auto blocks = BlockSegmentPostings::open(256, OwnedBytes::from_vector(e.postings),
                                           RecordOption::Freq, RecordOption::Freq, 1000);
  ASSERT_TRUE(blocks);
  EXPECT_EQ(blocks->freq_reading_option(), FreqReadingOption::NoFreq);
  Bm25Weight w = Bm25Weight::for_one_term(256, 1000, 5.0f).value();
  EXPECT_EQ(blocks->block_max_score(FieldNormReader::constant(1000), w), 0.0f);
  SegmentPostings p(std::move(*blocks), std::nullopt);
  // Doc ids are multiples of 3, so the first one at or above 500 is 501, at index 167. That lies
  // in the second block, so the seek has to pass over the first.
  EXPECT_EQ(p.seek(500), 501u);
  EXPECT_EQ(p.term_freq(), 1u);
}

TEST(SegmentPostings, BlockMaxScoresBoundTheBlocks) {
  std::mt19937 rng(9);
  const Model m = segment_postings_random_model(rng, 700, 5);
  const Encoded e = segment_postings_encode(m.docs, m.tfs, {}, RecordOption::Freq);
  auto blocks = BlockSegmentPostings::open(700, OwnedBytes::from_vector(e.postings),
                                           RecordOption::Freq, RecordOption::Freq, 1u << 20);
  ASSERT_TRUE(blocks);
  const FieldNormReader norms = FieldNormReader::constant(1u << 20);
  const Bm25Weight w = Bm25Weight::for_one_term(700, 5000, 1.0f).value();
  // Before the tail is loaded its bound is the weight's maximum; once loaded, its true maximum.
  BlockSegmentPostings tail = *blocks;
  // The 700 documents make five full blocks and a tail of 60 from index 640. The seek runs on a
  // copy, so that the original still stands on its first block for the loop below.
  tail.shallow_seek(m.docs[640]);
  EXPECT_EQ(tail.block_max_score(norms, w), w.max_score());
  tail.load_block();
  Score tail_max = 0;
  for (size_t i = 640; i < 700; ++i) tail_max = std::max(tail_max, w.score(1, m.tfs[i]));
  EXPECT_EQ(tail.block_max_score(norms, w), tail_max);
  for (size_t b = 0; b < 5; ++b) {
    Score best = 0;
    for (size_t i = 128 * b; i < 128 * b + 128; ++i) best = std::max(best, w.score(1, m.tfs[i]));
    // A full block only has to promise an upper bound: a bound below the best score could make a
    // search skip a matching document, while a higher one only costs work.
    EXPECT_GE(blocks->block_max_score(norms, w), best);
    blocks->advance();
  }
}

// Every truncation and many flips of a term's bytes: opening fails, or the postings yield
// strictly increasing doc ids below max_doc and end, with or without an error. Never a bad read.
TEST(SegmentPostings, DamagedBytesGiveErrorsNeverBadReads) {
  std::mt19937 rng(21);
  const Model m = segment_postings_random_model(rng, 400, 20);
  const Encoded good = segment_postings_encode(m.docs, m.tfs, m.pos, RecordOption::Position);
  const uint32_t max_doc = m.docs.back() + 1;
  // Opens and walks one damaged variant. Being refused at opening is an accepted outcome, so it
  // returns quietly then.
  auto probe = [&](const std::vector<uint8_t>& postings, const std::vector<uint8_t>& positions,
                   uint32_t doc_freq) {
    auto blocks = BlockSegmentPostings::open(doc_freq, OwnedBytes::from_vector(postings),
                                             RecordOption::Position, RecordOption::Position,
                                             max_doc);
    if (!blocks) return;
    auto pr = PositionReader::open(OwnedBytes::from_vector(positions));
    std::optional<PositionReader> reader;
    // Positions that cannot be opened leave the reader empty, and the doc ids must still come out
    // in order.
    if (pr) reader = std::move(*pr);
    SegmentPostings p(std::move(*blocks), std::move(reader));
    std::vector<uint32_t> out;
    // Signed and wider than a doc id, so that doc 0 passes the first comparison.
    int64_t last = -1;
    for (DocId d = p.doc(); d != TERMINATED; d = p.advance()) {
      ASSERT_GT(static_cast<int64_t>(d), last);
      ASSERT_LT(d, max_doc);
      last = d;
      // The values are not compared, since damage may change them; the call is there to run the
      // position decoder on damaged bytes.
      p.positions(out);
    }
  };
  for (size_t len = 0; len < good.postings.size(); ++len) {
    probe({good.postings.begin(), good.postings.begin() + static_cast<long>(len)}, good.positions,
          400);
  }
  for (size_t len = 0; len < good.positions.size(); len += 7) {
    probe(good.postings, {good.positions.begin(), good.positions.begin() + static_cast<long>(len)},
          400);
  }
  for (int i = 0; i < 3000; ++i) {
    auto bad = good;
    auto& target = i % 3 == 0 ? bad.positions : bad.postings;
    // The XOR mask is 1 to 255, never 0, so the chosen byte always changes.
    target[rng() % target.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    // Every seventh round also passes a random document count, which then disagrees with the
    // bytes.
    probe(bad.postings, bad.positions, i % 7 == 0 ? static_cast<uint32_t>(rng()) : 400u);
  }
}

}  // namespace
}  // namespace quernix
