/*
 * Runs range queries against small indexes and compares the matched doc ids with lists worked out
 * by hand or by brute force. One test covers a text field whose terms lie in a sorted dictionary.
 * The fixture builds a thousand documents with numeric and address columns for the others. Both
 * routes go through range_query_matches, which builds a weight, walks one segment and checks that
 * range matches carry the constant score 1.0. Bounds are passed as raw key bytes, so numbers must
 * be encoded big-endian before they go in.
 */
#include "quernix/query/range_query.h"

#include <gtest/gtest.h>

#include "quernix/directory/test_support.h"
#include "quernix/indexer/index_writer.h"
#include "quernix/indexer/index_writer_config.h"
#include "quernix/reader/test_index.h"

namespace quernix {
namespace {

using testing::TestIndex;

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
// Most significant byte first, so comparing the bytes gives the same order as comparing the
// numbers: be64(10) is seven zero bytes and then 10.
std::vector<uint8_t> be64(uint64_t v) {
  std::vector<uint8_t> out;
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// Doc ids come back in the order for_each delivers them, so comparing with an ascending list also
// checks order and the absence of duplicates. A weight that cannot be built is recorded as a test
// failure and yields an empty list; gtest's ASSERT macros cannot be used in a function that
// returns a value.
std::vector<DocId> range_query_matches(const Query& q, const Searcher& s, uint32_t ord = 0) {
  auto w = q.weight(EnableScoring::enabled_from_searcher(s));
  EXPECT_TRUE(w) << (w ? "" : w.error().message());
  std::vector<DocId> out;
  if (!w) return out;
  EXPECT_TRUE((*w)->for_each(s.segment_reader(ord), [&](DocId d, Score score) {
    EXPECT_EQ(score, 1.0f);
    out.push_back(d);
  }));
  return out;
}

TEST(RangeQuery, TermRoadWalksTheDictionaryBetweenTheBounds) {
  TestIndex t({"body"});
  // Documents 0 to 4 in order. The sorted dictionary is therefore a:{4}, b:{0,2}, bz:{1}, c:{2},
  // d:{3}, and doc 2 can be reached through two terms.
  t.add_segment({{{"b"}}, {{"bz"}}, {{"c", "b"}}, {{"d"}}, {{"a"}}});
  Searcher s = t.searcher();
  using B = ByteBound;
  struct Case {
    B lower, upper;
    // Caps the number of terms taken, not documents: a limit of 2 from b takes two terms but gives
    // three documents, and a limit of 0 gives none.
    std::optional<uint64_t> limit;
    std::vector<DocId> docs;
  } cases[] = {
      {B::included(bytes("b")), B::excluded(bytes("d")), std::nullopt, {0, 1, 2}},
      {B::excluded(bytes("b")), B::included(bytes("d")), std::nullopt, {1, 2, 3}},
      {B::unbounded(), B::excluded(bytes("b")), std::nullopt, {4}},
      {B::included(bytes("b")), B::unbounded(), 0, {}},
      // The first two terms in key order: b and bz.
      {B::included(bytes("b")), B::unbounded(), 2, {0, 1, 2}},
      {B::included(bytes("bz")), B::unbounded(), 1, {1}},
  };
  for (const Case& c : cases) {
    RangeQuery q("body", Type::Str, c.lower, c.upper, c.limit);
    EXPECT_EQ(range_query_matches(q, s), c.docs) << q.debug();
  }
  RangeQuery q("body", Type::Str, B::included(bytes("b")), B::excluded(bytes("c")));
  auto w = q.weight(EnableScoring::enabled_from_searcher(s)).value();
  // Doc 0 holds b, which lies in [b, c); doc 3 holds just d, so explaining it is an error and not
  // a zero score.
  EXPECT_EQ(w->explain(s.segment_reader(0), 0).value().description, "RangeQuery");
  EXPECT_EQ(w->explain(s.segment_reader(0), 3).error().text, "Document #(3) does not match");
  int visited = 0;
  // A range query reports no terms to the visitor, even when its bounds are themselves terms of
  // the dictionary.
  q.query_terms([&](const Term&, bool) { ++visited; });
  EXPECT_EQ(visited, 0);

  // Both sides are unbounded, so the type mismatch is the one possible cause of the error, and the
  // schema alone is enough to find it.
  auto wrong = RangeQuery("body", Type::U64, B::unbounded(), B::unbounded())
                   .weight(EnableScoring::disabled_from_schema(t.schema()));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text,
            "Create a range query of the type U64, when the field given was of type Str");
  EXPECT_EQ(RangeQuery("size", Type::U64, B::included(be64(10)), B::unbounded()).debug(),
            "RangeQuery { field: \"size\", value_type: U64, lower_bound: Included([0, 0, 0, 0, "
            "0, 0, 0, 10]), upper_bound: Unbounded, limit: None }");
}

class FastRangeTest : public ::testing::Test {
 protected:
  // Doc ids must equal the loop counter d for the expected lists to hold, which is why the setup
  // ends by insisting on a single segment.
  void SetUp() override {
    SchemaBuilder b;
    NumericOptions fast;
    fast.fast = true;
    fast.indexed = true;
    b.add_field({"size", FieldType::u64(fast)});
    b.add_field({"delta", FieldType::i64(fast)});
    IpAddrOptions ip;
    ip.fast = true;
    b.add_field({"addr", FieldType::ip_addr(ip)});
    IndexBuilder builder;
    builder.schema(std::move(b).build());
    index.emplace(Index::create_at_path(builder, folder.path()).value());
    auto w = IndexWriter::open(*index, {1, kWriterMemoryBudget}).value();
    // Doc d: size d % 10 (doc 3 also holds 50), delta d - 500, address ::d.
    for (uint64_t d = 0; d < 1000; ++d) {
      Document doc;
      // Field numbers follow the order of the add_field calls: 0 is size, 1 is delta, 2 is addr.
      doc.add(0, OwnedValue::u64(d % 10));
      if (d == 3) doc.add(0, OwnedValue::u64(50));
      doc.add(1, OwnedValue::i64(static_cast<int64_t>(d) - 500));
      Ipv6Addr a{};
      // The low 16 bits of d go big-endian into the last two bytes: d = 700 gives 2 and 188, since
      // 2 * 256 + 188 = 700.
      a[14] = static_cast<uint8_t>(d >> 8), a[15] = static_cast<uint8_t>(d);
      doc.add(2, OwnedValue::ip_addr(a));
      ASSERT_TRUE(w.add_document(std::move(doc)));
    }
    ASSERT_TRUE(w.commit());
    std::vector<SegmentReader> readers;
    const std::vector<SegmentMeta> metas = index->searchable_segment_metas().value();
    for (const SegmentMeta& m : metas) {
      readers.push_back(SegmentReader::open(index->segment(m)).value());
    }
    ASSERT_EQ(readers.size(), 1u);
    searcher.emplace(Searcher::open(*index, std::move(readers), 10).value());
  }
  // Members are destroyed in reverse order, so the searcher and the index are gone before the
  // folder that holds their files.
  testing::TempFolder folder;
  std::optional<Index> index;
  std::optional<Searcher> searcher;
};

TEST_F(FastRangeTest, NumericAndAddressColumns) {
  using B = ByteBound;
  // Builds the expected list by testing each of the 1000 doc ids, independently of the query code.
  auto docs_where = [](auto pred) {
    std::vector<DocId> out;
    for (DocId d = 0; d < 1000; ++d) {
      if (pred(d)) out.push_back(d);
    }
    return out;
  };
  auto ip = [](uint64_t v) {
    std::vector<uint8_t> out(16, 0);
    out[14] = static_cast<uint8_t>(v >> 8), out[15] = static_cast<uint8_t>(v);
    return out;
  };
  // The empty cases sit at the edges. No integer lies strictly between 5 and 6. Stepping past the
  // largest u64 would wrap to 0, and stepping below 0 would wrap to the maximum, so either slip
  // would match everything instead of nothing; the address cases repeat this at 16 bytes. For
  // delta, [-2, 2) holds -2, -1, 0 and 1, which are docs 498 to 501.
  struct Case {
    const char* field;
    Type type;
    B lower, upper;
    std::vector<DocId> docs;
  } cases[] = {
      {"size", Type::U64, B::included(be64(5)), B::included(be64(5)),
       docs_where([](DocId d) { return d % 10 == 5; })},
      {"size", Type::U64, B::excluded(be64(5)), B::excluded(be64(6)), {}},
      {"size", Type::U64, B::excluded(be64(~uint64_t{0})), B::unbounded(), {}},
      {"size", Type::U64, B::unbounded(), B::excluded(be64(0)), {}},
      // Doc 3 holds 3 and 50 and comes once.
      {"size", Type::U64, B::included(be64(3)), B::unbounded(),
       docs_where([](DocId d) { return d % 10 >= 3; })},
      {"delta", Type::I64, B::included(be64(i64_to_u64(-2))), B::excluded(be64(i64_to_u64(2))),
       {498, 499, 500, 501}},
      {"addr", Type::IpAddr, B::included(ip(700)), B::unbounded(),
       docs_where([](DocId d) { return d >= 700; })},
      {"addr", Type::IpAddr, B::unbounded(), B::excluded(std::vector<uint8_t>(16, 0)), {}},
      {"addr", Type::IpAddr, B::excluded(std::vector<uint8_t>(16, 0xFF)), B::unbounded(), {}},
  };
  for (const Case& c : cases) {
    RangeQuery q(c.field, c.type, c.lower, c.upper);
    EXPECT_EQ(range_query_matches(q, *searcher), c.docs) << q.debug();
  }
  // A seek far ahead skips the documents between.
  RangeQuery q("size", Type::U64, B::included(be64(0)), B::included(be64(0)));
  auto w = q.weight(EnableScoring::disabled_from_searcher(*searcher)).value();
  auto scorer = w->scorer(searcher->segment_reader(0), 1.0f).value();
  // A new scorer already stands on its first match, without a call to advance.
  EXPECT_EQ(scorer->doc(), 0u);
  // The hint is 0 although 100 documents match, so it cannot be read as a count.
  EXPECT_EQ(scorer->size_hint(), 0u);
  // The first multiple of 10 at or after 901 is 910, and advance continues from there.
  EXPECT_EQ(scorer->seek(901), 910u);
  EXPECT_EQ(scorer->advance(), 920u);
  EXPECT_EQ(w->explain(searcher->segment_reader(0), 10).value().description, "Const");
  EXPECT_EQ(w->explain(searcher->segment_reader(0), 11).error().text,
            "Document #(11) does not match");
}

// Bounds shorter than their type's width are refused, never read past.
TEST_F(FastRangeTest, ShortBoundsAreRefused) {
  using B = ByteBound;
  // Three bytes and none are tried against a width of 8, then 15 and 17 against 16, so a bound
  // that is too long is refused as well. Lower and upper bounds are each covered.
  struct Case {
    const char* field;
    Type type;
    B lower, upper;
  } cases[] = {
      {"size", Type::U64, B::included({1, 2, 3}), B::unbounded()},
      {"size", Type::U64, B::unbounded(), B::excluded({})},
      {"addr", Type::IpAddr, B::included(std::vector<uint8_t>(15, 0)), B::unbounded()},
      {"addr", Type::IpAddr, B::unbounded(), B::included(std::vector<uint8_t>(17, 0))},
  };
  for (const Case& c : cases) {
    RangeQuery q(c.field, c.type, c.lower, c.upper);
    // The constructor accepts such bounds; the error comes when the weight is built, before any
    // scorer exists.
    auto w = q.weight(EnableScoring::disabled_from_searcher(*searcher));
    ASSERT_FALSE(w) << q.debug();
    EXPECT_EQ(w.error().kind, QuernixError::Kind::InvalidArgument);
  }
}

}  // namespace
}  // namespace quernix
