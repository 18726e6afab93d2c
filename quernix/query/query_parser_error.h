#pragma once
// The errors of the query parser, one kind per way a query text can be refused, each with its
// display text. The grammar's failure becomes SyntaxError with the whole query; the others come
// from interpreting the parsed tree against the schema.

#include <optional>
#include <string>

#include "quernix/schema/value_parse.h"

namespace quernix {

struct QueryParserError {
  enum class Kind {
    SyntaxError,
    OnlyExcludingTerms,
    RangeWithPhraseBound,
    UnsupportedQuery,
    FieldDoesNotExist,
    ExpectedInt,
    ExpectedBase64,
    ExpectedFloat,
    ExpectedBool,
    NoDefaultFieldDeclared,
    FieldNotIndexed,
    FieldDoesNotHavePositionsIndexed,
    PhrasePrefixRequiresAtLeastTwoTerms,
    UnknownTokenizer,
    DateFormatError,
    FacetFormatError,
    IpFormatError,
  };
  Kind kind = Kind::SyntaxError;
  std::string text;   // the query, message, field name, phrase or facet text of the kind
  std::string text2;  // PhrasePrefixRequiresAtLeastTwoTerms: tokenizer; UnknownTokenizer: field
  IntErrorKind int_error = IntErrorKind::Empty;
  FloatErrorKind float_error = FloatErrorKind::Empty;
  std::optional<Base64Error> base64_error;
  DateParseError date_error = DateParseError::Invalid;

  static QueryParserError make(Kind kind, std::string text = {}, std::string text2 = {});
  std::string message() const;  // the display text
  bool operator==(const QueryParserError& o) const {
    return kind == o.kind && message() == o.message();
  }
};

}  // namespace quernix
