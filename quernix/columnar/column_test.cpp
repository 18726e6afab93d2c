/*
 * Checks the order-keeping number maps, columns written and reopened in memory, numeric views over
 * other integer types, and the exact errors for damaged bytes. The round trips build random rows,
 * serialize them, open the bytes and compare every document and one value range with a plain scan
 * of the same rows. One generator with a fixed seed runs through all cardinalities and row counts
 * of a value type, so adding a case shifts the data of the later ones. The damage tests join small
 * pieces under wrong lengths, counts or codes.
 */
#include "quernix/columnar/column.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "quernix/columnar/column_serializer.h"
#include "quernix/common/vint.h"

namespace quernix::columnar {
namespace {

TEST(ColumnMappings, StoredNumbers) {
  EXPECT_EQ(MonotonicMap<int64_t>::to_u64(5), 0x8000000000000005ull);
  // Flipping the top bit moves negatives below positives: -3 is 0xFFFFFFFFFFFFFFFD in two's
  // complement and loses that bit, 5 gains it, and INT64_MIN lands on 0.
  EXPECT_EQ(MonotonicMap<int64_t>::to_u64(-3), 0x7FFFFFFFFFFFFFFDull);
  EXPECT_EQ(MonotonicMap<int64_t>::to_u64(INT64_MIN), 0u);
  EXPECT_EQ(MonotonicMap<double>::to_u64(3.0), 0xC008000000000000ull);
  EXPECT_EQ(MonotonicMap<double>::to_u64(0.5), 0xBFE0000000000000ull);
  // Negative doubles have all bits inverted, since a larger magnitude must sort lower: -1.0 is
  // 0xBFF0000000000000 and becomes 0x400FFFFFFFFFFFFF.
  EXPECT_EQ(MonotonicMap<double>::to_u64(-1.0), 0x400FFFFFFFFFFFFFull);
  EXPECT_EQ(MonotonicMap<double>::to_u64(-0.0), 0x7FFFFFFFFFFFFFFFull);
  EXPECT_EQ(MonotonicMap<double>::to_u64(0.0), 0x8000000000000000ull);
  EXPECT_EQ(MonotonicMap<DateTimeNanos>::to_u64({-1}), 0x7FFFFFFFFFFFFFFFull);
  // NaN cannot join this list, because EXPECT_EQ compares with ==, which is false for NaN even
  // against itself.
  for (double d : std::vector<double>{-INFINITY, -1e300, -1.0, -0.0, 0.0, 1e-300, 2.5, INFINITY}) {
    EXPECT_EQ(MonotonicMap<double>::from_u64(MonotonicMap<double>::to_u64(d)), d);
  }
  // The integer is converted to 3.0 before mapping, so the result equals the stored number of the
  // double 3.0 above.
  EXPECT_EQ(numerical_to_stored(NumericalValue::u64(3), NumericalType::F64), 0xC008000000000000ull);
  EXPECT_EQ(numerical_to_stored(NumericalValue::i64(-1), NumericalType::I64), 0x7FFFFFFFFFFFFFFFull);
  EXPECT_EQ(NumericalValue::i64(-3).debug(), "I64(-3)");
  EXPECT_EQ(NumericalValue::f64(2.5).debug(), "F64(2.5)");
  EXPECT_EQ(NumericalValue::f64(3.0).debug(), "F64(3.0)");
  EXPECT_EQ(NumericalValue::f64(1e20).debug(), "F64(1e20)");
  EXPECT_EQ(NumericalValue::f64(0.00001).debug(), "F64(1e-5)");

  std::vector<uint8_t> key;
  // The explicit length 3 keeps the inner 0 byte; built from the literal alone, the view would end
  // after "a".
  prepare_column_key(std::string_view("a\0b", 3), ColumnType::U64, key);
  EXPECT_EQ(key, (std::vector<uint8_t>{0x61, 0x30, 0x62, 0x00, 0x01}));
  EXPECT_EQ(ip_to_u128({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1}), U128{0xFFFF0A000001});
}

// Per-row values of the given cardinality: Full one per row, Optional zero or one,
// Multivalued zero to three.
template <class T, class Gen>
std::vector<std::vector<T>> make_rows(Cardinality c, uint32_t num_rows, std::mt19937_64& rng, Gen gen) {
  std::vector<std::vector<T>> rows(num_rows);
  for (auto& r : rows) {
    size_t n = c == Cardinality::Full ? 1 : c == Cardinality::Optional ? rng() % 2 : rng() % 4;
    for (size_t i = 0; i < n; ++i) r.push_back(gen());
  }
  return rows;
}

// Uses the rows themselves as the model. The queried documents start a fifth of the way in and end
// three past the last one, so 700 rows give [140, 703) and the reader has to cut the range itself.
template <class T>
void check_against_model(const Column<T>& column, const std::vector<std::vector<T>>& rows, T lo, T hi) {
  ASSERT_EQ(column.num_docs(), rows.size());
  for (uint32_t d = 0; d < rows.size(); ++d) ASSERT_EQ(column.values_for_doc(d), rows[d]) << d;
  const uint32_t from = static_cast<uint32_t>(rows.size() / 5), to = static_cast<uint32_t>(rows.size()) + 3;
  std::vector<DocId> expected, got;
  for (uint32_t d = from; d < rows.size(); ++d) {
    for (const T& v : rows[d]) {
      if (lo <= v && v <= hi) {
        expected.push_back(d);
        // A document is expected once, even when several of its values lie in the range.
        break;
      }
    }
  }
  column.get_docids_for_value_range(lo, hi, from, to, got);
  EXPECT_EQ(got, expected);
  // Swapped bounds must match nothing unless lo equals hi, as in the bool run, where swapping
  // changes nothing. The vector still holds the first query's documents here, so the check also
  // relies on the call dropping earlier results.
  column.get_docids_for_value_range(hi, lo, from, to, got);
  EXPECT_EQ(got.empty(), !(lo == hi && !expected.empty()));
}

template <class T, class Gen>
void round_trip_all_cardinalities(Gen gen, T lo, T hi) {
  std::mt19937_64 rng(5);
  for (Cardinality c : {Cardinality::Full, Cardinality::Optional, Cardinality::Multivalued}) {
    // 700 is more than one batch of 512 rows, and 70000 passes 65536, so row numbers no longer fit
    // in 16 bits.
    for (uint32_t num_rows : {1u, 700u, 70000u}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c)) + " rows " + std::to_string(num_rows));
      auto rows = make_rows<T>(c, num_rows, rng, [&] { return gen(rng); });
      std::vector<uint8_t> bytes;
      // 128-bit values cannot pass through the 64-bit stored numbers, so they take their own
      // writer and opener.
      if constexpr (std::is_same_v<T, U128>) {
        std::vector<U128> flat;
        auto index = index_for_rows(rows, c, flat);
        ASSERT_TRUE(serialize_u128_column(index, flat, bytes));
        auto column = open_column_u128(OwnedBytes::from_vector(bytes), num_rows);
        ASSERT_TRUE(column) << column.error().message();
        check_against_model(*column, rows, lo, hi);
      } else {
        // Passing c as the minimum keeps the intended cardinality when the random rows would allow
        // a narrower one: a single Optional row that drew one value would otherwise be written as
        // Full.
        ASSERT_TRUE(serialize_typed_column(rows, bytes, c));
        auto column = open_column_mapped<T>(OwnedBytes::from_vector(bytes), num_rows);
        ASSERT_TRUE(column) << column.error().message();
        EXPECT_EQ(column->index.cardinality(), c);
        check_against_model(*column, rows, lo, hi);
      }
    }
  }
}

TEST(ColumnRoundTrip, EveryTypeAndCardinality) {
  round_trip_all_cardinalities<uint64_t>([](auto& rng) { return rng() % 1000; }, uint64_t{100}, uint64_t{300});
  round_trip_all_cardinalities<int64_t>([](auto& rng) { return static_cast<int64_t>(rng() % 2001) - 1000; },
                                        int64_t{-50}, int64_t{400});
  // The values are multiples of 1/8 from -60 to 64.875, exact in binary, and both bounds are such
  // multiples too, so the inclusive ends can really be hit.
  round_trip_all_cardinalities<double>([](auto& rng) { return static_cast<double>(rng() % 1000) / 8 - 60; },
                                       -0.5, 10.25);
  round_trip_all_cardinalities<bool>([](auto& rng) { return rng() % 3 == 0; }, true, true);
  // The times are whole microseconds within one second of the base, and the bounds sit 0.1 s and
  // 0.5 s after it.
  round_trip_all_cardinalities<DateTimeNanos>(
      [](auto& rng) { return DateTimeNanos{1'700'000'000'000'000'000 + static_cast<int64_t>(rng() % 1'000'000) * 1000}; },
      DateTimeNanos{1'700'000'000'100'000'000}, DateTimeNanos{1'700'000'000'500'000'000});
  // The values form two dense groups with a huge gap between them. The range starts inside the
  // lower group and ends inside the upper one, so it must match offsets 50 to 299 of the first and
  // 0 to 3 of the second.
  round_trip_all_cardinalities<U128>(
      [](auto& rng) { return rng() % 2 ? (U128{0xFFFF} << 32) + rng() % 300 : (U128{0x20010db8} << 96) + rng() % 9; },
      (U128{0xFFFF} << 32) + 50, (U128{0x20010db8} << 96) + 3);
}

TEST(ColumnRoundTrip, WriterCardinalityRules) {
  // Rows 0-6 with a value out of 10: written Optional, covering 10 documents.
  std::vector<std::vector<uint64_t>> rows(10);
  // Rows 7 to 9 stay empty. The list of non-null rows ends at 6, so the count of 10 documents can
  // only come from the row count kept beside it.
  for (int i = 0; i < 7; ++i) rows[i] = {uint64_t(i)};
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(serialize_typed_column(rows, bytes));
  auto column = open_column_u64(OwnedBytes::from_vector(bytes), 10);
  ASSERT_TRUE(column);
  EXPECT_EQ(column->index.cardinality(), Cardinality::Optional);
  EXPECT_EQ(column->num_docs(), 10u);
  // Multivalued rows 0 and 2 with two values, row 1 none: offsets 0, 2, 2, 4, 4.
  std::vector<std::vector<uint64_t>> multi{{1, 2}, {}, {3, 4}, {}};
  std::vector<uint64_t> flat;
  // Row 0 raises the cardinality to Multivalued, and the empty rows after it cannot lower it
  // again. Row d owns the values from offset d up to offset d + 1, which is why four rows need
  // five offsets.
  auto index = index_for_rows(multi, Cardinality::Full, flat);
  EXPECT_EQ(index.start_offsets, (std::vector<uint32_t>{0, 2, 2, 4, 4}));
}

TEST(ColumnViews, Coercion) {
  auto u64s = [](std::vector<uint64_t> v) -> ColumnValuesPtr<uint64_t> {
    return std::make_shared<VecColumnValues<uint64_t>>(std::move(v));
  };
  auto i64s = [](std::vector<int64_t> v) -> ColumnValuesPtr<int64_t> {
    return std::make_shared<VecColumnValues<int64_t>>(std::move(v));
  };
  // Coercion depends on the values held: 2^63 is one more than int64_t can hold, while 2^63 - 1 on
  // the next line still fits.
  EXPECT_FALSE(coerce_to_i64(u64s({1, uint64_t{1} << 63})));
  EXPECT_TRUE(coerce_to_i64(u64s({1, (uint64_t{1} << 63) - 1})));
  EXPECT_FALSE(coerce_to_u64(i64s({-1, 5})));

  auto as_f64 = *coerce_to_f64(u64s({0, 1, 2, 3, 4}));
  // Each value equals its row number, so the expected rows read as the matching integers. 1.5 to
  // 3.7 narrows to 2 to 3, and 2e19 lies above the largest uint64_t. A NaN lower bound excludes
  // nothing here, although a plain lo <= v would reject every value.
  struct Case {
    double lo, hi;
    std::vector<uint32_t> rows;
  };
  // Inclusive float bounds admit exactly the integers inside them.
  std::vector<Case> cases = {
      {1.5, 3.7, {2, 3}}, {-5.0, 2.0, {0, 1, 2}}, {NAN, 10.0, {0, 1, 2, 3, 4}}, {3.2, 3.8, {}},
      {-INFINITY, INFINITY, {0, 1, 2, 3, 4}}, {2e19, 3e19, {}}};
  for (const auto& c : cases) {
    std::vector<uint32_t> rows;
    as_f64->get_row_ids_for_value_range(c.lo, c.hi, 0, 5, rows);
    EXPECT_EQ(rows, c.rows) << c.lo << " " << c.hi;
  }
  auto signed_f64 = *coerce_to_f64(i64s({-3, -1, 0, 7}));
  std::vector<uint32_t> rows;
  // -1.5 rounds up to -1 and 0.0 stays 0, which selects rows 1 and 2.
  signed_f64->get_row_ids_for_value_range(-1.5, 0.0, 0, 4, rows);
  EXPECT_EQ(rows, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(signed_f64->get_val(0), -3.0);
}

TEST(ColumnOpening, CorruptionTable) {
  std::vector<std::vector<uint64_t>> rows{{1}, {}, {3}};
  std::vector<uint8_t> good;
  ASSERT_TRUE(serialize_typed_column(rows, good));  // index 01 83 | 00 00 | 04 00 | 00 00 00 00 ...
  const uint32_t index_len = load_u32_le(good.data() + good.size() - 4);
  // The body is taken by value, so one prepared vector can serve several cases.
  auto with_index_len = [&](std::vector<uint8_t> body, uint32_t len) {
    append_u32_le(len, body);
    return body;
  };
  std::vector<uint8_t> index_only(good.begin(), good.begin() + index_len);
  auto codec3 = index_only;
  codec3.push_back(3);
  // An optional index naming two values before a values block holding three.
  std::vector<uint8_t> mismatch = index_only;
  std::vector<uint64_t> three{1, 2, 3};
  ASSERT_TRUE(serialize_column_values(three, mismatch));
  std::vector<uint8_t> multi{2};
  std::vector<uint32_t> offsets{0, 1, 4};
  ASSERT_TRUE(serialize_multivalued_index(offsets, multi));
  // The length must be taken before the values are appended, or it would count them as index
  // bytes. These offsets describe two documents with four values in total, against three values
  // stored.
  const uint32_t multi_len = static_cast<uint32_t>(multi.size());
  ASSERT_TRUE(serialize_column_values(three, multi));

  // A full column of two values, and the same rows as an optional index of three documents.
  std::vector<uint8_t> full_two{0};
  // A Full index is just its cardinality byte, hence index length 1 in the table, and the document
  // count follows from the two values.
  ASSERT_TRUE(serialize_column_values(std::vector<uint64_t>{1, 3}, full_two));
  // These bytes are intact; the case fails only because it claims a file of four rows.
  auto optional_three = good;

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
    uint32_t num_rows = 3;  // the row count of the columnar file
  };
  std::vector<Case> cases = {
      {"full column shorter than its file", with_index_len(full_two, 1),
       "Column covers 2 documents, its columnar file 3"},
      {"optional index shorter than its file", optional_three,
       "Column covers 3 documents, its columnar file 4", 4},
      {"shorter than 4", {0, 0, 0}, "Column too short"},
      {"index length too large", with_index_len({0, 0}, 3), "Column index length out of bounds"},
      {"values empty", with_index_len(index_only, index_len), "Failed to read codec type"},
      {"codec 3", with_index_len(codec3, index_len), "Failed to read codec type"},
      {"index error first", with_index_len({5, 7}, 1), "Invalid data"},
      {"optional count mismatch", with_index_len(mismatch, index_len), "Column index and values disagree on the number of values"},
      {"multivalued count mismatch", with_index_len(multi, multi_len), "Column index and values disagree on the number of values", 2},
      {"multivalued index of other documents", with_index_len(multi, multi_len),
       "Column covers 2 documents, its columnar file 3"},
  };
  // Exact messages also fix the order of the checks. {5, 7} has a bad index byte and a bad codec
  // byte, and the index error wins. The same multivalued bytes report the value count for two rows
  // but the document count for three.
  for (const auto& c : cases) {
    auto r = open_column_u64(OwnedBytes::from_vector(c.bytes), c.num_rows);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }

  // 128-bit values: the header's codec byte and its presence.
  std::vector<uint8_t> ip{0, 0x83, 2};
  append_u32_le(1, ip);
  auto r = open_column_u128(OwnedBytes::from_vector(ip), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Unknown code `2.`");
  // The bytes stop just before the codec byte, so reading it runs out of input instead of finding
  // an unknown code.
  std::vector<uint8_t> cut{0, 0x83};
  append_u32_le(1, cut);
  r = open_column_u128(OwnedBytes::from_vector(cut), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to fill whole buffer");
}

}  // namespace
}  // namespace quernix::columnar
