/*
 * Feeds documents to a segment writer in a temporary index folder, finalizes it and reads the
 * component files back to compare them with what was added. The random test keeps its own model of
 * postings, counts and token numbers by old document id, then maps it to the final order, which
 * differs when the index is sorted. The smaller tests pin down single cases: budget limits,
 * missing sort values, empty documents, term bytes and refused values. Reading the files comes
 * after finalize, which consumes the writer.
 */
#include "quernix/indexer/segment_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "quernix/columnar/columnar_file.h"
#include "quernix/common/fieldnorm.h"
#include "quernix/directory/test_support.h"
#include "quernix/indexer/postings_test_support.h"
#include "quernix/schema/document_check.h"
#include "quernix/store/store_reader.h"

namespace quernix {
namespace {

using V = OwnedValue;
// A third of this is 5,555,555 bytes, more than the 4,194,304 of 524,288 buckets at 8 bytes each,
// so these tests run with the largest term table.
constexpr size_t kBudget = 16'666'666;

// Field ids follow the order in which test_schema adds its fields, so both lists must be changed
// together.
enum : Field { kTitle, kCount, kTag, kHidden };

Schema test_schema() {
  SchemaBuilder b;
  b.add_field({"title", FieldType::str({TextFieldIndexing{RecordOption::Position}, true, {}, false})});
  b.add_field({"count", FieldType::u64({.indexed = true, .fieldnorms = true, .fast = true, .stored = true})});
  b.add_field({"tag", FieldType::facet({.stored = true})});
  b.add_field({"hidden", FieldType::str({TextFieldIndexing{}, false, {}, false})});
  return std::move(b).build();
}

// Members are destroyed in reverse order, so the index goes before the folder that holds its
// files.
struct SegmentWriterTestIndex {
  testing::TempFolder folder;
  std::optional<Index> index_;
  Index& index() { return *index_; }
};

// Creates an empty index, unsorted unless a sort field is given. The helpers here use EXPECT
// because ASSERT can only be used in functions returning void.
std::unique_ptr<SegmentWriterTestIndex> make_index(std::optional<IndexSortByField> sort_by = {},
                                                   Schema schema = test_schema()) {
  auto t = std::make_unique<SegmentWriterTestIndex>();
  IndexBuilder builder;
  builder.schema(std::move(schema));
  IndexSettings settings;
  settings.sort_by_field = std::move(sort_by);
  settings.docstore_blocksize = 200;  // several blocks even for small tests
  builder.settings(settings);
  auto index = Index::create_at_path(builder, t->folder.path());
  EXPECT_TRUE(index) << index.error().message();
  t->index_.emplace(std::move(*index));
  return t;
}

StoreReader open_store(const Segment& segment) {
  auto file = segment.open_read(SegmentComponent::Store);
  EXPECT_TRUE(file) << file.error().message();
  auto reader = StoreReader::open(*file, 4);
  EXPECT_TRUE(reader);
  return std::move(*reader);
}

// Expects exactly one column under the name, since a second one would mean that values of another
// type were recorded. std::get throws if the column does not hold u64 values.
columnar::Column<uint64_t> open_count_column(const Segment& segment) {
  auto file = segment.open_read(SegmentComponent::FastFields);
  EXPECT_TRUE(file);
  auto reader = columnar::ColumnarReader::open(*file->read_bytes());
  EXPECT_TRUE(reader);
  auto handles = reader->read_columns("count");
  EXPECT_TRUE(handles && handles->size() == 1);
  return std::get<columnar::Column<uint64_t>>(*(*handles)[0].open());
}

// Looks the field up in test_schema, so it fits only indexes built with that schema.
FieldNormReader fieldnorms_of(const Segment& segment, Field field) {
  auto file = segment.open_read(SegmentComponent::FieldNorms);
  EXPECT_TRUE(file);
  auto composite = CompositeFile::open(*file);
  EXPECT_TRUE(composite);
  auto reader = FieldNormReaders(std::move(*composite)).get_field(field, test_schema());
  EXPECT_TRUE(reader) << reader.error().message();
  return std::move(*reader);
}

// The document as the store should give it back: values in the order they were added, without the
// field that is not stored.
Document stored_part(const Document& doc) {
  Document out;
  for (const FieldValue& fv : doc.field_values) {
    if (fv.field == kHidden) continue;  // not stored
    const auto* pre = fv.value.as_pre_tok_str();
    out.add(fv.field, pre ? V::str(pre->text) : fv.value);  // stored as its text only
  }
  return out;
}

TEST(SegmentWriter, TermTableSizeFollowsTheBudget) {
  // The cases sit on both sides of a step. The division by 3 drops the remainder: 49154 gives
  // 16384, which is not below itself, so 2048 buckets (8 * 2048 = 16384) are refused and 1024
  // remain; 49155 gives 16385 and gets 2048. The last two cases show the cap at 2^19.
  const std::pair<size_t, size_t> cases[] = {
      {24579, 1024},   {49154, 1024},     {49155, 2048},     {98307, 4096},
      {12582914, 262144}, {12582915, 524288}, {16666666, 524288}, {SIZE_MAX, 524288},
  };
  for (auto [budget, buckets] : cases) EXPECT_EQ(*term_table_size_for_budget(budget), buckets) << budget;
  // 24578 / 3 is 8192, exactly the size of the smallest table of 1024 buckets, and the limit must
  // be strictly above it.
  auto small = term_table_size_for_budget(24578);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().kind, QuernixError::Kind::InvalidArgument);
  EXPECT_EQ(small.error().text,
            "per thread memory budget (=24578) is too small. Raise the memory budget or lower the number of threads.");
}

// Random documents through a whole segment, read back from its files against what was added.
TEST(SegmentWriter, RandomDocumentsRoundTripThroughTheSegmentFiles) {
  // The same checks run without and with a sort order; only the expected permutation and the
  // temporary store file differ.
  for (bool sorted : {false, true}) {
    auto t = make_index(sorted ? std::optional(IndexSortByField{"count", Order::Desc}) : std::nullopt);
    Segment segment = t->index().new_segment();
    auto writer = SegmentWriter::for_segment(kBudget, segment);
    ASSERT_TRUE(writer) << writer.error().message();
    // Before the first document the writer must already count its term table, 4,194,304 bytes, and
    // two times 1,048,576 bytes more: 6,291,456 in all.
    EXPECT_GE(writer->mem_usage(), 8u * 524288 + 2u * 1048576);

    // Fixed seeds make a failing run repeatable.
    std::mt19937 rng(sorted ? 2 : 1);
    const char* words[] = {"alpha", "beta", "gamma", "delta"};
    std::vector<Document> docs;
    std::vector<uint32_t> tokens;
    std::vector<std::vector<uint64_t>> counts;
    // term text -> old doc -> positions, as the postings must hold them
    std::map<std::string, std::map<uint32_t, std::vector<uint32_t>>> title_postings;
    const uint32_t n = 300;
    for (uint32_t d = 0; d < n; ++d) {
      Document doc;
      uint32_t num_tokens = 0;
      uint32_t end = 0;  // where the next value of the field starts
      // Zero to two values per document, so that missing fields and the gap between values both
      // occur.
      for (uint32_t v = rng() % 3; v > 0; --v) {
        std::string text;
        // Zero words give an empty text, which adds no token but still moves the start of the next
        // value by one.
        const uint32_t num_words = rng() % 5;
        if (rng() % 4 == 0) {
          // Only its own tokens are indexed, never its text.
          PreTokenizedString pre{"pre pre", {}};
          for (uint32_t k = 0; k < 2; ++k, ++num_tokens) {
            pre.tokens.push_back(Token{0, 1, k, "pre", 1});
            title_postings["pre"][d].push_back(end + k);
          }
          // Two positions and the gap of one, as for a text of two words.
          end += 3;
          doc.add(kTitle, V::pre_tok_str(pre));
        } else {
          for (uint32_t w = 0; w < num_words; ++w) {
            const char* word = words[rng() % 4];
            text += std::string(word) + " ";
            // Positions are appended in rising order, which the deltas computed below depend on.
            // With "alpha beta" followed by "alpha", the word alpha gets 0 and 3: the second value
            // starts at 2 words plus the gap.
            title_postings[word][d].push_back(end + w);
          }
          num_tokens += num_words;
          end += num_words + 1;  // the gap between two values
          doc.add(kTitle, V::str(text));
        }
      }
      // Added even if the document gets no count, so that the index into counts stays the document
      // id.
      counts.emplace_back();
      for (uint32_t v = rng() % 3; v > 0; --v) {
        // Only 50 different values for 300 documents make equal sort keys certain among the
        // documents that have one or more, or among those that have none.
        counts.back().push_back(rng() % 50);
        doc.add(kCount, V::u64(counts.back().back()));
      }
      if (rng() % 2) doc.add(kTag, V::facet(*Facet::from_text("/t/" + std::to_string(rng() % 3))));
      if (rng() % 2) doc.add(kHidden, V::str("secret"));
      ASSERT_TRUE(check_document_against_schema(test_schema(), doc));
      docs.push_back(doc);
      // The number of tokens without the gaps, since this is what the fieldnorm counts.
      tokens.push_back(num_tokens);
      // The opstamp 100 + d identifies the old document, so the returned opstamps reveal the final
      // order.
      ASSERT_TRUE(writer->add_document(doc, 100 + d));
    }
    EXPECT_EQ(writer->max_doc(), n);
    auto opstamps = std::move(*writer).finalize();
    ASSERT_TRUE(opstamps) << opstamps.error().message();

    // The new order: by first count value descending, a missing value as 0, ties by old id.
    std::vector<uint32_t> new_to_old(n);
    // The identity order, which stays as it is for the unsorted index.
    for (uint32_t i = 0; i < n; ++i) new_to_old[i] = i;
    if (sorted) {
      std::stable_sort(new_to_old.begin(), new_to_old.end(), [&](uint32_t a, uint32_t b) {
        uint64_t ka = counts[a].empty() ? 0 : counts[a][0], kb = counts[b].empty() ? 0 : counts[b][0];
        return ka > kb;
      });
    }
    StoreReader store = open_store(segment);
    auto count_column = open_count_column(segment);
    FieldNormReader title_norms = fieldnorms_of(segment, kTitle);
    FieldNormReader count_norms = fieldnorms_of(segment, kCount);
    for (uint32_t d = 0; d < n; ++d) {
      const uint32_t old = new_to_old[d];
      EXPECT_EQ((*opstamps)[d], 100 + old);
      auto stored = store.get(d);
      ASSERT_TRUE(stored) << stored.error().message();
      EXPECT_EQ(*stored, stored_part(docs[old])) << d;
      // A document keeps all its values in the order they were added, though only the first
      // decides the sort.
      EXPECT_EQ(count_column.values_for_doc(d), counts[old]);
      // Fieldnorms are compared by their ids, so the expected count passes through the same
      // conversion. For the count field below, it is the number of values.
      EXPECT_EQ(title_norms.fieldnorm_id(d), fieldnorm_to_id(tokens[old])) << d;
      EXPECT_EQ(count_norms.fieldnorm_id(d), fieldnorm_to_id(static_cast<uint32_t>(counts[old].size())));
    }
    // The temporary store file is expected in the sorted run only, and it is still there after
    // finalize.
    EXPECT_EQ(t->index().directory().exists(segment.relative_path(SegmentComponent::TempStore)).value(), sorted);

    // Postings of the title words, in new document order with their position deltas.
    std::vector<uint32_t> old_to_new(n);
    // Inverts the permutation: if new_to_old is 2, 0, 1, then old_to_new is 1, 2, 0.
    for (uint32_t i = 0; i < n; ++i) old_to_new[new_to_old[i]] = i;
    auto read_file = [&](SegmentComponent c) { return segment.open_read(c)->read_bytes()->to_vector(); };
    testing::Files files;
    *files.term = read_file(SegmentComponent::Terms);
    *files.idx = read_file(SegmentComponent::Postings);
    *files.pos = read_file(SegmentComponent::Positions);
    auto dict = testing::dictionary(testing::Files::section(*files.term, kTitle));
    // Together with the lookup of each expected word, this rules out extra terms, such as words
    // taken from the text of a pre-tokenized value.
    EXPECT_EQ(dict.num_terms(), title_postings.size());
    for (const auto& [word, by_doc] : title_postings) {
      auto info = dict.get(testing::key(word));
      ASSERT_TRUE(info && *info) << word;
      std::vector<testing::Doc> expected;
      for (const auto& [old, positions] : by_doc) {
        std::vector<uint32_t> deltas;
        uint32_t previous = 0;
        // The first delta counts from 0 and the others from the position before: 0, 3, 4 become 0,
        // 3, 1. The start is reset for each document.
        for (uint32_t p : positions) {
          deltas.push_back(p - previous);
          previous = p;
        }
        expected.push_back({old_to_new[old], static_cast<uint32_t>(positions.size()), deltas});
      }
      // The map runs by old id, while postings are stored by rising new id.
      std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.doc < b.doc; });
      auto decoded = testing::decode(files.postings_body(kTitle), testing::Files::section(*files.pos, kTitle), **info,
                                     true, postings::kSkipEntryPositionsLen, true);
      EXPECT_EQ(decoded.docs, expected) << word;
    }
  }
}

TEST(SegmentWriter, AscendingSortOfThreeDocuments) {
  auto t = make_index(IndexSortByField{"count", Order::Asc});
  Segment segment = t->index().new_segment();
  auto writer = SegmentWriter::for_segment(kBudget, segment);
  ASSERT_TRUE(writer);
  const std::optional<uint64_t> values[] = {5, std::nullopt, 2};
  for (uint32_t d = 0; d < 3; ++d) {
    Document doc;
    if (values[d]) doc.add(kCount, V::u64(*values[d]));
    ASSERT_TRUE(writer->add_document(doc, 10 + d));
  }
  auto opstamps = std::move(*writer).finalize();
  ASSERT_TRUE(opstamps);
  // The document without a value sorts first, then 2, then 5, so the old documents follow in the
  // order 1, 2, 0.
  EXPECT_EQ(*opstamps, (std::vector<Opstamp>{11, 12, 10}));
  auto column = open_count_column(segment);
  // The missing value counts as smallest for the sort but stays missing in the column.
  EXPECT_EQ(column.first(0), std::nullopt);
  EXPECT_EQ(column.first(1), 2u);
  EXPECT_EQ(column.first(2), 5u);
}

TEST(SegmentWriter, EmptyDocumentStillTakesAnId) {
  auto t = make_index();
  Segment segment = t->index().new_segment();
  auto writer = SegmentWriter::for_segment(kBudget, segment);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add_document(Document{}, 7));
  // Unlike a text in a number field, a number in a text field does not make add_document fail. The
  // document takes its id and adds no token.
  Document doc;
  doc.add(kTitle, V::u64(3));  // skipped by a text field
  ASSERT_TRUE(writer->add_document(doc, 8));
  auto opstamps = std::move(*writer).finalize();
  ASSERT_TRUE(opstamps);
  EXPECT_EQ(*opstamps, (std::vector<Opstamp>{7, 8}));
  // Even a document without values has an entry in the store, of one byte, so later ids are not
  // shifted.
  EXPECT_EQ(open_store(segment).get_document_bytes(0)->to_vector(), std::vector<uint8_t>{0x80});
  EXPECT_EQ(fieldnorms_of(segment, kTitle).fieldnorm_id(0), 0);
  EXPECT_EQ(fieldnorms_of(segment, kTitle).fieldnorm_id(1), 0);
}

// The terms of a JSON field and of a facet field, read back from the term dictionary.
TEST(SegmentWriter, JsonPathsAndFacetPrefixesBecomeTerms) {
  using namespace std::string_literals;
  SchemaBuilder b;
  b.add_field({"j", FieldType::json_object({false, TextFieldIndexing{RecordOption::Position}, {}, false})});
  // Only the last argument differs from field j: here a dot within a key splits it into two path
  // steps.
  b.add_field({"d", FieldType::json_object({false, TextFieldIndexing{RecordOption::Position}, {}, true})});
  b.add_field({"f", FieldType::facet({})});
  auto t = make_index(std::nullopt, std::move(b).build());
  Segment segment = t->index().new_segment();
  auto writer = SegmentWriter::for_segment(kBudget, segment);
  ASSERT_TRUE(writer);
  auto object = [](std::vector<std::pair<std::string, V>> entries) {
    V::Object o;
    for (auto& [k, v] : entries) o.emplace(k, std::move(v));
    return V::object(std::move(o));
  };
  Document doc;
  doc.add(0, object({{"b", V::str("x")},
                     {"a", object({{"n", V::u64(1)}})},
                     {"t", V::array({V::str("x y"), V::str("z")})},
                     {"u", V::str("y")},
                     {"nul", V::null()}}));
  doc.add(1, object({{"a.b", V::i64(-1)}}));
  doc.add(2, V::facet(*Facet::from_text("/a/b")));
  ASSERT_TRUE(writer->add_document(doc, 0));
  ASSERT_TRUE(std::move(*writer).finalize());

  testing::Files files;
  *files.term = segment.open_read(SegmentComponent::Terms)->read_bytes()->to_vector();
  *files.idx = segment.open_read(SegmentComponent::Postings)->read_bytes()->to_vector();
  *files.pos = segment.open_read(SegmentComponent::Positions)->read_bytes()->to_vector();
  // Eight bytes, most significant first, so that byte order equals number order: 1 becomes seven
  // zero bytes and a 1.
  auto u64_be = [](uint64_t v) {
    std::string out;
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
    return out;
  };
  auto terms_of = [&](Field f) {
    auto dict = testing::dictionary(testing::Files::section(*files.term, f));
    std::vector<std::string> keys;
    // Every field is checked against all candidates, including the key that an unexpanded "a.b"
    // would give. In a key, path steps are joined by byte 1, and byte 0 and a type letter precede
    // the value. The literal is cut before "b" because b is a hex digit and would be read as part
    // of the escape; the s suffix keeps the zero bytes.
    for (const std::string& k : {"a\x01n\0u"s + u64_be(1), "b\0sx"s, "t\0sx"s, "t\0sy"s, "t\0sz"s, "u\0sy"s,
                                 "a\x01" "b\0i"s + u64_be(i64_to_u64(-1)), "a.b\0i"s + u64_be(i64_to_u64(-1)), ""s,
                                 "a"s, "a\0b"s}) {
      if (auto info = dict.get(testing::key(k)); info && *info) keys.push_back(k);
    }
    // The dictionary must hold no term beyond those found, so an unlisted term fails too. The keys
    // come out in candidate order, which the expected lists must follow.
    EXPECT_EQ(dict.num_terms(), keys.size()) << f;
    return keys;
  };
  // The dictionary holds the path itself, not the path id used while indexing, and the null leaf
  // has left no term.
  EXPECT_EQ(terms_of(0), (std::vector<std::string>{"a\x01n\0u"s + u64_be(1), "b\0sx"s, "t\0sx"s, "t\0sy"s,
                                                   "t\0sz"s, "u\0sy"s}));
  EXPECT_EQ(terms_of(1), (std::vector<std::string>{"a\x01" "b\0i"s + u64_be(i64_to_u64(-1))}));  // dots expanded
  // A facet is indexed under each of its ancestors as well: the root as an empty term, then "a",
  // then the whole path.
  EXPECT_EQ(terms_of(2), (std::vector<std::string>{""s, "a"s, "a\0b"s}));

  // The texts of one path follow each other with the gap; another path starts at 0.
  auto dict = testing::dictionary(testing::Files::section(*files.term, 0));
  // Each word asked for occurs once, so its single delta is also its position.
  auto positions_of = [&](const std::string& k) {
    auto info = dict.get(testing::key(k));
    return testing::decode(files.postings_body(0), testing::Files::section(*files.pos, 0), **info, true,
                           postings::kSkipEntryPositionsLen, true)
        .docs.at(0)
        .positions;
  };
  EXPECT_EQ(positions_of("t\0sx"s), std::vector<uint32_t>{0});
  EXPECT_EQ(positions_of("t\0sy"s), std::vector<uint32_t>{1});
  // "x y" takes 0 and 1, the gap skips 2, and the next text of the array starts at 3.
  EXPECT_EQ(positions_of("t\0sz"s), std::vector<uint32_t>{3});
  EXPECT_EQ(positions_of("u\0sy"s), std::vector<uint32_t>{0});
}

TEST(SegmentWriter, TypedValuesBecomeOrderPreservingTerms) {
  SchemaBuilder b;
  b.add_field({"date", FieldType::date({.indexed = true})});
  b.add_field({"f", FieldType::f64({.indexed = true})});
  b.add_field({"u", FieldType::u64({.indexed = true, .fieldnorms = true})});
  b.add_field({"bytes", FieldType::bytes({.indexed = true})});
  b.add_field({"ip", FieldType::ip_addr({.indexed = true})});
  const Schema schema = std::move(b).build();
  auto t = make_index(std::nullopt, schema);
  Segment segment = t->index().new_segment();
  auto writer = SegmentWriter::for_segment(kBudget, segment);
  ASSERT_TRUE(writer);
  Document doc;
  // The values of field 2 are added before and after those of other fields, so they must be
  // gathered by field to count as two in its fieldnorm.
  doc.add(2, V::u64(7));
  // 1.9 seconds either side of zero tells cutting from rounding down, which would make the
  // negative one -2 seconds.
  doc.add(0, V::date(DateTime{-1'900'000'000}));
  doc.add(0, V::date(DateTime{1'900'000'000}));
  doc.add(1, V::f64(-0.0));
  doc.add(1, V::f64(0.0));
  doc.add(2, V::u64(5));
  doc.add(3, V::bytes({0, 255}));
  doc.add(4, V::ip_addr(ipv4_mapped(10, 0, 0, 1)));
  ASSERT_TRUE(writer->add_document(doc, 0));
  ASSERT_TRUE(std::move(*writer).finalize());

  const auto term_file = segment.open_read(SegmentComponent::Terms)->read_bytes()->to_vector();
  auto has = [&](Field f, const Term& term) {
    auto dict = testing::dictionary(testing::Files::section(term_file, f));
    auto info = dict.get(term.value_bytes());
    return info && *info;
  };
  EXPECT_TRUE(has(0, Term::from_field_i64(0, -1'000'000'000)));  // toward zero: -1 s and +1 s
  EXPECT_TRUE(has(0, Term::from_field_i64(0, 1'000'000'000)));
  // The two zeros are different but adjacent terms. A negative number has all its bits inverted
  // and another only its sign bit set, which keeps byte order equal to number order.
  EXPECT_TRUE(has(1, Term::from_field_u64(1, 0x7FFF'FFFF'FFFF'FFFF)));  // -0.0
  EXPECT_TRUE(has(1, Term::from_field_u64(1, 0x8000'0000'0000'0000)));  // +0.0
  EXPECT_TRUE(has(2, Term::from_field_u64(2, 5)));
  EXPECT_TRUE(has(2, Term::from_field_u64(2, 7)));
  EXPECT_TRUE(has(3, Term::from_field_bytes(3, std::vector<uint8_t>{0, 255})));
  EXPECT_TRUE(has(4, Term::from_field_ip_addr(4, ipv4_mapped(10, 0, 0, 1))));

  // Read directly with this test's own schema, because fieldnorms_of uses the other one.
  auto file = segment.open_read(SegmentComponent::FieldNorms);
  auto norms = FieldNormReaders(*CompositeFile::open(*file)).get_field(2, schema);
  ASSERT_TRUE(norms);
  EXPECT_EQ(norms->fieldnorm_id(0), 2);  // two values
}

TEST(SegmentWriter, ValueOfTheWrongKindIsASchemaError) {
  auto t = make_index();
  auto writer = SegmentWriter::for_segment(kBudget, t->index().new_segment());
  ASSERT_TRUE(writer);
  // An array is not unpacked into its numbers and a null is not taken as a missing value: both are
  // refused with the same message as the text.
  const V bad[] = {V::str("5"), V::array({V::u64(1)}), V::null()};
  for (const V& value : bad) {
    Document doc;
    doc.add(kCount, value);
    auto r = writer->add_document(doc, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, QuernixError::Kind::SchemaError);
    EXPECT_EQ(r.error().text, "Expected a U64 for field \"count\"");
  }
}

}  // namespace
}  // namespace quernix
