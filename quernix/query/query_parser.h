#pragma once
// The query parser: turns the text a user types into a query over one schema. The grammar reads
// the text, each leaf is resolved against the schema (fields, tokenizers, typed values, boosts)
// into the logical form, and that form becomes query objects. Every problem of the leaves is
// gathered; the first is reported.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quernix/query/logical_ast.h"
#include "quernix/query/query_parser_error.h"
#include "quernix/query/user_input_ast.h"
#include "quernix/schema/schema.h"
#include "quernix/schema/term.h"
#include "quernix/tokenizer/tokenizer.h"

namespace quernix {

struct LeafConversion {
  std::optional<LogicalAst> ast;
  std::vector<QueryParserError> errors;
};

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
  std::expected<Term, QueryParserError> compute_boundary_term(Field field,
                                                              std::string_view json_path,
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
      const UserInputLiteral& literal) const;
  std::expected<std::vector<LogicalLiteral>, QueryParserError> convert_triplet(
      const Triplet& triplet, std::uint32_t slop, bool prefix) const;
  std::expected<TextAnalyzer, QueryParserError> analyzer_for(const FieldEntry& entry) const;
  std::expected<TermBound, QueryParserError> resolve_bound(Field field, std::string_view json_path,
                                                           const UserInputBound& bound) const;
  LeafConversion convert_literal(const UserInputLiteral& literal) const;
  LeafConversion convert_range(const UserInputLeaf::Range& range) const;
  LeafConversion convert_set(const UserInputLeaf::Set& set) const;

  Schema schema_;
  std::vector<Field> default_fields_;
  TokenizerManager tokenizer_manager_;
  std::unordered_map<Field, float> boost_;
};

}  // namespace quernix
