#pragma once
// The query parser: turns the text a user types into a query over one schema. The grammar reads
// the text, each leaf is resolved against the schema (fields, tokenizers, typed values, boosts)
// into the logical form, and that form becomes query objects. Every problem of the leaves is
// gathered; the first is reported.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quernix/query/logical_ast.h"
#include "quernix/query/query.h"
#include "quernix/query/query_parser_error.h"
#include "quernix/query/user_input_ast.h"
#include "quernix/schema/schema.h"
#include "quernix/schema/term.h"
#include "quernix/tokenizer/tokenizer.h"

namespace quernix {

// How terms of a field are matched when the field is set fuzzy: within the distance, optionally
// as prefixes.
struct FuzzySetting {
  bool prefix = false;
  std::uint8_t distance = 1;
  bool transposition_cost_one = true;
};

// The bounds of one query, which keep the cost of a request bounded whatever text it carries:
// the text's length in bytes, and its leaf clauses, a word without field name counting once for
// every default field it is searched in.
inline constexpr std::size_t kMaxQueryBytes = 64 * 1024;
inline constexpr std::size_t kMaxQueryLeaves = 1024;
// The SyntaxError of a text longer than kMaxQueryBytes; none for a text within it. Callers that
// split a text before parsing its parts check the whole text with it.
std::optional<QueryParserError> check_query_length(std::string_view text);

struct LeafConversion {
  std::optional<LogicalAst> ast;
  std::vector<QueryParserError> errors;
};

// Built over a schema, the default fields (searched by words that name no field) and the
// tokenizers; then configured (boosts, conjunction, fuzzy fields) and used for any number of
// parse_query calls, which only read it. For example:
//
//   QueryParser parser(schema, {title, tags, secret_labels, content}, tokenizers);
//   parser.set_field_boost(title, 3.0f);  // ... tags 2, secret_labels 2
//   parser.set_conjunction_by_default();
//   auto query = parser.parse_query(user_text);  // std::unique_ptr<Query> or the error
class QueryParser {
 public:
  QueryParser(Schema schema, std::vector<Field> default_fields, TokenizerManager tokenizer_manager)
      : schema_(std::move(schema)),
        default_fields_(std::move(default_fields)),
        tokenizer_manager_(std::move(tokenizer_manager)) {}

  void set_field_boost(Field field, float boost) { boost_[field] = boost; }
  float field_boost(Field field) const;
  // Words without a marker must occur (Must) instead of may (Should).
  void set_conjunction_by_default(bool on = true) { conjunction_by_default_ = on; }
  void set_field_fuzzy(Field field, FuzzySetting setting) { fuzzy_[field] = setting; }

  // The query of a user's text. SyntaxError (with the whole text) when the grammar refuses it,
  // or (saying which bound) when the text or its leaf clauses pass the bounds above; otherwise
  // the first error of the leaves, then OnlyExcludingTerms for a query that only excludes. An
  // empty text gives the empty query.
  std::expected<std::unique_ptr<Query>, QueryParserError> parse_query(std::string_view text) const;
  // The logical form of a parsed tree; the errors of every leaf are appended in order.
  LogicalAst compute_logical_ast(const UserInputAst& ast,
                                 std::vector<QueryParserError>& errors) const;
  // The query objects of a logical tree, clauses that hold nothing left out (a clause left with
  // no member goes too); leaves and boosts stay, the empty query when nothing is left.
  std::unique_ptr<Query> convert_to_query(const LogicalAst& ast) const;

  LeafConversion compute_logical_ast_for_leaf(UserInputLeaf leaf) const;
  // One range bound or set element as a term of the field; only the emptiness of json_path
  // matters.
  std::expected<Term, QueryParserError> compute_boundary_term(Field field,
                                                              std::string_view json_path,
                                                              std::string_view text) const;

  const Schema& schema() const { return schema_; }
  const std::vector<Field>& default_fields() const { return default_fields_; }
  const TokenizerManager& tokenizer_manager() const { return tokenizer_manager_; }

 private:
  // A field and the literal's path and text within it (views into the literal).
  struct Triplet {
    Field field;
    std::string_view json_path;
    std::string_view text;
  };
  // What one parse reuses from leaf to leaf: an analyser per tokenizer name, and the tokens of
  // the last text analysed, so that a word searched in several fields of one analyser is cut once.
  struct LeafScratch {
    std::vector<std::pair<std::string, TextAnalyzer>> analyzers;
    std::string tokenizer, text;  // what `tokens` are the tokens of
    bool analysed = false;
    std::vector<std::pair<std::size_t, std::string>> tokens;  // (position, text)
    std::vector<LogicalLiteral> literals;                     // of the triplet being converted
  };
  LogicalAst compute_logical_ast(const UserInputAst& ast, std::vector<QueryParserError>& errors,
                                 LeafScratch& scratch) const;
  LeafConversion compute_logical_ast_for_leaf(UserInputLeaf leaf, LeafScratch& scratch) const;
  std::expected<std::vector<Triplet>, QueryParserError> compute_path_triplets_for_literal(
      const UserInputLiteral& literal) const;
  // Appends the literals of the triplet to out; on an error out is left as it was.
  std::optional<QueryParserError> convert_triplet(const Triplet& triplet, std::uint32_t slop,
                                                  bool prefix, LeafScratch& scratch,
                                                  std::vector<LogicalLiteral>& out) const;
  std::expected<TextAnalyzer, QueryParserError> analyzer_for(const FieldEntry& entry) const;
  // The tokens of text by the entry's analyser, or UnknownTokenizer.
  std::expected<const std::vector<std::pair<std::size_t, std::string>>*, QueryParserError>
  tokens_for(const FieldEntry& entry, std::string_view text, LeafScratch& scratch) const;
  std::expected<TermBound, QueryParserError> resolve_bound(Field field, std::string_view json_path,
                                                           const UserInputBound& bound) const;
  LeafConversion convert_literal(const UserInputLiteral& literal, LeafScratch& scratch) const;
  LeafConversion convert_range(const UserInputLeaf::Range& range) const;
  LeafConversion convert_set(const UserInputLeaf::Set& set) const;
  // The leaf clauses of the tree, each default field of a word without field name counted;
  // the count stops once it passes `stop_above`.
  std::size_t count_leaves(const UserInputAst& ast, std::size_t stop_above) const;
  // convert_to_query on a tree whose terms it takes; the tree is left without them.
  std::unique_ptr<Query> convert_taking(LogicalAst& ast) const;
  // The same, or none where leaving out the empty clauses leaves nothing.
  std::unique_ptr<Query> convert_kept(LogicalAst& ast) const;

  Schema schema_;
  std::vector<Field> default_fields_;
  TokenizerManager tokenizer_manager_;
  std::unordered_map<Field, float> boost_;
  std::unordered_map<Field, FuzzySetting> fuzzy_;
  bool conjunction_by_default_ = false;
};

// True when every member of the tree only excludes (an empty clause included); boosts are looked
// through, a leaf never excludes.
bool only_excluding(const LogicalAst& ast);

}  // namespace quernix
