/*
 * Tests column indexes at three levels: exact serialised bytes, lookups compared with a plain
 * in-memory model, and damaged inputs matched to their error messages. The two helpers at the top
 * cover the round trip, optional_bytes for writing and open for reading through open_column_index.
 * The corruption cases mostly start from a small valid index and change one byte, so they depend
 * on the exact layout that the golden-bytes test pins down.
 */
#include "quernix/columnar/column_index.h"

#include <gtest/gtest.h>

#include <random>

namespace quernix::columnar {
namespace {

std::vector<uint8_t> optional_bytes(std::vector<RowId> rows, uint32_t num_rows) {
  SerializableColumnIndex s;
  s.cardinality = Cardinality::Optional;
  s.non_null_row_ids = std::move(rows);
  s.num_rows = num_rows;
  std::vector<uint8_t> out;
  auto len = serialize_column_index(s, out);
  EXPECT_TRUE(len);
  // The vector starts empty, so the returned length must equal its whole size.
  EXPECT_EQ(*len, out.size());
  return out;
}

IoResult<ColumnIndex> open(std::vector<uint8_t> bytes) {
  return open_column_index(OwnedBytes::from_vector(std::move(bytes)));
}

TEST(ColumnIndexWriting, GoldenBytes) {
  std::vector<uint8_t> out;
  SerializableColumnIndex full;
  EXPECT_EQ(serialize_column_index(full, out), 1u);
  EXPECT_EQ(out, std::vector<uint8_t>{0});

  // No rows: the cardinality byte, the document count 3 in one byte with its top bit set, and a
  // descriptor count of zero.
  EXPECT_EQ(optional_bytes({}, 3), (std::vector<uint8_t>{0x01, 0x83, 0x00, 0x00}));
  // Rows on both sides of a block boundary: two sparse blocks of one position each.
  std::vector<uint8_t> two = optional_bytes({65535, 65536}, 70000);
  std::vector<uint8_t> expected{0x01};
  VInt::write(70000, expected);
  // Row 65535 is position FFFF of block 0 and row 65536 is position 0 of block 1. Two descriptors
  // follow, with counts of one stored as 0, and then the number of descriptors.
  expected.insert(expected.end(), {0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0});
  EXPECT_EQ(two, expected);

  // One position below the dense threshold, so the list form applies: 5119 * 2 = 10,238 bytes.
  std::vector<uint16_t> positions(5119);
  for (uint16_t i = 0; i < positions.size(); ++i) positions[i] = i;
  out.clear();
  serialize_optional_index_block(positions, out);
  EXPECT_EQ(out.size(), 10238u);
  // The dense form: positions 60,416 to 65,535 fill the last 80 words.
  positions.resize(5120);
  for (uint32_t i = 0; i < 5120; ++i) positions[i] = static_cast<uint16_t>(60416 + i);
  out.clear();
  serialize_optional_index_block(positions, out);
  ASSERT_EQ(out.size(), 10240u);
  // The first position, 60,416, is 944 * 64, so word 943 is the last empty one and word 944 the
  // first full one. Both store rank 0, as nothing is set before either.
  EXPECT_EQ(load_u64_le(out.data() + 10 * 943), 0u);
  EXPECT_EQ(load_u16_le(out.data() + 10 * 943 + 8), 0u);
  EXPECT_EQ(load_u64_le(out.data() + 10 * 944), ~uint64_t{0});
  EXPECT_EQ(load_u16_le(out.data() + 10 * 944 + 8), 0u);
  // The last word holds the final 64 of the 5120 positions, leaving 5120 - 64 = 5056 before it.
  EXPECT_EQ(load_u16_le(out.data() + 10 * 1023 + 8), 5056u);
}

// Optional indexes of several densities (sparse, both sides of the dense threshold, full
// blocks) against a plain model, across several blocks.
TEST(ColumnIndexReading, OptionalAgainstModel) {
  std::mt19937 rng(3);
  for (double density : {0.0, 0.01, 5119.0 / 65536, 5120.0 / 65536, 0.5, 1.0}) {
    // Two whole blocks and a third of only 1000 documents, which stays in list form at every
    // density.
    const uint32_t num_docs = 65536 * 2 + 1000;
    std::vector<RowId> rows;
    std::vector<bool> has(num_docs);
    for (uint32_t d = 0; d < num_docs; ++d) {
      bool take = density >= 1.0 || std::uniform_real_distribution<>(0, 1)(rng) < density;
      if (take) {
        rows.push_back(d);
        has[d] = true;
      }
    }
    auto index = open(optional_bytes(rows, num_docs));
    ASSERT_TRUE(index) << index.error().message();
    ASSERT_EQ(index->kind(), ColumnIndex::Kind::Optional);
    const OptionalIndex& opt = index->optional_index();
    EXPECT_EQ(opt.num_docs(), num_docs);
    EXPECT_EQ(opt.num_non_nulls(), rows.size());
    // Beyond the documents, rank must settle at the number of values.
    EXPECT_EQ(opt.rank(num_docs + 5), rows.size());
    uint32_t rank = 0;
    // rank in the model counts the rows below d, so it is the expected rank even where d has no
    // value. The step of 7 shortens the run and still visits varying bit positions.
    for (uint32_t d = 0; d < num_docs; d += 7) {
      while (rank < rows.size() && rows[rank] < d) ++rank;
      ASSERT_EQ(opt.rank(d), rank) << d;
      ASSERT_EQ(opt.contains(d), has[d]) << d;
      RowRange r = index->value_row_ids(d);
      ASSERT_EQ(r, (has[d] ? RowRange{rank, rank + 1} : RowRange{0, 0}));
    }
    auto cursor = opt.select_cursor();
    // The cursor accepts skipped ranks as long as they do not decrease; a step of 3 exercises
    // that.
    for (uint32_t i = 0; i < rows.size(); i += 3) ASSERT_EQ(cursor.select(i), rows[i]) << i;
  }
}

// 300,000 documents make five blocks, of which only 0 and 3 have descriptors. Blocks 1, 2 and 4
// must be filled in by the opener with the running counts 2, 2 and 3.
TEST(ColumnIndexReading, EmptyBlocksBetweenDescriptors) {
  std::vector<RowId> rows{5, 9, 3 * 65536 + 2};
  auto index = open(optional_bytes(rows, 300000));
  ASSERT_TRUE(index);
  const auto& blocks = index->optional_index().blocks();
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[1].num_vals, 0);
  EXPECT_EQ(blocks[2].non_null_rows_before_block, 2u);
  EXPECT_EQ(blocks[4].non_null_rows_before_block, 3u);
  auto cursor = index->optional_index().select_cursor();
  EXPECT_EQ(cursor.select(1), 9u);
  // Going from rank 1 to rank 2 makes the cursor cross the two empty blocks.
  EXPECT_EQ(cursor.select(2), 3u * 65536 + 2);
}

TEST(ColumnIndexReading, SelectBatch) {
  std::vector<uint32_t> offsets{0, 3, 5, 7};
  // The leading 2 is the multivalued cardinality byte, which serialize_multivalued_index does not
  // write itself.
  std::vector<uint8_t> bytes{2};
  ASSERT_TRUE(serialize_multivalued_index(offsets, bytes));
  auto multi = open(bytes);
  ASSERT_TRUE(multi);
  std::vector<uint32_t> batch{0, 1, 2, 5};
  // Document 1 owns rows 3 and 4, document 2 rows 5 and 6.
  multi->select_batch_in_place(0, batch);
  EXPECT_EQ(batch, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(multi->value_row_ids(1), (RowRange{3, 5}));

  batch = {1, 2};
  ColumnIndex::full().select_batch_in_place(0, batch);
  EXPECT_EQ(batch, (std::vector<uint32_t>{1, 2}));
  // With an empty index no row can belong to a document, so the batch is cleared.
  ColumnIndex::empty(4).select_batch_in_place(0, batch);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(ColumnIndex::empty(0).cardinality(), Cardinality::Full);
  EXPECT_EQ(ColumnIndex::empty(1).cardinality(), Cardinality::Optional);
}

TEST(ColumnIndexReading, CorruptionTable) {
  auto one_sparse = optional_bytes({1, 4}, 10);  // 01 8A | 01 00 04 00 | 00 00 01 00 | 01 00
  // Indexes count from the cardinality byte: positions start at byte 2, the descriptor at byte 6
  // with its count at byte 8, and the descriptor number at byte 10.
  auto with = [&](size_t at, uint8_t v) {
    auto b = one_sparse;
    b[at] = v;
    return b;
  };
  // 6000 values in block 0 exceed the threshold of 5120, so this input goes through the bitmap
  // checks.
  std::vector<uint8_t> dense = optional_bytes([] {
    std::vector<RowId> r;
    for (RowId i = 0; i < 6000; ++i) r.push_back(i);
    return r;
  }(), 6000);
  auto bad_rank = dense;
  bad_rank[2 + 10 * 5 + 8] ^= 1;
  std::vector<uint8_t> decreasing{2};
  // The writer accepts decreasing offsets, so the refusal has to come from the reader.
  std::vector<uint32_t> offsets{0, 3, 2};
  ASSERT_TRUE(serialize_multivalued_index(offsets, decreasing));

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // Byte 8 set to 2 claims three positions, 6 bytes where only 4 exist. Byte 2 set to 7 puts 7
  // before 4. Byte 4 set to 10 names row 10 of an index whose last document is 9.
  std::vector<Case> cases = {
      {"empty", {}, "Failed to deserialize column index. Empty buffer."},
      {"cardinality 3", {3}, "Invalid data"},
      {"multivalued without codec", {2}, "Failed to read codec type"},
      {"optional too short", {1, 0x80}, "Corrupted optional index: too short"},
      {"cut vint", {1, 0x05, 0x00, 0x00}, "Reach end of buffer while reading VInt"},
      {"descriptors do not fit", with(one_sparse.size() - 2, 9), "Corrupted optional index: descriptors do not fit"},
      {"block past documents", with(6, 1), "Corrupted optional index: block ids out of order or past the documents"},
      {"positions not ascending", with(2, 7), "Corrupted optional index: sparse positions not ascending"},
      {"row past documents", with(4, 10), "Corrupted optional index: row past the documents"},
      {"count too large", with(8, 2), "Corrupted optional index: block data too short"},
      {"dense rank", bad_rank, "Corrupted optional index: dense rank"},
      {"decreasing offsets", decreasing, "Multivalued index offsets are not increasing"},
  };
  for (const auto& c : cases) {
    auto r = open(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  // The unchanged inputs must open, which shows that the errors above stem from the altered bytes.
  ASSERT_TRUE(open(one_sparse));
  ASSERT_TRUE(open(dense));
}

}  // namespace
}  // namespace quernix::columnar
