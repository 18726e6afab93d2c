/*
 * Drives the serializer over in-memory files and checks both exact bytes and what a separate test
 * reader gets back from them. The layout tests write terms, close the field and then the
 * serializer, and read a field's sections after that. Hand-written byte lists pin down small terms
 * and one full block, random terms cover block edges and the record options, and the last test
 * checks which calls fail.
 */
#include "quernix/indexer/postings_serializer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "quernix/indexer/postings_test_support.h"

namespace quernix {
namespace {

using namespace testing;

Schema postings_serializer_schema() { return postings_test_schema(); }

TEST(PostingsSerializer, SmallTermAndTokenCountHeader) {
  Files f;
  auto s = f.serializer();
  auto field = s.new_field(1, 0x0102030405, std::nullopt).value();
  ASSERT_TRUE(field.new_term(key("a"), 1, true));
  field.write_doc(5, 3, {});
  ASSERT_TRUE(field.close_term());
  ASSERT_TRUE(field.close());
  ASSERT_TRUE(s.close());
  // The token count 0x0102030405 is stored little-endian in eight bytes. A term below 128
  // documents has no skip data: document 5 becomes the VInt 0x85 and tf 3 becomes 0x83, the high
  // bit marking the last byte. The term's postings therefore run from 0 to 2.
  EXPECT_EQ(Files::section(*f.idx, 1), (Bytes{5, 4, 3, 2, 1, 0, 0, 0, 0x85, 0x83}));
  EXPECT_TRUE(Files::section(*f.pos, 1).empty());
  auto info = dictionary(Files::section(*f.term, 1)).get(key("a")).value().value();
  EXPECT_EQ(info, (TermInfo{1, 0, 2, 0, 0}));
}

// A field needs no terms: its ".idx" slice is then just the eight-byte token count, and its term
// dictionary still opens.
TEST(PostingsSerializer, FieldWithoutTermsLeavesEmptySlices) {
  Files f;
  auto s = f.serializer();
  auto field = s.new_field(2, 0, std::nullopt).value();
  ASSERT_TRUE(field.close());
  ASSERT_TRUE(s.close());
  EXPECT_EQ(Files::section(*f.idx, 2), Bytes(8, 0));
  EXPECT_TRUE(Files::section(*f.pos, 2).empty());
  Bytes term = Files::section(*f.term, 2);
  EXPECT_EQ(term.size(), 67u);
  EXPECT_EQ(dictionary(term).num_terms(), 0u);
}

TEST(PostingsSerializer, FullBlocksSkipEntriesAndTails) {
  // Field 1 keeps frequencies: skip entries of 8 bytes.
  Files f;
  auto s = f.serializer();
  auto field = s.new_field(1, 500, norms(Bytes(400, 20))).value();
  ASSERT_TRUE(field.new_term(key("a"), 128, true));
  for (uint32_t d = 0; d < 128; ++d) field.write_doc(d, 1, {});
  ASSERT_TRUE(field.close());
  ASSERT_TRUE(s.close());
  // Behind the token count, 0x88 is the skip data's length 8 as a VInt. The entry holds the last
  // document 127 in four bytes, 0x40 for the strict delta flag with width 0, frequency width 0,
  // and the block maximum of fieldnorm id 20 with tf 1.
  const Bytes idx = Files::section(*f.idx, 1);
  // Documents 0..127 with tf 1 code to width 0 twice: the block takes no bytes.
  EXPECT_EQ(Bytes(idx.begin() + 8, idx.end()), (Bytes{0x88, 0x7F, 0, 0, 0, 0x40, 0, 20, 1}));
}

TEST(PostingsSerializer, BlockMaximum) {
  // Norms: documents 0-127 have fieldnorm id 10, except document 7 (id 2, shorter) and 9 (id 2).
  Bytes ids(256, 10);
  ids[7] = ids[9] = 2;
  struct Case {
    const char* what;
    uint64_t total_tokens;
    std::map<uint32_t, uint32_t> tfs;  // other documents have tf 1
    uint8_t fieldnorm_id, tf;
  };
  // The maximum's tf is stored in one byte, so 300 is held to 255. Documents 7 and 100 both have
  // tf 2, and the shorter field, id 2, must win. A total of zero tokens gives no usable average
  // length, and tf 6 must still be picked.
  const Case cases[] = {
      {"high tf capped", 1280, {{3, 300}}, 10, 255},
      {"shorter field wins at equal tf", 1280, {{7, 2}, {100, 2}}, 2, 2},
      {"no tokens at all: no division by zero", 0, {{50, 6}}, 10, 6},
  };
  for (const Case& c : cases) {
    Files f;
    auto s = f.serializer();
    auto field = s.new_field(2, c.total_tokens, norms(ids)).value();
    ASSERT_TRUE(field.new_term(key("t"), 128, true));
    for (uint32_t d = 0; d < 128; ++d) {
      const uint32_t tf = c.tfs.contains(d) ? c.tfs.at(d) : 1;
      field.write_doc(d, tf, std::vector<uint32_t>(tf, 1));
    }
    ASSERT_TRUE(field.close());
    ASSERT_TRUE(s.close());
    auto info = dictionary(Files::section(*f.term, 2)).get(key("t")).value().value();
    auto decoded = decode(f.postings_body(2), Files::section(*f.pos, 2), info, true,
                          postings::kSkipEntryPositionsLen, true);
    ASSERT_EQ(decoded.skip_entries.size(), 1u) << c.what;
    const Bytes& e = decoded.skip_entries[0];
    uint32_t tf_sum = 0;
    for (uint32_t d = 0; d < 128; ++d) tf_sum += c.tfs.contains(d) ? c.tfs.at(d) : 1;
    // Bytes 6 to 9 hold the block's sum of frequencies, which isn't capped: 127 + 300 = 427 in the
    // first case.
    EXPECT_EQ(load_u32_le(e.data() + 6), tf_sum) << c.what;
    EXPECT_EQ(e[10], c.fieldnorm_id) << c.what;
    EXPECT_EQ(e[11], c.tf) << c.what;
  }
}

// Random terms in every record option, through the test reader above.
TEST(PostingsSerializer, RandomTermsRoundTrip) {
  std::mt19937 rng(11);
  for (Field field_id : {0u, 1u, 2u, 3u}) {
    const RecordOption option = field_id < 3 ? static_cast<RecordOption>(field_id) : RecordOption::Basic;
    const bool freqs = option != RecordOption::Basic;
    const bool positions = option == RecordOption::Position;
    std::map<std::string, std::vector<Doc>> model;
    for (int t = 0; t < 40; ++t) {
      // The sizes sit on and around multiples of 128: 127 gives just a tail, 128 a full block
      // without one, 129 a block and a tail of one.
      const size_t n = std::vector<size_t>{1, 2, 127, 128, 129, 255, 256, 300, 700}[rng() % 9];
      std::vector<Doc> docs;
      uint32_t doc = rng() % 3;
      // A term whose gaps and frequencies take five-byte VInts: its tail passes 512 bytes.
      const bool huge = t == 0;
      for (size_t i = 0; i < (huge ? 127 : n); ++i) {
        // Five gaps of 2^28 need five VInt bytes and 122 gaps of 2^21 need four, so the documents
        // alone take 25 + 488 = 513 bytes. The last id is about 1.6 billion and fits 32 bits.
        doc += huge ? (i < 5 ? (1u << 28) : (1u << 21)) : 1 + rng() % 40;
        // With positions the frequencies stay small: one delta per occurrence.
        const uint32_t tf = !freqs ? 0 : huge && !positions ? (1u << 28) + 1 : 1 + rng() % 9;
        Doc d{doc, tf, {}};
        if (positions) {
          for (uint32_t k = 0; k < d.tf; ++k) d.positions.push_back(rng() % 70);
        }
        docs.push_back(std::move(d));
      }
      // A repeated random key replaces the earlier term, so the checks below use model.size() and
      // not 40.
      model["term" + std::to_string(rng() % 100000)] = std::move(docs);
    }
    Files f;
    auto s = f.serializer();
    auto field = s.new_field(field_id, 77, std::nullopt).value();
    for (const auto& [term, docs] : model) {
      // has_freq is true even where the field's option keeps no frequencies; the option must win
      // there, as decoding without frequencies confirms.
      ASSERT_TRUE(field.new_term(key(term), static_cast<uint32_t>(docs.size()), true));
      for (const Doc& d : docs) field.write_doc(d.doc, d.tf, d.positions);
      ASSERT_TRUE(field.close_term());
    }
    ASSERT_TRUE(field.close());
    ASSERT_TRUE(s.close());
    const Bytes idx = Files::section(*f.idx, field_id);
    ASSERT_EQ(load_u64_le(idx.data()), 77u);
    const Bytes body(idx.begin() + 8, idx.end());
    const Bytes pos = Files::section(*f.pos, field_id);
    auto dict = dictionary(Files::section(*f.term, field_id));
    ASSERT_EQ(dict.num_terms(), model.size());
    const size_t entry_len = positions ? postings::kSkipEntryPositionsLen
                             : freqs   ? postings::kSkipEntryFreqsLen
                                       : postings::kSkipEntryDocsLen;
    // Terms follow one another without gaps: one starts where the term before it ended, and the
    // last ends with the body.
    uint64_t expected_start = 0;
    for (const auto& [term, docs] : model) {
      auto info = dict.get(key(term)).value().value();
      EXPECT_EQ(info.postings_start, expected_start);
      expected_start = info.postings_end;
      ASSERT_EQ(info.doc_freq, docs.size());
      std::vector<Doc> want = docs;
      if (!positions) {
        for (auto& d : want) d.positions.clear();
      }
      EXPECT_EQ(decode(body, pos, info, freqs, entry_len, positions).docs, want) << term;
    }
    EXPECT_EQ(expected_start, body.size());
  }
}

TEST(PostingsSerializer, TermWithoutFreqInAPositionsField) {
  Files f;
  auto s = f.serializer();
  auto field = s.new_field(2, 0, std::nullopt).value();
  // The doc freq of 0 passed here doesn't limit the term: 130 documents are written and read back,
  // one block and a tail of two.
  ASSERT_TRUE(field.new_term(key("n"), 0, false));
  for (uint32_t d = 0; d < 130; ++d) field.write_doc(d * 2, 0, {});
  ASSERT_TRUE(field.close());
  ASSERT_TRUE(s.close());
  auto info = dictionary(Files::section(*f.term, 2)).get(key("n")).value().value();
  // 0x80 is the VInt 0, the count of full position blocks, written even though the term has no
  // positions.
  EXPECT_EQ(Files::section(*f.pos, 2), Bytes{0x80});
  EXPECT_EQ(info.positions_end - info.positions_start, 1u);
  auto decoded = decode(f.postings_body(2), Files::section(*f.pos, 2), info, false,
                        postings::kSkipEntryDocsLen, false);
  ASSERT_EQ(decoded.docs.size(), 130u);
  EXPECT_EQ(decoded.docs[129].doc, 258u);
}

TEST(PostingsSerializer, Errors) {
  Files f;
  auto s = f.serializer();
  auto field = s.new_field(1, 0, norms(Bytes(3, 1))).value();
  ASSERT_TRUE(field.new_term(key("b"), 1, true));
  ASSERT_TRUE(field.close_term());
  EXPECT_EQ(field.new_term(key("a"), 1, true).error().message(),
            "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\n"
            "inserted in lexicographic order.");
  // The refused key leaves the field usable: close_term succeeds and the next new_term gets as far
  // as the doc freq check, where 4 exceeds the three norms given above.
  ASSERT_TRUE(field.close_term());
  // More documents than the segment holds: only damaged merge sources get here.
  auto too_many = field.new_term(key("c"), 4, true);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind(), IoErrorKind::InvalidData);
  EXPECT_THROW((void)field.new_term(key("d"), 1, true), Panic);  // "c" is still open

  Files failing;
  auto broken = PostingsSerializer(
      CompositeFileWriter(testing::vec_write_ptr(failing.term)),
      CompositeFileWriter(WritePtr(std::make_unique<testing::VecWrite>(failing.idx, 4), 0)),
      CompositeFileWriter(testing::vec_write_ptr(failing.pos)), postings_serializer_schema());
  EXPECT_FALSE(broken.new_field(0, 1, std::nullopt));
}

}  // namespace
}  // namespace quernix
