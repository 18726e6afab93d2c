/*
 * Builds the query parser's errors and turns them into display text. The factory fills in the kind
 * and up to two texts; a parse detail, such as the integer error kind, is set on the returned
 * object by whoever raised the error. The display text then reads just the members that its kind
 * uses. Since equality compares kind and display text, dropping a detail from a text here makes
 * errors that differ only in that detail equal.
 */
#include "quernix/query/query_parser_error.h"

#include "quernix/common/error.h"
#include "quernix/schema/term.h"

namespace quernix {

using K = QueryParserError::Kind;

QueryParserError QueryParserError::make(Kind kind, std::string text, std::string text2) {
  QueryParserError e;
  e.kind = kind;
  e.text = std::move(text);
  e.text2 = std::move(text2);
  return e;
}

std::string QueryParserError::message() const {
  switch (kind) {
    case K::SyntaxError:
      return "Syntax Error: " + text;
    case K::OnlyExcludingTerms:
      return "Invalid query: Only excluding terms given";
    case K::RangeWithPhraseBound:
      return "A range query cannot have a phrase as one of the bounds";
    case K::UnsupportedQuery:
      return "Unsupported query: " + text;
    case K::FieldDoesNotExist:
      return "Field does not exist: '" + text + "'";
    case K::ExpectedInt:
      return "Expected a valid integer: 'ParseIntError { kind: " +
             std::string(int_error_kind_name(int_error)) + " }'";
    case K::ExpectedBase64:
      // An unset base64_error leaves the quotes empty, so the optional is not read without a
      // value.
      return "Expected base64: '" + (base64_error ? base64_error->debug() : std::string()) + "'";
    case K::ExpectedFloat:
      return std::string("Expected a float value: 'ParseFloatError { kind: ") +
             (float_error == FloatErrorKind::Empty ? "Empty" : "Invalid") + " }'";
    case K::ExpectedBool:
      return "Expected a bool value: 'ParseBoolError'";
    case K::NoDefaultFieldDeclared:
      return "No default field declared and no field specified in query";
    case K::FieldNotIndexed:
      return "The field '" + text + "' is not declared as indexed";
    case K::FieldDoesNotHavePositionsIndexed:
      return "The field '" + text + "' does not have positions indexed";
    case K::PhrasePrefixRequiresAtLeastTwoTerms:
      return "The phrase '" + debug_quote(text) +
             "' does not produce at least two terms using the tokenizer '" + debug_quote(text2) + "'";
    case K::UnknownTokenizer:
      return "The tokenizer '" + debug_quote(text) + "' for the field '" + debug_quote(text2) +
             "' is unknown";
    case K::DateFormatError:
      // date_error does not show, so an invalid and an out-of-range date give equal errors.
      return "The date field has an invalid format";
    case K::FacetFormatError:
      // text holds the refused facet string alone; FacetParseError adds the inner wording.
      return "The facet field is malformed: " + FacetParseError{text}.message();
    case K::IpFormatError:
      return "The ip field is malformed: " + text;
  }
  // Reached only by a value outside the enumerators. With no default label above, a compiler that
  // checks enum switches can report a new kind that has no text.
  return text;
}

}  // namespace quernix
