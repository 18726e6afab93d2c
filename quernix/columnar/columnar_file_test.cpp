/*
 * Writes columns through ColumnarWriter, reads them back through ColumnarReader and checks what
 * arrives. The tests go from an empty file to lookup by name, sharing of opened columns, number
 * coercion and damaged bytes. Most build a complete file in memory, so they exercise writer and
 * reader together; the exact footer bytes and error messages are pinned separately.
 */
#include "quernix/columnar/columnar_file.h"
#include "quernix/sstable/sstable_writer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "quernix/common/vint.h"

namespace quernix::columnar {
namespace {

TEST(ColumnarFile, EmptySegment) {
  ColumnarWriter w;
  auto file = write_columnar_file(w, 7);
  ASSERT_TRUE(file);
  // 32 bytes of directory without entries plus the 20-byte footer; the same 32 appears as 0x20 in
  // the footer's length field below.
  ASSERT_EQ(file->size(), 52u);
  EXPECT_EQ(std::vector<uint8_t>(file->end() - 20, file->end()),
            (std::vector<uint8_t>{0x20, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0x02, 0x71, 0x77, 0x42}));
  auto reader = ColumnarReader::open(OwnedBytes::from_vector(*file));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->num_rows(), 7u);
  // A missing name is an empty list and not an error, even when the directory has no keys.
  EXPECT_TRUE(reader->read_columns("x")->empty());
}

TEST(ColumnarFile, ColumnsByNameAndEveryTypeThroughHandles) {
  ColumnarWriter w;
  // Without this declaration the values 0, 10 and 20 would fit a signed column and be written as
  // I64.
  ASSERT_TRUE(w.record_column_type("a", ColumnType::U64, false));
  for (uint32_t d = 0; d < 3; ++d) {
    ASSERT_TRUE(w.record_numerical(d, "a", NumericalValue::u64(d * 10)));
    // The name "a" now has a numerical and a string column, which live side by side under
    // different type codes.
    ASSERT_TRUE(w.record_str(d, "a", d == 1 ? "beta" : "alpha"));
    ASSERT_TRUE(w.record_numerical(d, "ab", NumericalValue::i64(-1)));
    ASSERT_TRUE(w.record_numerical(d, "a.json", NumericalValue::f64(0.5)));
    // The byte 0xFF cannot occur in UTF-8, so this shows that Bytes terms pass through as raw
    // bytes.
    const uint8_t raw[2] = {0xFF, static_cast<uint8_t>(d)};
    ASSERT_TRUE(w.record_bytes(d, "raw", raw));
  }
  auto file = write_columnar_file(w, 3);
  ASSERT_TRUE(file);
  auto reader = ColumnarReader::open(OwnedBytes::from_vector(*file));
  ASSERT_TRUE(reader) << reader.error().message();
  auto a = reader->read_columns("a");
  ASSERT_TRUE(a);
  // Two columns and not four: "ab" and "a.json" begin with the same letter but are other names.
  ASSERT_EQ(a->size(), 2u);
  EXPECT_EQ((*a)[0].type, ColumnType::U64);
  EXPECT_EQ((*a)[1].type, ColumnType::Str);
  auto u = (*a)[0].open();
  ASSERT_TRUE(u);
  EXPECT_EQ(std::get<Column<uint64_t>>(*u).values->to_vector(), (std::vector<uint64_t>{0, 10, 20}));
  auto s = (*a)[1].open();
  ASSERT_TRUE(s) << s.error().message();
  const BytesColumn& str = std::get<StrColumn>(*s).bytes;
  // Documents 0 and 2 share "alpha", the first term in sorted order, and document 1 has "beta".
  EXPECT_EQ(str.ordinals.values->to_vector(), (std::vector<uint64_t>{0, 1, 0}));
  EXPECT_EQ(**str.term(1), "beta");
  auto raw = reader->read_columns("raw");
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->size(), 1u);
  auto rc = (*raw)[0].open();
  ASSERT_TRUE(rc);
  // The three terms differ in their last byte, so sorted order gives ordinal 2 to the one recorded
  // for document 2.
  EXPECT_EQ(**std::get<BytesColumn>(*rc).term(2), std::string("\xFF\x02", 2));
  auto entries = reader->list_columns();
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  // A name appears once per type. The separator 0 sorts before '.', and '.' before 'b', which puts
  // "a" ahead of "a.json" and "a.json" ahead of "ab".
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a", "a.json", "ab", "raw"}));
}

TEST(ColumnarFile, NameLookupsInAManyBlockDirectory) {
  ColumnarWriter w;
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    char buf[32];
    // Even numbers leave gaps, so that "column-00001" can be looked up between two names that
    // exist.
    std::snprintf(buf, sizeof buf, "column-%05d", i * 2);
    names.push_back(buf);
    ASSERT_TRUE(w.record_numerical(0, buf, NumericalValue::u64(i)));
    if (i % 500 == 0) {
      ASSERT_TRUE(w.record_str(0, buf, "t"));
    }
  }
  // This name extends "column-03000" by one character and sorts directly after it, so a lookup by
  // mere prefix would return it too.
  ASSERT_TRUE(w.record_numerical(0, names[1500] + "9", NumericalValue::u64(7)));
  auto reader = ColumnarReader::open(OwnedBytes::from_vector(*write_columnar_file(w, 1)));
  ASSERT_TRUE(reader);
  // Small unsigned numbers are written as I64 columns.
  struct Case {
    std::string name;
    std::vector<ColumnType> types;
    std::optional<int64_t> value;
  };
  // Covers the first, a middle and the last name, names with one and with two types, and missing
  // names before, between and after the stored ones.
  const std::vector<Case> cases = {
      {names[0], {ColumnType::I64, ColumnType::Str}, 0},
      {names[1500], {ColumnType::I64, ColumnType::Str}, 1500},
      {names[1777], {ColumnType::I64}, 1777},
      {names[2999], {ColumnType::I64}, 2999},
      {names[1500] + "9", {ColumnType::I64}, 7},
      {"column-00001", {}, std::nullopt},
      {"column", {}, std::nullopt},
      {"zzz", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto handles = reader->read_columns(c.name);
    ASSERT_TRUE(handles) << c.name << ": " << handles.error().message();
    std::vector<ColumnType> types;
    for (const auto& h : *handles) types.push_back(h.type);
    EXPECT_EQ(types, c.types) << c.name;
    // The numerical column comes first in key order, so the value is read from handle 0 also where
    // a Str column follows.
    if (c.value) {
      auto column = reader->open_column((*handles)[0]);
      ASSERT_TRUE(column) << c.name;
      EXPECT_EQ(*std::get<Column<int64_t>>(*column).first(0), *c.value) << c.name;
    }
  }
}

TEST(ColumnarFile, ColumnsOpenOncePerReaderAndCoverItsRows) {
  ColumnarWriter w;
  for (uint32_t d = 0; d < 5; ++d) {
    ASSERT_TRUE(w.record_numerical(d, "full", NumericalValue::u64(d)));
    ASSERT_TRUE(w.record_str(d, "tags", "t" + std::to_string(d % 2)));
  }
  // Serialized once and assembled twice below, so the two files differ in the row count they claim
  // and not in their columns.
  auto columns = *w.serialize_columns(5, nullptr);
  auto reader = *ColumnarReader::open(OwnedBytes::from_vector(*assemble_columnar_file(columns, 5)));
  auto handle = (*reader.read_columns("tags"))[0];
  auto first = reader.open_column(handle);
  ASSERT_TRUE(first);
  const ColumnarReader copy = reader;
  // The handle is looked up afresh through the copy; it hits the cache because its bytes start at
  // the same address.
  auto again = copy.open_column((*copy.read_columns("tags"))[0]);
  ASSERT_TRUE(again);
  // Compares the shared pointers, so equal contents in two separately opened columns would not
  // pass.
  EXPECT_EQ(std::get<StrColumn>(*first).bytes.ordinals.values,
            std::get<StrColumn>(*again).bytes.ordinals.values)
      << "a copy of the reader shares the opened column";

  // The same columns in a file that claims 8 rows: reading documents 5 to 7 of them would run
  // past their values, so every kind refuses to open.
  auto longer = *ColumnarReader::open(OwnedBytes::from_vector(*assemble_columnar_file(columns, 8)));
  // One plain numerical column and one with a dictionary, because they are opened along different
  // paths.
  for (const char* name : {"full", "tags"}) {
    auto r = longer.open_column((*longer.read_columns(name))[0]);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), "Column covers 5 documents, its columnar file 8") << name;
  }
}

TEST(ColumnarFile, NumericalCoercionAndStoredView) {
  // The reader is gone when this returns, so the column handed back has to keep alive the bytes it
  // reads from.
  auto column_of = [](std::vector<NumericalValue> values) {
    ColumnarWriter w;
    for (uint32_t d = 0; d < values.size(); ++d) EXPECT_TRUE(w.record_numerical(d, "n", values[d]));
    auto reader = *ColumnarReader::open(OwnedBytes::from_vector(*write_columnar_file(w, static_cast<uint32_t>(values.size()))));
    return *(*reader.read_columns("n"))[0].open();
  };
  auto u = [](uint64_t v) { return NumericalValue::u64(v); };
  auto i = [](int64_t v) { return NumericalValue::i64(v); };
  // 2^63 does not fit a signed number and no value is negative, which leaves U64.
  auto big = column_of({u(1), u(1ull << 63)});  // a U64 column
  EXPECT_FALSE(coerce_numerical(big, NumericalType::I64));
  // 2^63 - 2 is the largest unsigned value that the writer still counts as signed.
  auto fits = column_of({u(1), u((1ull << 63) - 2)});  // I64 by the writer's rule
  ASSERT_TRUE(std::holds_alternative<Column<int64_t>>(fits));
  EXPECT_TRUE(coerce_numerical(fits, NumericalType::U64));
  auto negative = column_of({i(-1), i(4)});
  EXPECT_FALSE(coerce_numerical(negative, NumericalType::U64));
  auto as_f64 = coerce_numerical(negative, NumericalType::F64);
  ASSERT_TRUE(as_f64);
  EXPECT_EQ(std::get<Column<double>>(*as_f64).values->to_vector(), (std::vector<double>{-1.0, 4.0}));
  auto floats = column_of({NumericalValue::f64(0.5)});
  EXPECT_FALSE(coerce_numerical(floats, NumericalType::I64));
  EXPECT_TRUE(coerce_numerical(floats, NumericalType::F64));
  auto stored = to_u64_column(negative);
  ASSERT_TRUE(stored);
  // Stored form moves the signed range up by 2^63 so that unsigned order matches signed order: -1
  // becomes 2^63 - 1 and 4 becomes 2^63 + 4.
  EXPECT_EQ(stored->values->to_vector(), (std::vector<uint64_t>{0x7FFFFFFFFFFFFFFFull, 0x8000000000000004ull}));
}

TEST(ColumnarFile, CorruptionTable) {
  ColumnarWriter w;
  ASSERT_TRUE(w.record_str(0, "s", "x"));
  ASSERT_TRUE(w.record_numerical(0, "n", NumericalValue::u64(1)));
  auto good = *write_columnar_file(w, 1);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // Counts from the end, starting at 1: 1 is the last magic byte, 8 the low byte of the version
  // and 20 the low byte of the directory length.
  auto with = [&](size_t from_end, uint8_t v) {
    auto b = good;
    b[b.size() - from_end] = v;
    return b;
  };
  // Each case spoils a single footer field, or the size, so the message shows which check refused
  // the bytes.
  std::vector<Case> cases = {
      {"too short", std::vector<uint8_t>(19, 0), "Columnar file too short"},
      {"magic", with(1, 0), "Columnar file without its magic bytes"},
      {"version", with(8, 2), "Unknown columnar format version"},
      {"directory length", with(20, 0xFF), "Column directory length out of bounds"},
  };
  for (const auto& c : cases) {
    auto r = ColumnarReader::open(OwnedBytes::from_vector(c.bytes));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  // A directory range past the column data: the directory's first value section is right after
  // the column data; make its first length huge.
  const uint64_t dir_len = load_u64_le(good.data() + good.size() - 20);
  const size_t dir_start = good.size() - 20 - dir_len;
  auto bad_range = good;
  bad_range[dir_start + 5 + 2] = 0x7F;  // block header (5), count (1), first offset (1), first length
  auto reader = ColumnarReader::open(OwnedBytes::from_vector(bad_range));
  // Opening succeeds because ranges are checked when the entries are walked, not when the footer
  // is read.
  ASSERT_TRUE(reader);
  auto listed = reader->list_columns();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "Column range outside the column data");
}

}  // namespace
}  // namespace quernix::columnar
