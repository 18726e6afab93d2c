/*
 * Builds small segments with ColumnarWriter, reopens their bytes as readers, runs merge_columnar
 * over them and checks the result. The main test compares bytes: the merged file must equal one
 * written directly from the surviving documents in merged order. The others reopen the merged file
 * to look at column types and listing, or expect an error. The helpers form a chain: record feeds
 * one document to a writer, write turns a list of documents into file bytes, and reader opens such
 * bytes. Deleted documents stay in the source files; the merge learns of them through the alive
 * bitsets in the order alone.
 */
#include "quernix/columnar/merge_columnar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace quernix::columnar {
namespace {

// One row of test input, a field per column. The vectors allow zero, one or several values in a
// row, so n and s can be sparse or multivalued, while the optionals hold at most one value.
struct Doc {
  std::vector<uint64_t> n;
  std::vector<std::string> s;
  std::optional<uint8_t> ip;  // last byte of an address
  std::optional<bool> b;
  std::optional<int64_t> gone;  // only ever set on documents that get deleted
};

// Must return void because ASSERT_TRUE leaves the function with a plain return. An empty field
// records nothing, so a column is absent from the file when no document has a value for it.
void record(ColumnarWriter& w, uint32_t d, const Doc& doc) {
  for (uint64_t v : doc.n) {
    ASSERT_TRUE(w.record_numerical(d, "n", NumericalValue::u64(v)));
  }
  for (const auto& t : doc.s) {
    ASSERT_TRUE(w.record_str(d, "s", t));
  }
  if (doc.ip) {
    std::array<uint8_t, 16> a{};
    a[15] = *doc.ip;
    ASSERT_TRUE(w.record_ip_addr(d, "ip", a));
  }
  if (doc.b) {
    ASSERT_TRUE(w.record_bool(d, "b", *doc.b));
  }
  if (doc.gone) {
    ASSERT_TRUE(w.record_numerical(d, "gone", NumericalValue::i64(*doc.gone)));
  }
}

// The document number is the row id. The row count is passed separately, so documents without any
// value, also at the end, still take up rows.
std::vector<uint8_t> write(const std::vector<Doc>& docs) {
  ColumnarWriter w;
  for (uint32_t d = 0; d < docs.size(); ++d) record(w, d, docs[d]);
  return *write_columnar_file(w, static_cast<uint32_t>(docs.size()));
}

ColumnarReader reader(std::vector<uint8_t> bytes) {
  auto r = ColumnarReader::open(OwnedBytes::from_vector(std::move(bytes)));
  EXPECT_TRUE(r) << r.error().message();
  return *r;
}

// Packs one flag per row into the bytes a BitSetView reads; alive must have at least max entries.
BitSetView alive_view(uint32_t max, const std::vector<bool>& alive) {
  // Rounds up to whole 64-bit words: 9 rows need (9 + 63) / 64 = 1 word, so 8 bytes, and 0 rows
  // need none.
  std::vector<uint8_t> words(((max + 63) / 64) * 8);
  for (uint32_t d = 0; d < max; ++d) {
    // Lowest bit first: row 10 is bit 2 of byte 1.
    if (alive[d]) words[d / 8] |= static_cast<uint8_t>(1u << (d % 8));
  }
  return BitSetView(OwnedBytes::from_vector(std::move(words)), max);
}

// Merging the files of several segments gives the bytes of writing the surviving documents,
// in merged order, into one file: the same columns, types, cardinalities, dictionaries (terms of
// deleted documents gone) and values. A column only deleted documents used is not written.
TEST(MergeColumnar, MergedFileEqualsADirectWriteOfTheSurvivors) {
  std::mt19937_64 rng(15);
  const std::vector<std::string> vocabulary{"apple", "fig", "pear", "plum", "zucchini"};
  // The remainder by 3 picks plain stacking, deletions in order, or deletions with shuffling, and
  // the remainder by 4 decides about the bool column. Twelve rounds pair each of the three with
  // each of the four once.
  for (int round = 0; round < 12; ++round) {
    const bool with_deletes = round % 3 != 0;
    const bool shuffled = round % 3 == 2;
    std::vector<std::vector<Doc>> segments(1 + rng() % 3);
    std::vector<std::vector<bool>> alive;
    for (auto& seg : segments) {
      // Sizes run from 0 to 8, so a segment may be empty and still has to keep its ordinal.
      seg.resize(rng() % 9);
      alive.emplace_back(seg.size(), true);
      for (size_t d = 0; d < seg.size(); ++d) {
        Doc& doc = seg[d];
        // Even rounds give at most one number per row, odd rounds up to two, which brings
        // multivalued columns in.
        for (uint64_t k = rng() % (round % 2 ? 3 : 2); k > 0; --k) doc.n.push_back(rng() % 1000);
        for (uint64_t k = rng() % 3; k > 0; --k) doc.s.push_back(vocabulary[rng() % vocabulary.size()]);
        if (rng() % 2) doc.ip = static_cast<uint8_t>(rng());
        // In rounds 0, 4 and 8 every document gets a bool, and a false counts as a value. In the
        // other rounds the column does not exist at all.
        if (round % 4 == 0) doc.b = rng() % 2;
        if (with_deletes && rng() % 3 == 0) {
          // The values added here sit on deleted documents alone. Survivors never carry "gone" or
          // the term "only-deleted", so the direct write cannot contain them, and a merge that
          // kept either would differ in its bytes.
          alive.back()[d] = false;
          doc.gone = -static_cast<int64_t>(rng() % 50);
          if (rng() % 2) doc.s.push_back("only-deleted");
        }
      }
    }
    std::vector<ColumnarReader> readers;
    for (const auto& seg : segments) readers.push_back(reader(write(seg)));

    MergeRowOrder order;
    std::vector<Doc> survivors;
    if (!with_deletes) {
      std::vector<uint32_t> counts;
      for (const auto& seg : segments) {
        counts.push_back(static_cast<uint32_t>(seg.size()));
        survivors.insert(survivors.end(), seg.begin(), seg.end());
      }
      // Stacking puts the segments' rows one after another, which is the order in which survivors
      // was filled above.
      order = *StackMergeOrder::from_row_counts(counts);
    } else {
      ShuffleMergeOrder shuffle;
      for (uint32_t s = 0; s < segments.size(); ++s) {
        // A bitset is pushed for every segment, also for an empty one, because the position in the
        // list is the segment ordinal.
        shuffle.alive_bitsets.push_back(alive_view(static_cast<uint32_t>(segments[s].size()), alive[s]));
        for (uint32_t d = 0; d < segments[s].size(); ++d) {
          if (alive[s][d]) shuffle.new_row_id_to_old_row_id.push_back({s, d});
        }
      }
      // The shuffle has to come before survivors is built: entry i of the final list is merged row
      // i, and the expected file is written in that same sequence.
      if (shuffled) std::shuffle(shuffle.new_row_id_to_old_row_id.begin(), shuffle.new_row_id_to_old_row_id.end(), rng);
      for (const auto& a : shuffle.new_row_id_to_old_row_id) survivors.push_back(segments[a.segment_ord][a.row_id]);
      order = std::move(shuffle);
    }
    auto merged = merge_columnar(readers, {}, order);
    ASSERT_TRUE(merged) << merged.error().message();
    EXPECT_EQ(*merged, write(survivors)) << "round " << round;
  }
}

// (name, type, values) of one segment's single column.
struct Source {
  ColumnType type;
  std::vector<uint64_t> bits;  // I64 values as their two's complement
};

// Writes one column "v" with a value in every row, so the segment has as many rows as bits has
// entries.
std::vector<uint8_t> numerical_file(const Source& src) {
  ColumnarWriter w;
  // The type is declared before the values, so the source column is requested as src.type and not
  // left to follow from the numbers.
  EXPECT_TRUE(w.record_column_type("v", src.type, false));
  for (uint32_t d = 0; d < src.bits.size(); ++d) {
    // The cast relies on both enums numbering I64, U64 and F64 alike. The bits are passed as they
    // are, without converting the number.
    EXPECT_TRUE(w.record_numerical(d, "v", NumericalValue{static_cast<NumericalType>(src.type), src.bits[d]}));
  }
  return *write_columnar_file(w, static_cast<uint32_t>(src.bits.size()));
}

TEST(MergeColumnar, NumericalTypeOfMixedColumns) {
  constexpr uint64_t kI64Max = 9'223'372'036'854'775'807ull;
  const auto neg = [](int64_t v) { return static_cast<uint64_t>(v); };
  // In order: -5 next to 2^63 fits neither integer type, so F64; without a negative the same 2^63
  // gives U64; 2^63 - 2 still goes with -5 as I64; 2^63 - 1 next to -1 gives F64, so the largest
  // I64 does not count as fitting; one F64 source makes the group F64.
  struct Case {
    Source a, b;
    ColumnType merged;
  } cases[] = {
      {{ColumnType::I64, {neg(-5), 10}}, {ColumnType::U64, {uint64_t{1} << 63}}, ColumnType::F64},
      {{ColumnType::I64, {0, 10}}, {ColumnType::U64, {uint64_t{1} << 63}}, ColumnType::U64},
      {{ColumnType::I64, {neg(-5), 10}}, {ColumnType::U64, {kI64Max - 1}}, ColumnType::I64},
      {{ColumnType::I64, {neg(-1)}}, {ColumnType::U64, {kI64Max}}, ColumnType::F64},
      {{ColumnType::I64, {3}}, {ColumnType::F64, {0x4000000000000000ull}}, ColumnType::F64},
  };
  for (const auto& c : cases) {
    std::vector<ColumnarReader> readers{reader(numerical_file(c.a)), reader(numerical_file(c.b))};
    auto merged = merge_columnar(readers, {}, *StackMergeOrder::from_row_counts(
                                                  std::vector<uint32_t>{static_cast<uint32_t>(c.a.bits.size()),
                                                                        static_cast<uint32_t>(c.b.bits.size())}));
    ASSERT_TRUE(merged) << merged.error().message();
    auto columns = reader(*merged).read_columns("v");
    ASSERT_TRUE(columns);
    ASSERT_EQ(columns->size(), 1u);
    EXPECT_EQ((*columns)[0].type, c.merged) << column_type_name(c.merged);
  }
}

TEST(MergeColumnar, RequiredColumnsAndTypeConflicts) {
  ColumnarWriter w;
  // "x" holds text in row 0 and a number in row 1 of the same segment; the two belong to different
  // categories and must not be joined.
  ASSERT_TRUE(w.record_str(0, "x", "text"));
  ASSERT_TRUE(w.record_numerical(1, "x", NumericalValue::u64(7)));
  ASSERT_TRUE(w.record_numerical(1, "neg", NumericalValue::i64(-1)));
  ASSERT_TRUE(w.record_str(0, "a0", "t"));
  std::vector<ColumnarReader> readers{reader(*write_columnar_file(w, 2))};
  auto stack = *StackMergeOrder::from_row_counts(std::vector<uint32_t>{2});

  // A required column nobody has is written empty (optional, no row has a value); a required
  // name with a 0 byte is the column recorded with '0' there; "x" as a number and as Str stay
  // two columns, the numerical one first.
  std::vector<std::pair<std::string, ColumnType>> required{{"missing", ColumnType::U64},
                                                           {std::string("a\0", 2), ColumnType::Str}};
  auto merged = merge_columnar(readers, required, stack);
  ASSERT_TRUE(merged) << merged.error().message();
  auto file = reader(*merged);
  auto entries = *file.list_columns();
  std::vector<std::pair<std::string, ColumnType>> listed;
  for (const auto& e : entries) listed.emplace_back(e.name, e.handle.type);
  // The required name with the 0 byte meets the recorded "a0", so that column is listed once. The
  // 7 was recorded as U64, but "x" comes out as I64 because its values fit.
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, ColumnType>>{{"a0", ColumnType::Str},
                                                                      {"missing", ColumnType::U64},
                                                                      {"neg", ColumnType::I64},
                                                                      {"x", ColumnType::I64},
                                                                      {"x", ColumnType::Str}}));
  // Index 1 is "missing" by the listing just checked. std::get throws if the column opens as
  // another type than U64.
  auto missing = std::get<Column<uint64_t>>(*entries[1].handle.open());
  EXPECT_EQ(missing.index.kind(), ColumnIndex::Kind::Optional);
  EXPECT_EQ(missing.values->num_vals(), 0u);

  // A required type an older segment's values do not fit is refused.
  std::vector<std::pair<std::string, ColumnType>> unsigned_neg{{"neg", ColumnType::U64}};
  // Without the requirement "neg" merges as I64; the required U64 cannot hold its -1.
  auto refused = merge_columnar(readers, unsigned_neg, stack);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(refused.error().message(), "");
}

// A source dictionary whose keys are out of order or repeated (a changed byte in a stored
// suffix) ends the merge with an error instead of a merged dictionary in the wrong order.
TEST(MergeColumnar, DictionaryKeysOutOfOrderAreRefused) {
  ColumnarWriter other;
  ASSERT_TRUE(other.record_str(0, "s", "qqm"));
  // "qqm" sorts between "qqa" and "qqz", so the merge has two dictionaries to interleave.
  const std::vector<uint8_t> second = *write_columnar_file(other, 1);
  // '0' turns the keys into "qqa", "qq0", which is descending; 'a' turns them into "qqa" twice.
  for (uint8_t replacement : {uint8_t{'0'}, uint8_t{'a'}}) {
    ColumnarWriter w;
    ASSERT_TRUE(w.record_str(0, "s", "qqa"));
    ASSERT_TRUE(w.record_str(1, "s", "qqz"));
    std::vector<uint8_t> bytes = *write_columnar_file(w, 2);
    // The letter must occur once in the whole file, or the replacement below could hit a byte
    // other than the stored suffix.
    ASSERT_EQ(std::count(bytes.begin(), bytes.end(), uint8_t{'z'}), 1);
    *std::find(bytes.begin(), bytes.end(), uint8_t{'z'}) = replacement;
    // The changed file still opens, as reader expects; the error has to come from walking the keys
    // during the merge.
    std::vector<ColumnarReader> readers{reader(bytes), reader(second)};
    auto merged = merge_columnar(readers, {}, *StackMergeOrder::from_row_counts(std::vector<uint32_t>{2, 1}));
    ASSERT_FALSE(merged) << "replacement " << replacement;
    EXPECT_EQ(merged.error().message(), "SSTable corruption");
  }
}

}  // namespace
}  // namespace quernix::columnar
