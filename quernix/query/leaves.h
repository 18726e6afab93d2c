#pragma once

// The conversion of one leaf of a parsed user query into the parser's logical query: terms,
// phrases, ranges and term sets for the fields the leaf targets, with field boosts and every
// problem gathered as an error. Also the parser's error kinds with their display texts, and the
// phrase-prefix query built from a plain list of terms.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "quernix/schema/schema.h"
#include "quernix/schema/term.h"
#include "quernix/schema/value_parse.h"
#include "quernix/tokenizer/tokenizer.h"

namespace quernix {

enum class Base64ErrorKind { InvalidByte, InvalidLength, InvalidLastSymbol, InvalidPadding };
struct Base64Error {
  Base64ErrorKind kind;
  std::size_t offset = 0;  // InvalidByte, InvalidLastSymbol; the length for InvalidLength
  std::uint8_t byte = 0;
  std::string debug() const;  // "InvalidByte(3, 45)", "InvalidLength(3)", "InvalidPadding"
};
// Standard alphabet; '=' padding to a multiple of four required; unused bits must be zero.
std::expected<std::vector<std::uint8_t>, Base64Error> decode_base64_strict(std::string_view text);

// IPv4 dotted decimal (as its IPv4-mapped IPv6 form) or an IPv6 text form; the whole text.
std::optional<Ipv6Addr> parse_ip_addr(std::string_view text);

// The one set of error kinds of the query parser. The first three are raised by the parser
// itself, the others by the leaf conversion.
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

  std::string message() const;  // the display text
  bool operator==(const QueryParserError& o) const { return kind == o.kind && message() == o.message(); }
};

struct UserInputBound {
  enum class Kind { Inclusive, Exclusive, Unbounded };
  Kind kind = Kind::Unbounded;
  std::string text;  // "*" for Unbounded
  static UserInputBound inclusive(std::string t) { return {Kind::Inclusive, std::move(t)}; }
  static UserInputBound exclusive(std::string t) { return {Kind::Exclusive, std::move(t)}; }
  static UserInputBound unbounded() { return {Kind::Unbounded, "*"}; }
};

struct UserInputLeaf {
  struct Literal {
    std::optional<std::string> field_name;
    std::string phrase;
    std::uint32_t slop = 0;
    bool prefix = false;
  };
  struct All {};
  struct Range {
    std::optional<std::string> field;
    UserInputBound lower, upper;
  };
  struct Set {
    std::optional<std::string> field;
    std::vector<std::string> elements;
  };
  struct Exists {
    std::string field;
  };
  std::variant<Literal, All, Range, Set, Exists> leaf;
};

struct TermBound {
  enum class Kind { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  Term term;
  bool operator==(const TermBound&) const = default;
};

struct LogicalLiteral {
  struct TermLit {
    Term term;
    bool operator==(const TermLit&) const = default;
  };
  struct Phrase {
    std::vector<std::pair<std::size_t, Term>> terms;
    std::uint32_t slop = 0;
    bool prefix = false;
    bool operator==(const Phrase&) const = default;
  };
  struct Range {
    TermBound lower, upper;
    std::string field;
    Type value_type;
    bool operator==(const Range&) const = default;
  };
  struct Set {
    std::vector<Term> elements;
    Field field;
    Type value_type;
    bool operator==(const Set&) const = default;
  };
  struct All {
    bool operator==(const All&) const = default;
  };
  std::variant<TermLit, Phrase, Range, Set, All> literal;
  bool operator==(const LogicalLiteral&) const = default;
};

enum class Occur { Should, Must, MustNot };

struct ClauseEntry;

struct LogicalAst {
  enum class Kind { Clause, Leaf, Boost };
  Kind kind = Kind::Clause;
  std::vector<ClauseEntry> clauses;     // Clause
  std::optional<LogicalLiteral> leaf;   // Leaf
  std::vector<LogicalAst> inner;        // Boost: the one boosted query
  float boost = 1.0f;

  static LogicalAst clause(std::vector<ClauseEntry> entries);
  static LogicalAst make_leaf(LogicalLiteral literal);
  // Unchanged when |b - 1| < 2^-23 (the 32-bit float epsilon); wrapped otherwise, NaN included.
  static LogicalAst boosted(LogicalAst ast, float b);
  bool operator==(const LogicalAst&) const;
};

struct ClauseEntry {
  Occur occur;
  LogicalAst ast;
  bool operator==(const ClauseEntry&) const = default;
};

struct PhrasePrefixQuery {
  Field field = 0;
  std::vector<std::pair<std::size_t, Term>> phrase_terms;
  std::pair<std::size_t, Term> prefix;
  std::uint32_t max_expansions = 50;

  // At least one pair, all of one field: the highest position is the prefix.
  static PhrasePrefixQuery new_with_offset(std::vector<std::pair<std::size_t, Term>> terms);
  // Positions 0, 1, 2 ... in list order.
  static PhrasePrefixQuery make(std::vector<Term> terms);
};

struct LeafConversion {
  std::optional<LogicalAst> ast;
  std::vector<QueryParserError> errors;
};

// The members of the query parser that the leaf conversion reads; the grammar and the rest of
// the parser build on it.
class QueryParser {
 public:
  QueryParser(Schema schema, std::vector<Field> default_fields, TokenizerManager tokenizer_manager)
      : schema_(std::move(schema)),
        default_fields_(std::move(default_fields)),
        tokenizer_manager_(std::move(tokenizer_manager)) {}

  void set_field_boost(Field field, float boost) { boost_[field] = boost; }
  float field_boost(Field field) const;

  LeafConversion compute_logical_ast_for_leaf(UserInputLeaf leaf) const;
  // One range bound or set element as a term of the field; only the emptiness of json_path
  // matters.
  std::expected<Term, QueryParserError> compute_boundary_term(Field field, std::string_view json_path,
                                                              std::string_view text) const;

  const Schema& schema() const { return schema_; }
  const std::vector<Field>& default_fields() const { return default_fields_; }
  const TokenizerManager& tokenizer_manager() const { return tokenizer_manager_; }

 private:
  struct Triplet {
    Field field;
    std::string json_path;
    std::string text;
  };
  std::expected<std::vector<Triplet>, QueryParserError> compute_path_triplets_for_literal(
      const UserInputLeaf::Literal& literal) const;
  std::expected<std::vector<LogicalLiteral>, QueryParserError> convert_triplet(
      const Triplet& triplet, std::uint32_t slop, bool prefix) const;
  std::expected<TextAnalyzer, QueryParserError> analyzer_for(const FieldEntry& entry) const;
  std::expected<TermBound, QueryParserError> resolve_bound(Field field, std::string_view json_path,
                                                           const UserInputBound& bound) const;
  LeafConversion convert_literal(const UserInputLeaf::Literal& literal) const;
  LeafConversion convert_range(const UserInputLeaf::Range& range) const;
  LeafConversion convert_set(const UserInputLeaf::Set& set) const;

  Schema schema_;
  std::vector<Field> default_fields_;
  TokenizerManager tokenizer_manager_;
  std::unordered_map<Field, float> boost_;
};

}  // namespace quernix
