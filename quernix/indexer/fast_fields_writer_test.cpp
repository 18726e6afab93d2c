/*
 * Builds FastFieldsWriters from schemas, feeds them documents, serializes to memory and reads the
 * columns back through ColumnarReader. Most checks therefore compare what a reader sees, not the
 * writer's internal state. The helpers chain together: the schema fixes field ids, the serialize
 * helper yields a reader, and open_one picks a typed column from it. Documents get their row
 * numbers from the order in which add_document is called.
 */
#include "quernix/indexer/fast_fields_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "quernix/columnar/columnar_file.h"

namespace quernix {
namespace {

using namespace std::string_literals;
using columnar::BytesColumn;
using columnar::Column;
using columnar::ColumnarReader;
using columnar::DateTimeNanos;
using columnar::StrColumn;
using V = OwnedValue;

// Appends whatever it is given to a vector owned by the caller, which must outlive the writer
// because only a reference is kept.
class MemoryWrite final : public TerminatingWrite {
 public:
  explicit MemoryWrite(std::vector<uint8_t>& out) : out_(out) {}
  IoResult<size_t> write(std::span<const uint8_t> b) override {
    out_.insert(out_.end(), b.begin(), b.end());
    return b.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override { return {}; }

 private:
  std::vector<uint8_t>& out_;
};

ColumnarReader fast_fields_writer_serialize(const FastFieldsWriter& w,
                                            const std::vector<uint32_t>* old_to_new = nullptr) {
  std::vector<uint8_t> bytes;
  WritePtr out(std::make_unique<MemoryWrite>(bytes));
  EXPECT_TRUE(w.serialize(out, old_to_new));
  // Flushed before the vector is read, so that bytes still held by the WritePtr reach it.
  EXPECT_TRUE(out.flush());
  auto reader = ColumnarReader::open(OwnedBytes::from_vector(bytes));
  EXPECT_TRUE(reader);
  return std::move(*reader);
}

// Expects exactly one column under the name. std::get then throws if the column's type is not C,
// so each call also checks the column type.
template <class C>
C open_one(const ColumnarReader& reader, std::string_view name) {
  auto handles = reader.read_columns(name);
  EXPECT_TRUE(handles && handles->size() == 1) << name;
  auto column = (*handles)[0].open();
  EXPECT_TRUE(column);
  return std::get<C>(*column);
}

std::vector<std::string> terms_of(const BytesColumn& c, uint32_t doc) {
  std::vector<std::string> out;
  for (uint64_t ord : c.ordinals.values_for_doc(doc)) out.push_back(**c.term(ord));
  return out;
}

// Field ids follow the order of the add_field calls, and the tests use them as bare numbers: 0 is
// "n", 5 is "my.json", 7 is "empty". Inserting a field in the middle would shift them.
Schema test_schema() {
  SchemaBuilder b;
  b.add_field({"n", FieldType::u64({.fast = true})});
  b.add_field({"when", FieldType::date({.fast = true})});
  b.add_field({"lower", FieldType::str({std::nullopt, false, {false, "default"}, false})});
  b.add_field({"whole", FieldType::str({std::nullopt, false, {true, {}}, false})});
  b.add_field({"tag", FieldType::facet({})});
  b.add_field({"my.json", FieldType::json_object({false, std::nullopt, {true, {}}, false})});
  b.add_field({"plain", FieldType::u64({.indexed = true})});
  b.add_field({"empty", FieldType::i64({.fast = true})});
  return std::move(b).build();
}

V obj(std::string key, V value) {
  V::Object o;
  o.emplace(std::move(key), std::move(value));
  return V::object(std::move(o));
}

TEST(FastFieldsWriter, RecordsEachKindUnderItsColumn) {
  auto w = FastFieldsWriter::from_schema(test_schema(), TokenizerManager::make_default());
  ASSERT_TRUE(w);
  Document d0;
  d0.add(0, V::u64(5));
  d0.add(1, V::date(DateTime{1'500'000'000}));
  d0.add(2, V::str("Hello World"));
  d0.add(3, V::str("Hello World"));
  d0.add(4, V::facet(*Facet::from_text("/b")));
  d0.add(4, V::facet(*Facet::from_text("/a/x")));
  // The key "a.b" holds a dot itself, which tells a literal dot apart from a step into a nested
  // object.
  d0.add(5, obj("a.b", obj("c", V::u64(1))));
  d0.add(6, V::u64(99));
  // A second value for field 0, added after other fields' values; it must still land in the same
  // row, behind the 5.
  d0.add(0, V::u64(7));
  Document d1;  // no value at all: still a row
  Document d2;
  d2.add(1, V::date(DateTime{-1'500'000'000}));
  // The array is flattened into its elements and the null leaves no value, so the row holds just
  // 9.
  d2.add(0, V::array({V::u64(9), V::null()}));
  for (const Document* d : {&d0, &d1, &d2}) ASSERT_TRUE(w->add_document(*d));
  EXPECT_EQ(w->num_docs(), 3u);

  ColumnarReader reader = fast_fields_writer_serialize(*w);
  EXPECT_EQ(reader.num_rows(), 3u);
  auto n = open_one<Column<uint64_t>>(reader, "n");
  EXPECT_EQ(n.values_for_doc(0), (std::vector<uint64_t>{5, 7}));
  EXPECT_TRUE(n.values_for_doc(1).empty());
  EXPECT_EQ(n.values_for_doc(2), (std::vector<uint64_t>{9}));
  auto when = open_one<Column<DateTimeNanos>>(reader, "when");
  EXPECT_EQ(when.first(0)->nanos, 1'000'000'000);   // cut to whole seconds
  // Rounding down would give -2'000'000'000 here, so the negative date separates the two ways of
  // cutting.
  EXPECT_EQ(when.first(2)->nanos, -1'000'000'000);  // toward zero
  EXPECT_EQ(terms_of(open_one<StrColumn>(reader, "lower").bytes, 0), (std::vector<std::string>{"hello", "world"}));
  EXPECT_EQ(terms_of(open_one<StrColumn>(reader, "whole").bytes, 0), (std::vector<std::string>{"Hello World"}));
  // The facet's levels are joined by a zero byte, hence the s suffix: a plain literal would end at
  // it. "/b" was added first, yet the terms come back in sorted order.
  EXPECT_EQ(terms_of(open_one<StrColumn>(reader, "tag").bytes, 0), (std::vector<std::string>{"a\0x"s, "b"}));
  // The literal is split because a hex escape takes in every hex digit that follows, and both "a"
  // and "c" are hex digits. The u64 value 1 is read back from an int64_t column.
  auto json = open_one<Column<int64_t>>(reader, "my.json\x01" "a.b\x01" "c");
  EXPECT_EQ(json.first(0), 1);
  // A field that is not fast has no column at all, unlike "empty" below, which has one without
  // values.
  EXPECT_TRUE(reader.read_columns("plain")->empty());
  auto empty = open_one<Column<int64_t>>(reader, "empty");  // declared, never filled
  EXPECT_FALSE(empty.first(0));
}

TEST(FastFieldsWriter, UnknownFastTokenizer) {
  SchemaBuilder b;
  // The quote inside the name shows that the message escapes it.
  b.add_field({"t", FieldType::str({std::nullopt, false, {false, "nope\"x"}, false})});
  auto w = FastFieldsWriter::from_schema(std::move(b).build(), TokenizerManager::make_default());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "An invalid argument was passed: 'Tokenizer \"nope\\\"x\" not found'");
}

// Random multi-valued documents, written in a shuffled order, against the values kept aside.
TEST(FastFieldsWriter, RandomDocumentsRoundTripInBothOrders) {
  std::mt19937 rng(3);
  const Schema schema = test_schema();
  auto w = FastFieldsWriter::from_schema(schema, TokenizerManager::make_default());
  ASSERT_TRUE(w);
  const uint32_t n = 500;
  std::vector<std::vector<uint64_t>> model(n);
  for (uint32_t d = 0; d < n; ++d) {
    Document doc;
    for (uint32_t k = rng() % 4; k > 0; --k) {
      // About a third of the values span 32 bits and the rest stay below 100, so columns mix wide
      // values with frequent repeats.
      model[d].push_back(rng() % 3 == 0 ? rng() : rng() % 100);
      doc.add(0, V::u64(model[d].back()));
    }
    ASSERT_TRUE(w->add_document(doc));
  }
  std::vector<uint32_t> new_to_old(n);
  for (uint32_t i = 0; i < n; ++i) new_to_old[i] = i;
  std::shuffle(new_to_old.begin(), new_to_old.end(), rng);
  std::vector<uint32_t> old_to_new(n);
  // Inverts the permutation: new_to_old {2, 0, 1} gives old_to_new {1, 2, 0}. The writer takes the
  // latter, the check below uses the former.
  for (uint32_t i = 0; i < n; ++i) old_to_new[new_to_old[i]] = i;

  // Serializing is const, so one writer can produce both files.
  auto direct = open_one<Column<uint64_t>>(fast_fields_writer_serialize(*w), "n");
  auto mapped = open_one<Column<uint64_t>>(fast_fields_writer_serialize(*w, &old_to_new), "n");
  for (uint32_t d = 0; d < n; ++d) {
    EXPECT_EQ(direct.values_for_doc(d), model[d]) << d;
    EXPECT_EQ(mapped.values_for_doc(d), model[new_to_old[d]]) << d;
  }
}

}  // namespace
}  // namespace quernix
