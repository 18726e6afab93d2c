/*
 * Checks the display text of each error kind against a literal string. A table pairs a ready-made
 * error with the text it must give, and one loop compares them. Errors that carry a parse detail
 * are built in two steps, first by kind and then by setting the detail, just as the leaf
 * conversion does it.
 */
#include "quernix/query/query_parser_error.h"

#include <gtest/gtest.h>

namespace quernix {
namespace {

using K = QueryParserError::Kind;

TEST(QueryParserError, EveryKindDisplaysItsText) {
  // Takes the error by value and hands back the changed copy, so a detail can be set inside the
  // table's initializer. The setter is a generic parameter because each lambda has its own type.
  auto with = [](QueryParserError e, auto set) {
    set(e);
    return e;
  };
  auto make = [](K kind, std::string text = {}, std::string text2 = {}) {
    return QueryParserError::make(kind, std::move(text), std::move(text2));
  };
  struct Case {
    QueryParserError error;
    const char* text;
  };
  // A new kind needs a row here, as nothing derives the rows from the enum. The leading blank in
  // the first row must survive, which gives two blanks after the colon. The escaping row holds a
  // quote, a backslash and a tab, so each must come out as an escape sequence. The date row sets
  // OutOfRange and still expects the general text.
  const Case cases[] = {
      {make(K::SyntaxError, " a AND "), "Syntax Error:  a AND "},
      {make(K::UnsupportedQuery, "Exists queries are not supported."),
       "Unsupported query: Exists queries are not supported."},
      {make(K::FieldDoesNotExist, "no such"), "Field does not exist: 'no such'"},
      {with(make(K::ExpectedInt), [](auto& e) { e.int_error = IntErrorKind::InvalidDigit; }),
       "Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'"},
      {with(make(K::ExpectedBase64),
            [](auto& e) { e.base64_error = Base64Error{Base64ErrorKind::InvalidByte, 3, 45}; }),
       "Expected base64: 'InvalidByte(3, 45)'"},
      {with(make(K::ExpectedFloat), [](auto& e) { e.float_error = FloatErrorKind::Invalid; }),
       "Expected a float value: 'ParseFloatError { kind: Invalid }'"},
      {make(K::ExpectedBool), "Expected a bool value: 'ParseBoolError'"},
      {make(K::OnlyExcludingTerms), "Invalid query: Only excluding terms given"},
      {make(K::NoDefaultFieldDeclared), "No default field declared and no field specified in query"},
      {make(K::FieldNotIndexed, "body"), "The field 'body' is not declared as indexed"},
      {make(K::FieldDoesNotHavePositionsIndexed, "body"),
       "The field 'body' does not have positions indexed"},
      // The two names of these kinds are quoted and escaped inside the single quotes.
      {make(K::PhrasePrefixRequiresAtLeastTwoTerms, "abc", "default"),
       "The phrase '\"abc\"' does not produce at least two terms using the tokenizer '\"default\"'"},
      {make(K::PhrasePrefixRequiresAtLeastTwoTerms, "say \"hi\"\\", "my\ttok"),
       "The phrase '\"say \\\"hi\\\"\\\\\"' does not produce at least two terms using the "
       "tokenizer '\"my\\ttok\"'"},
      {make(K::UnknownTokenizer, "stem_fr", "title"),
       "The tokenizer '\"stem_fr\"' for the field '\"title\"' is unknown"},
      {make(K::RangeWithPhraseBound), "A range query cannot have a phrase as one of the bounds"},
      {with(make(K::DateFormatError), [](auto& e) { e.date_error = DateParseError::OutOfRange; }),
       "The date field has an invalid format"},
      {make(K::FacetFormatError, "a/b"),
       "The facet field is malformed: Failed to parse the facet string: 'a/b'"},
      {make(K::IpFormatError, "invalid IP address syntax"),
       "The ip field is malformed: invalid IP address syntax"},
  };
  // The left side is a std::string, so this compares characters and not pointers.
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace
}  // namespace quernix
