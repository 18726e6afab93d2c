/*
 * Runs check_document_against_schema over a table of small documents and compares the outcome with
 * an expected error text. One shared schema gives the fields different mixes of indexed, fast and
 * stored, since that mix decides which checks a value meets. The table names fields by number, so
 * the order of the add_field calls and the numbers in the cases must change together. A second
 * test fixes which error is reported when a document has several.
 */
#include "quernix/schema/document_check.h"

#include <gtest/gtest.h>

namespace quernix {
namespace {

using V = OwnedValue;

// Field ids follow the order of these calls, from 0 for title to 7 for jstored. Append new fields
// at the end, or the ids in the cases shift.
Schema test_schema() {
  SchemaBuilder b;
  // Indexed with positions and stored but not fast, so it meets the position bound and the UTF-8
  // check.
  b.add_field({"title", FieldType::str({TextFieldIndexing{RecordOption::Position}, true, {}, false})});
  b.add_field({"count", FieldType::u64({.indexed = true})});
  // Fast without being indexed, so arrays and nulls reach the fast check, which accepts them;
  // count is indexed and refuses both.
  b.add_field({"fastonly", FieldType::i64({.fast = true})});
  b.add_field({"tag", FieldType::facet({})});
  // Stored, indexed and fast together, so a value in its object passes through the JSON checks
  // with the rule on 0 bytes in keys switched on.
  b.add_field({"attrs", FieldType::json_object({true, TextFieldIndexing{}, {true, {}}, false})});
  b.add_field({"stored_u64", FieldType::u64({.stored = true})});
  b.add_field({"ftext", FieldType::str({std::nullopt, false, {true, {}}, false})});
  // Stored alone: the kind of a value is not checked here, just whether its texts are UTF-8.
  b.add_field({"jstored", FieldType::json_object({true, std::nullopt, {}, false})});
  return std::move(b).build();
}

// Builds one token per given position, with a position length of 1. The tokens share the same
// text, as the check looks at positions and not at whether they fit the text.
PreTokenizedString pre_tok(std::vector<std::size_t> positions) {
  PreTokenizedString p{"text", {}};
  for (std::size_t pos : positions) p.tokens.push_back(Token{0, 4, pos, "text", 1});
  return p;
}

V obj(std::string key, V value) {
  V::Object o;
  o.emplace(std::move(key), std::move(value));
  return V::object(std::move(o));
}

TEST(DocumentCheck, RefusesWhatTheWritersCannotTake) {
  const Schema schema = test_schema();
  const Facet facet = *Facet::from_text("/a/b");
  // The first refused position, equal to kMaxTokenPosition.
  const std::size_t big = std::size_t{1} << 31;
  struct Case {
    const char* what;
    std::vector<FieldValue> values;
    std::string error;  // empty: accepted
  };
  // In the last case the first value has its token at 2^31 - 2 with length 1, so it ends at 2^31 -
  // 1 and the gap between values moves the running end to 2^31. Position 0 of the second value
  // then lands on the bound and is refused. The key with a 0 byte is built with an explicit
  // length, because a plain literal would stop at "k".
  const Case cases[] = {
      {"empty document", {}, ""},
      {"text field skips other kinds", {{0, V::u64(3)}, {0, V::array({})}}, ""},
      {"typed value", {{1, V::u64(5)}}, ""},
      {"wrong integer kind", {{1, V::i64(5)}}, "Expected a U64 for field \"count\""},
      {"array in indexed field", {{1, V::array({V::u64(1)})}}, "Expected a U64 for field \"count\""},
      {"null in indexed field", {{1, V::null()}}, "Expected a U64 for field \"count\""},
      {"fast arrays and nulls",
       {{2, V::array({V::i64(1), V::array({V::i64(2)}), V::null()})}}, ""},
      {"fast value of another kind", {{2, V::u64(1)}}, "Expected a I64 for field \"fastonly\""},
      {"fast array element of another kind",
       {{2, V::array({V::i64(1), V::f64(2.0)})}}, "Expected a I64 for field \"fastonly\""},
      {"facet", {{3, V::facet(facet)}}, ""},
      {"text in facet field", {{3, V::str("/a")}}, "Expected a Facet for field \"tag\""},
      {"nested json", {{4, obj("a", obj("b", V::u64(1)))}}, ""},
      {"json field without object", {{4, V::str("x")}}, "Expected a Json for field \"attrs\""},
      {"facet inside json", {{4, obj("a", V::array({V::facet(facet)}))}},
       "Facet values are not supported inside the JSON field \"attrs\""},
      {"bytes inside json", {{4, obj("a", V::bytes({1}))}},
       "Bytes values are not supported inside the JSON field \"attrs\""},
      {"ip inside json", {{4, obj("a", V::ip_addr(ipv4_mapped(1, 2, 3, 4)))}},
       "IpAddr values are not supported inside the JSON field \"attrs\""},
      {"pre-tokenized inside json", {{4, obj("a", V::pre_tok_str(pre_tok({0})))}},
       "PreTokStr values are not supported inside the JSON field \"attrs\""},
      {"0 byte in a fast json key", {{4, obj(std::string("k\0y", 3), V::u64(1))}},
       "JSON keys of the fast field \"attrs\" may not contain the 0 byte"},
      {"stored-only field takes anything", {{5, V::str("x")}, {7, obj("a", V::bytes({1}))}}, ""},
      {"fast text field", {{6, V::str("x")}, {6, V::pre_tok_str(pre_tok({0}))}}, ""},
      {"number in fast text field", {{6, V::u64(1)}}, "Expected a Str for field \"ftext\""},
      {"unknown field id", {{0, V::str("a")}, {99, V::str("b")}},
       "Field id 99 is not part of the schema"},
      {"invalid UTF-8 in a stored text", {{0, V::str("a\xFF")}},
       "A stored value of field \"title\" holds a text that is not valid UTF-8"},
      {"invalid UTF-8 in a stored object key", {{7, obj("k\xC3", V::u64(1))}},
       "A stored value of field \"jstored\" holds a text that is not valid UTF-8"},
      {"invalid UTF-8 in a field that is not stored", {{6, V::str("a\xFF")}}, ""},
      {"stacked and gapped positions", {{0, V::pre_tok_str(pre_tok({0, 0, 5}))}}, ""},
      {"decreasing positions", {{0, V::pre_tok_str(pre_tok({3, 1}))}},
       "Token positions of field \"title\" must not decrease and must stay below 2^31"},
      {"position 2^31", {{0, V::pre_tok_str(pre_tok({big}))}},
       "Token positions of field \"title\" must not decrease and must stay below 2^31"},
      {"last position below 2^31", {{0, V::pre_tok_str(pre_tok({big - 1}))}}, ""},
      {"second value pushed past 2^31",
       {{0, V::pre_tok_str(pre_tok({big - 2}))}, {0, V::pre_tok_str(pre_tok({0}))}},
       "Token positions of field \"title\" must not decrease and must stay below 2^31"},
  };
  for (const Case& c : cases) {
    Document doc;
    doc.field_values = c.values;
    auto r = check_document_against_schema(schema, doc);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not read on
      // a successful result.
      EXPECT_TRUE(r) << c.what << ": " << r.error().message();
    } else {
      // An assertion and not an expectation, because the next lines read error(), which needs a
      // failed result.
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().kind, QuernixError::Kind::SchemaError) << c.what;
      EXPECT_EQ(r.error().text, c.error) << c.what;
    }
  }
}

// Both values are wrong, and the facet field 3 is added first. The check sorts by field id, so the
// error for field 1 comes back.
TEST(DocumentCheck, ReportsTheLowestFieldFirst) {
  const Schema schema = test_schema();
  Document doc;
  doc.add(3, V::str("x"));
  doc.add(1, V::i64(1));
  auto r = check_document_against_schema(schema, doc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Expected a U64 for field \"count\"");
}

}  // namespace
}  // namespace quernix
