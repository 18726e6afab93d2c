/*
 * Checks the writer from recording to flush by feeding it small inputs and comparing what comes
 * out with values worked out by hand or by a model. Most tests follow one path: record documents
 * in ascending order, flush through `serialize`, then open the resulting bytes again as a column.
 * Flushed columns come back in key order, not recording order, so an index such as `cols[1]`
 * depends on the column names a test picks. Other tests skip the flush and look at the recorded
 * operations, the sort order or the memory count. Each test builds its own writers, so no state
 * passes between tests.
 */
#include "quernix/columnar/columnar_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "quernix/columnar/column.h"

namespace quernix::columnar {
namespace {

// A failed flush is reported here and yields an empty list. The check is an EXPECT because gtest's
// ASSERT macros return without a value and so cannot be used in a function that returns one.
std::vector<SerializedColumn> serialize(const ColumnarWriter& w, uint32_t num_docs,
                                        const std::vector<uint32_t>* mapping = nullptr) {
  auto r = w.serialize_columns(num_docs, mapping);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : std::vector<SerializedColumn>{};
}

// Opens a column without undoing the order-preserving mapping, so the caller sees stored values: a
// signed 5 reads as 0x8000000000000005. Tests that want plain numbers declare the column as U64
// first or use the mapped openers.
Column<uint64_t> open_u64(const SerializedColumn& c, uint32_t num_docs) {
  auto r = open_column_u64(OwnedBytes::from_vector(c.bytes), num_docs);
  EXPECT_TRUE(r) << r.error().message();
  return *r;
}

// A key is the name, a 0 byte and a type byte, and columns are compared by these bytes. The 0
// separator puts both columns named "a" ahead of "a\x01b", which in turn precedes "ab", although
// "ab" was recorded first.
TEST(ColumnarWriter, KeyOrderAndTypes) {
  ColumnarWriter w;
  ASSERT_TRUE(w.record_numerical(0, "ab", NumericalValue::i64(1)));
  ASSERT_TRUE(w.record_str(0, "a", "x"));
  // The literal is split because a hex escape takes as many hex digits as follow: "\x01b" would be
  // the single character 0x1B.
  ASSERT_TRUE(w.record_numerical(0, "a\x01" "b", NumericalValue::i64(-1)));
  ASSERT_TRUE(w.record_numerical(0, "a", NumericalValue::u64(1ull << 63)));
  auto cols = serialize(w, 1);
  std::vector<std::vector<uint8_t>> keys;
  for (const auto& c : cols) keys.push_back(c.key);
  EXPECT_EQ(keys, (std::vector<std::vector<uint8_t>>{
                      {0x61, 0x00, 0x01}, {0x61, 0x00, 0x04}, {0x61, 0x01, 0x62, 0x00, 0x00}, {0x61, 0x62, 0x00, 0x00}}));
}

TEST(ColumnarWriter, NumericalTypeAndStoredValues) {
  struct Case {
    std::vector<NumericalValue> values;
    ColumnType type;
    std::vector<uint64_t> stored;
  };
  std::vector<Case> cases = {
      {{NumericalValue::i64(5), NumericalValue::i64(-3)}, ColumnType::I64, {0x8000000000000005ull, 0x7FFFFFFFFFFFFFFDull}},
      {{NumericalValue::u64(3), NumericalValue::u64(1ull << 63)}, ColumnType::U64, {3, 1ull << 63}},
      {{NumericalValue::u64(3), NumericalValue::f64(0.5)}, ColumnType::F64, {0xC008000000000000ull, 0xBFE0000000000000ull}},
      // The greatest signed value already counts as unsigned-only.
      {{NumericalValue::u64(9'223'372'036'854'775'807ull)}, ColumnType::U64, {9'223'372'036'854'775'807ull}},
      {{NumericalValue::u64(9'223'372'036'854'775'806ull)}, ColumnType::I64, {0xFFFFFFFFFFFFFFFEull}},
  };
  // One value per document, so the opened value list lines up with the input list.
  for (const auto& c : cases) {
    ColumnarWriter w;
    for (uint32_t d = 0; d < c.values.size(); ++d) ASSERT_TRUE(w.record_numerical(d, "n", c.values[d]));
    auto cols = serialize(w, static_cast<uint32_t>(c.values.size()));
    ASSERT_EQ(cols.size(), 1u);
    EXPECT_EQ(cols[0].type, c.type);
    EXPECT_EQ(open_u64(cols[0], static_cast<uint32_t>(c.values.size())).values->to_vector(), c.stored);
  }
  // Date-times use the same sign flip as I64: 0 lands on 2^63 and -1 just below it.
  ColumnarWriter w;
  ASSERT_TRUE(w.record_datetime(0, "t", 0));
  ASSERT_TRUE(w.record_datetime(1, "t", -1));
  EXPECT_EQ(open_u64(serialize(w, 2)[0], 2).values->to_vector(),
            (std::vector<uint64_t>{0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull}));
}

// The cardinality at flush depends on the segment's document count, not only on what was recorded.
// "seven" has one value in each of documents 0 to 6, yet with 10 documents the last three are
// empty and the column becomes Optional.
TEST(ColumnarWriter, CardinalityAsWritten) {
  ColumnarWriter w;
  for (uint32_t d = 0; d < 7; ++d) ASSERT_TRUE(w.record_numerical(d, "seven", NumericalValue::u64(d)));
  // A declared column is written even when no document ever gives it a value.
  ASSERT_TRUE(w.record_column_type("declared", ColumnType::U64, false));
  ASSERT_TRUE(w.record_bool(0, "multi", true));
  // A second value in one document is enough to make the whole column Multivalued, whatever the
  // later documents hold.
  ASSERT_TRUE(w.record_bool(0, "multi", false));
  for (uint32_t d = 1; d < 10; ++d) ASSERT_TRUE(w.record_bool(d, "multi", true));
  auto cols = serialize(w, 10);
  ASSERT_EQ(cols.size(), 3u);
  auto declared = open_u64(cols[0], 10);
  EXPECT_EQ(declared.index.cardinality(), Cardinality::Optional);
  EXPECT_EQ(declared.num_docs(), 10u);
  EXPECT_EQ(declared.values->num_vals(), 0u);
  EXPECT_EQ(open_u64(cols[1], 10).index.cardinality(), Cardinality::Multivalued);
  auto seven = open_u64(cols[2], 10);
  EXPECT_EQ(seven.index.cardinality(), Cardinality::Optional);
  EXPECT_EQ(seven.num_docs(), 10u);
}

// Terms get ids in order of first sight, and the flush replaces these with ranks in the sorted
// dictionary. In "s", "b" is seen first but has rank 1, so the documents read 1, 0.
TEST(ColumnarWriter, TermOrdinalsAndRowMapping) {
  ColumnarWriter w;
  ASSERT_TRUE(w.record_str(0, "s", "b"));
  ASSERT_TRUE(w.record_str(1, "s", "a"));
  // The flag sorts ordinals inside each document: the row "b", "a" becomes 0, 1 here, while
  // "unsorted" keeps the recorded 1, 0.
  ASSERT_TRUE(w.record_column_type("sorted", ColumnType::Str, true));
  for (const char* name : {"sorted", "unsorted"}) {
    ASSERT_TRUE(w.record_str(0, name, "b"));
    ASSERT_TRUE(w.record_str(0, name, "a"));
  }
  auto cols = serialize(w, 2);
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0].sorted_terms, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(open_u64(cols[0], 2).values->to_vector(), (std::vector<uint64_t>{1, 0}));
  EXPECT_EQ(open_u64(cols[1], 2).values->to_vector(), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(open_u64(cols[2], 2).values->to_vector(), (std::vector<uint64_t>{1, 0}));

  ColumnarWriter m;
  // Declared as U64 so that stored values equal the recorded ones; small unsigned values would
  // otherwise be typed I64 and read back with the top bit flipped.
  ASSERT_TRUE(m.record_column_type("v", ColumnType::U64, false));
  ASSERT_TRUE(m.record_column_type("v2", ColumnType::U64, false));
  for (uint32_t d = 0; d < 3; ++d) ASSERT_TRUE(m.record_numerical(d, "v", NumericalValue::u64(10 * (d + 1))));
  ASSERT_TRUE(m.record_numerical(2, "v2", NumericalValue::u64(1)));
  ASSERT_TRUE(m.record_numerical(2, "v2", NumericalValue::u64(2)));
  // Entry i is the new id of old document i. Old document 0 (value 10) moves to 2, 1 (20) to 0 and
  // 2 (30) to 1, giving 20, 30, 10.
  std::vector<uint32_t> mapping{2, 0, 1};
  auto mapped = serialize(m, 3, &mapping);
  EXPECT_EQ(open_u64(mapped[0], 3).values->to_vector(), (std::vector<uint64_t>{20, 30, 10}));
  auto multi = open_u64(mapped[1], 3);
  EXPECT_EQ(multi.values_for_doc(1), (std::vector<uint64_t>{1, 2})) << "recorded order kept within the row";
}

// The type rule holds in both directions: a declared type refuses a value that does not fit it,
// and a declaration is refused when values already recorded rule it out. Both message texts are
// compared exactly.
TEST(ColumnarWriter, RefusedInput) {
  ColumnarWriter w;
  ASSERT_TRUE(w.record_column_type("f", ColumnType::U64, false));
  auto r = w.record_numerical(0, "f", NumericalValue::i64(-3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Input type forbidden. This column has been forced to type U64, received I64(-3)");
  ASSERT_TRUE(w.record_numerical(0, "neg", NumericalValue::i64(-1)));
  r = w.record_column_type("neg", ColumnType::U64, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "assertion failed: self.compatible_numerical_types.is_type_accepted(numerical_type)");
}

TEST(ColumnarWriter, ZeroByteInNameIsOneColumnWithZeroDigit) {
  // Names that differ only by a 0 byte against '0' share one key; they are recorded as one
  // column, of every type, instead of two columns that fail the flush.
  ColumnarWriter w;
  // The explicit length is needed because a string_view built from a plain literal stops at the
  // first 0 byte.
  ASSERT_TRUE(w.record_str(0, std::string_view("a\0", 2), "x"));
  ASSERT_TRUE(w.record_str(1, "a0", "y"));
  ASSERT_TRUE(w.record_bool(0, std::string_view("b\0c", 3), true));
  ASSERT_TRUE(w.record_bool(1, "b0c", false));
  ASSERT_TRUE(w.record_numerical(0, std::string_view("n\0", 2), NumericalValue::u64(4)));
  auto cols = w.serialize_columns(2, nullptr);
  ASSERT_TRUE(cols) << cols.error().message();
  ASSERT_EQ(cols->size(), 3u);
  std::vector<uint8_t> key;
  prepare_column_key("a0", ColumnType::Str, key);
  EXPECT_EQ((*cols)[0].key, key);
  EXPECT_EQ((*cols)[0].sorted_terms, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(open_u64((*cols)[1], 2).values->to_vector(), (std::vector<uint64_t>{1, 0}));
}

// In the double case, -0.0 ranks before 0.0 and NaN after infinity. Document 1 has no value,
// counts as 0.0 and ties with document 3, so the lower id goes first.
TEST(ColumnarWriter, SortOrder) {
  struct Case {
    std::vector<std::vector<NumericalValue>> docs;
    bool reversed;
    std::vector<uint32_t> order;
  };
  auto u = [](uint64_t v) { return NumericalValue::u64(v); };
  auto f = [](double v) { return NumericalValue::f64(v); };
  std::vector<Case> cases = {
      {{{u(5)}, {}, {u(2)}}, false, {1, 2, 0}},
      {{{u(5)}, {}, {u(2)}}, true, {0, 2, 1}},
      {{{u(1)}, {u(1)}, {u(1)}}, false, {0, 1, 2}},
      {{{u(1)}, {u(1)}, {u(1)}}, true, {0, 1, 2}},
      {{{u(9), u(1)}, {u(5)}}, false, {1, 0}},
      {{{f(-1.0)}, {}, {f(-0.0)}, {f(0.0)}, {f(NAN)}, {f(INFINITY)}}, false, {0, 2, 1, 3, 5, 4}},
      // Values one apart beyond 2^24 stay in value order.
      {{{u(16'777'217)}, {u(16'777'216)}}, false, {1, 0}},
      {{{u(3)}}, false, {1, 2, 0}},
  };
  for (const auto& c : cases) {
    ColumnarWriter w;
    for (uint32_t d = 0; d < c.docs.size(); ++d) {
      for (const auto& v : c.docs[d]) ASSERT_TRUE(w.record_numerical(d, "k", v));
    }
    // The last case's documents 1 and 2 come after the last value.
    uint32_t num_docs = static_cast<uint32_t>(c.order.size());
    EXPECT_EQ(w.sort_order("k", num_docs, c.reversed), c.order);
  }
  ColumnarWriter dates;
  ASSERT_TRUE(dates.record_datetime(0, "t", 1'700'000'001'000'000'000));
  ASSERT_TRUE(dates.record_datetime(1, "t", 1'700'000'000'000'000'000));
  EXPECT_EQ(dates.sort_order("t", 2, false), (std::vector<uint32_t>{1, 0}));
  // An unknown column gives an empty order, not the identity order.
  EXPECT_TRUE(dates.sort_order("missing", 2, false).empty());
}

// Values recorded through the writer read back through the openers as a model predicts, for
// every type and cardinality.
TEST(ColumnarWriter, RoundTripEveryTypeAgainstModel) {
  // The fixed seed makes every run use the same data.
  std::mt19937_64 rng(21);
  const uint32_t num_docs = 3000;
  for (Cardinality card : {Cardinality::Full, Cardinality::Optional, Cardinality::Multivalued}) {
    ColumnarWriter w;
    // The values stay below 100000 and would be typed I64 without this declaration, and
    // `open_column_u64` would then not return them as recorded.
    ASSERT_TRUE(w.record_column_type("u", ColumnType::U64, false));
    std::vector<std::vector<uint64_t>> u(num_docs), b(num_docs);
    std::vector<std::vector<int64_t>> i(num_docs), t(num_docs);
    std::vector<std::vector<double>> f(num_docs);
    std::vector<std::vector<U128>> ip(num_docs);
    std::vector<std::vector<std::string>> s(num_docs);
    for (uint32_t d = 0; d < num_docs; ++d) {
      size_t n = card == Cardinality::Full ? 1 : card == Cardinality::Optional ? rng() % 2 : rng() % 4;
      // Guarantees a document with two values, so the expected cardinality does not hang on the
      // random draws.
      if (card == Cardinality::Multivalued && d == 0) n = 2;
      for (size_t k = 0; k < n; ++k) {
        u[d].push_back(rng() % 100000);
        ASSERT_TRUE(w.record_numerical(d, "u", NumericalValue::u64(u[d].back())));
        i[d].push_back(static_cast<int64_t>(rng() % 2000) - 1000);
        ASSERT_TRUE(w.record_numerical(d, "i", NumericalValue::i64(i[d].back())));
        // Quarter steps are exact in binary, so the doubles can be compared for equality.
        f[d].push_back(static_cast<double>(rng() % 1000) / 4 - 100);
        ASSERT_TRUE(w.record_numerical(d, "f", NumericalValue::f64(f[d].back())));
        b[d].push_back(rng() % 2);
        ASSERT_TRUE(w.record_bool(d, "b", b[d].back() != 0));
        t[d].push_back(1'700'000'000'000'000'000 + static_cast<int64_t>(rng() % 1000) * 1'000'000);
        ASSERT_TRUE(w.record_datetime(d, "t", t[d].back()));
        ip[d].push_back((U128{0xFFFF} << 32) + rng() % 1000);
        ASSERT_TRUE(w.record_ip_addr(d, "ip", u128_to_ip(ip[d].back())));
        s[d].push_back("term" + std::to_string(rng() % 50));
        ASSERT_TRUE(w.record_str(d, "s", s[d].back()));
      }
    }
    auto cols = serialize(w, num_docs);
    ASSERT_EQ(cols.size(), 7u);
    auto find = [&](std::string_view name) -> const SerializedColumn& {
      for (const auto& c : cols) {
        // The last two key bytes are the separator and the type; the rest is the name.
        if (std::string_view(reinterpret_cast<const char*>(c.key.data()), c.key.size() - 2) == name) return c;
      }
      ADD_FAILURE() << name;
      return cols[0];
    };
    // A failed ASSERT inside the lambda leaves only the lambda, so the checks of the other columns
    // still run.
    auto check = [&](const auto& column, const auto& model) {
      ASSERT_EQ(column.index.cardinality(), card);
      for (uint32_t d = 0; d < num_docs; ++d) ASSERT_EQ(column.values_for_doc(d), model[d]);
    };
    check(*open_column_u64(OwnedBytes::from_vector(find("u").bytes), num_docs), u);
    check(*open_column_mapped<int64_t>(OwnedBytes::from_vector(find("i").bytes), num_docs), i);
    check(*open_column_mapped<double>(OwnedBytes::from_vector(find("f").bytes), num_docs), f);
    check(*open_column_u64(OwnedBytes::from_vector(find("b").bytes), num_docs), b);
    check(*open_column_mapped<int64_t>(OwnedBytes::from_vector(find("t").bytes), num_docs), t);
    check(*open_column_u128(OwnedBytes::from_vector(find("ip").bytes), num_docs), ip);
    const auto& sc = find("s");
    // The column holds only ordinals, so each is looked up in `sorted_terms` before comparing with
    // the model.
    auto ords = *open_column_u64(OwnedBytes::from_vector(sc.bytes), num_docs);
    for (uint32_t d = 0; d < num_docs; ++d) {
      std::vector<std::string> terms;
      for (uint64_t o : ords.values_for_doc(d)) terms.push_back(sc.sorted_terms[o]);
      ASSERT_EQ(terms, s[d]);
    }
  }
}

// A value operation starts with 0x40 plus its payload length. A number's payload is a type byte
// and then its little-endian bytes without leading zeros: 300 gives 0x43, 0x01, 0x2C, 0x01, and a
// signed 0 keeps only the type byte. Two values in one document share a single document operation.
TEST(ColumnarWriter, OperationBytes) {
  using Bytes = std::vector<uint8_t>;
  std::array<uint8_t, 16> ip{};
  for (uint8_t k = 0; k < 16; ++k) ip[k] = static_cast<uint8_t>(0xA0 + k);
  ColumnarWriter w;
  ASSERT_TRUE(w.record_numerical(0, "i0", NumericalValue::i64(0)));
  ASSERT_TRUE(w.record_numerical(0, "u300", NumericalValue::u64(300)));
  ASSERT_TRUE(w.record_numerical(0, "neg", NumericalValue::i64(-1)));
  ASSERT_TRUE(w.record_numerical(0, "f", NumericalValue::f64(1.0)));
  ASSERT_TRUE(w.record_bool(0, "b", true));
  ASSERT_TRUE(w.record_ip_addr(0, "ip", ip));
  ASSERT_TRUE(w.record_str(0, "s", "first"));
  ASSERT_TRUE(w.record_str(0, "s", "second"));
  ASSERT_TRUE(w.record_str(300, "s", "first"));
  Bytes ip_ops{0x00, 0x50};
  ip_ops.insert(ip_ops.end(), ip.begin(), ip.end());
  const std::vector<std::tuple<std::string, ColumnType, Bytes>> cases = {
      {"i0", ColumnType::I64, {0x00, 0x41, 0x00}},
      {"u300", ColumnType::U64, {0x00, 0x43, 0x01, 0x2C, 0x01}},
      {"neg", ColumnType::I64, {0x00, 0x42, 0x00, 0x01}},
      {"f", ColumnType::F64, {0x00, 0x49, 0x02, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"b", ColumnType::Bool, {0x00, 0x41, 0x01}},
      {"ip", ColumnType::IpAddr, ip_ops},
      // Term ids in order of first sight; document 300 takes two id bytes.
      {"s", ColumnType::Str, {0x00, 0x40, 0x41, 0x01, 0x02, 0x2C, 0x01, 0x40}},
  };
  for (const auto& [name, type, ops] : cases) EXPECT_EQ(w.column_operations(name, type), ops) << name;
  // Str and Bytes columns are looked up separately, so a name recorded as one is not found as the
  // other.
  EXPECT_FALSE(w.column_operations("s", ColumnType::Bytes));
  EXPECT_FALSE(w.column_operations("missing", ColumnType::U64));
}

TEST(ColumnarWriter, MemUsageCountsArenaPagesAndBuckets) {
  constexpr size_t kPage = 1u << 20;
  constexpr size_t kMapBuckets = 6 * 4 * 8;  // six column maps of 4 buckets
  ColumnarWriter w;
  // Arenas take their first page when first used, so an empty writer holds only its tables.
  EXPECT_EQ(w.mem_usage(), kMapBuckets);
  // A third column finds the bool table holding two entries and doubles it from 4 to 8; the
  // bool map's arena and the shared one have a page each from the first column on.
  ASSERT_TRUE(w.record_bool(0, "a", true));
  ASSERT_TRUE(w.record_bool(0, "b", true));
  EXPECT_EQ(w.mem_usage(), 2 * kPage + kMapBuckets);
  // "a" is already known, yet the table still grows: the half-full check does not wait for a new
  // name.
  ASSERT_TRUE(w.record_bool(1, "a", true));
  EXPECT_EQ(w.mem_usage(), 2 * kPage + kMapBuckets + 4 * 8);
  // Each new Str column brings a 4-bucket dictionary and the str map's page; terms live in the
  // shared arena.
  ASSERT_TRUE(w.record_str(0, "s", "x"));
  EXPECT_EQ(w.mem_usage(), 3 * kPage + kMapBuckets + 4 * 8 + 4 * 8);
  // Enough distinct long terms to need a second shared page.
  const std::string filler(60'000, 'z');
  // Twenty terms of about 60,000 bytes come to 1.2 million, more than one 1 MiB page. Each stays
  // under the 65,535-byte cut, so the suffix keeps them distinct.
  for (uint32_t d = 0; d < 20; ++d) ASSERT_TRUE(w.record_str(d + 1, "s", filler + std::to_string(d)));
  const size_t dict_buckets = 64;  // 21 terms: 4 -> 8 -> 16 -> 32 -> 64 at half load
  // The four pages are the bool map's, the str map's and two shared ones. The 28 buckets are the
  // 24 initial ones plus the 4 added to the bool map.
  EXPECT_EQ(w.mem_usage(), 4 * kPage + 28 * 8 + dict_buckets * 8);
}

// Both terms are 70,000 bytes long and first differ after byte 65,535, where terms are cut. They
// become one dictionary entry, and both documents refer to id 0.
TEST(ColumnarWriter, LongTermsAreCutAndShareAnId) {
  ColumnarWriter w;
  const std::string a = std::string(65'535, 'q') + "tail-a" + std::string(4'459, 'x');
  const std::string b = std::string(65'535, 'q') + "tail-b" + std::string(4'459, 'y');
  ASSERT_TRUE(w.record_str(0, "s", a));
  ASSERT_TRUE(w.record_str(1, "s", b));
  EXPECT_EQ(w.column_operations("s", ColumnType::Str), (std::vector<uint8_t>{0x00, 0x40, 0x01, 0x01, 0x40}));
  auto cols = serialize(w, 2);
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(cols[0].sorted_terms, std::vector<std::string>{std::string(65'535, 'q')});
}

TEST(ColumnarWriter, ManyColumnsAndTermsThroughTheArena) {
  // Enough columns and terms to grow every table several times and span list blocks of every size.
  ColumnarWriter w;
  constexpr uint32_t kDocs = 400;
  std::map<std::string, std::vector<uint64_t>> numbers;
  std::map<std::string, std::set<std::string>> terms;
  for (uint32_t d = 0; d < kDocs; ++d) {
    for (uint32_t c = 0; c < 40; ++c) {
      std::string name = "n" + std::to_string(c);
      uint64_t v = (uint64_t{d} * 2654435761u + c) % 100'000;
      ASSERT_TRUE(w.record_numerical(d, name, NumericalValue::u64(v)));
      numbers[name].push_back(v);
      std::string sname = "s" + std::to_string(c);
      // 7 and 97 share no factor, so 400 documents bring every one of the 97 terms into each Str
      // column.
      std::string term = "t" + std::to_string((d * 7 + c) % 97);
      ASSERT_TRUE(w.record_str(d, sname, term));
      terms[sname].insert(term);
    }
  }
  auto cols = serialize(w, kDocs);
  ASSERT_EQ(cols.size(), 80u);
  for (const auto& c : cols) {
    std::string name(c.key.begin(), c.key.end() - 2);
    if (c.type == ColumnType::Str) {
      // std::set orders strings by bytes, as the dictionary does, so "t10" comes before "t2" on
      // both sides.
      EXPECT_EQ(c.sorted_terms, std::vector<std::string>(terms[name].begin(), terms[name].end())) << name;
      continue;
    }
    // The values were recorded as unsigned but all fit a signed integer, so the column is I64 and
    // the expected numbers are mapped to stored form first.
    ASSERT_EQ(c.type, ColumnType::I64) << name;
    std::vector<uint64_t> stored;
    for (uint64_t v : numbers[name]) stored.push_back(numerical_to_stored(NumericalValue::u64(v), NumericalType::I64));
    EXPECT_EQ(open_u64(c, kDocs).values->to_vector(), stored) << name;
  }
}

}  // namespace
}  // namespace quernix::columnar
