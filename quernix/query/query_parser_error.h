#pragma once
// The errors of the query parser, one kind per way a query text can be refused, each with its
// display text. The grammar's failure becomes SyntaxError with the whole query; the others come
// from interpreting the parsed tree against the schema.

#include <optional>
#include <string>

#include "quernix/schema/value_parse.h"

namespace quernix {

struct QueryParserError {
  // In the order of the kinds' declaration, which their numbers follow.
  enum class Kind {
    SyntaxError,
    UnsupportedQuery,
    FieldDoesNotExist,
    ExpectedInt,
    ExpectedBase64,
    ExpectedFloat,
    ExpectedBool,
    OnlyExcludingTerms,
    NoDefaultFieldDeclared,
    FieldNotIndexed,
    FieldDoesNotHavePositionsIndexed,
    PhrasePrefixRequiresAtLeastTwoTerms,
    UnknownTokenizer,
    RangeWithPhraseBound,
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
  // The display text. The phrase, tokenizer and field names of PhrasePrefixRequiresAtLeastTwoTerms
  // and UnknownTokenizer are shown as quoted, escaped strings inside the single quotes; every
  // other text as it is.
  std::string message() const;
  bool operator==(const QueryParserError& o) const {
    return kind == o.kind && message() == o.message();
  }
};

}  // namespace quernix
