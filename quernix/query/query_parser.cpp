/*
 * Carries a query text through its stages: length check, grammar, leaf count, logical form, the
 * check for queries that only exclude, and conversion into query objects. The stages that bound
 * the work come before the ones that analyse leaves. Errors of leaves are collected in one vector
 * passed down the recursion, and analysis state is shared through a scratch object that lives for
 * one tree. Conversion moves the terms out of the logical tree, so it has to be the last reader of
 * that tree.
 */
#include "quernix/query/query_parser.h"

#include "quernix/query/all_query.h"
#include "quernix/query/boolean_query.h"
#include "quernix/query/boost_query.h"
#include "quernix/query/fuzzy_term_query.h"
#include "quernix/query/phrase_prefix_query.h"
#include "quernix/query/phrase_query.h"
#include "quernix/query/query_grammar.h"
#include "quernix/query/range_query.h"
#include "quernix/query/term_query.h"
#include "quernix/query/term_set_query.h"

namespace quernix {
namespace {

// Keeps the value bytes of the bound's term and whether the end is included. An unbounded end
// drops the bytes, so its term carries no meaning.
ByteBound byte_bound(const TermBound& b) {
  const auto value = b.term.value_bytes();
  switch (b.kind) {
    case TermBound::Kind::Included:
      return ByteBound::included({value.begin(), value.end()});
    case TermBound::Kind::Excluded:
      return ByteBound::excluded({value.begin(), value.end()});
    case TermBound::Kind::Unbounded:
      break;
  }
  return ByteBound::unbounded();
}

}  // namespace

// A member excludes when it is marked MustNot, in which case its inside is not looked at, or when
// its own tree only excludes. So (-a -b) is true and (-a b) is false, because the leaf b returns
// false. A clause without members falls through the loop to true, which is why parse_query tests
// for the empty clause first.
bool only_excluding(const LogicalAst& ast) {
  switch (ast.kind) {
    case LogicalAst::Kind::Boost:
      return only_excluding(ast.inner.front());
    case LogicalAst::Kind::Leaf:
      return false;
    case LogicalAst::Kind::Clause:
      break;
  }
  for (const ClauseEntry& e : ast.clauses) {
    if (e.occur != Occur::MustNot && !only_excluding(e.ast)) return false;
  }
  return true;
}

// Starts a fresh scratch for the whole tree: leaves of one query share analysers and tokens, and
// separate calls share nothing through it.
LogicalAst QueryParser::compute_logical_ast(const UserInputAst& ast,
                                            std::vector<QueryParserError>& errors) const {
  LeafScratch scratch;
  return compute_logical_ast(ast, errors, scratch);
}

LogicalAst QueryParser::compute_logical_ast(const UserInputAst& ast,
                                            std::vector<QueryParserError>& errors,
                                            LeafScratch& scratch) const {
  switch (ast.kind) {
    case UserInputAst::Kind::Leaf: {
      LeafConversion c = compute_logical_ast_for_leaf(*ast.leaf, scratch);
      for (QueryParserError& e : c.errors) errors.push_back(std::move(e));
      // A leaf that yields nothing becomes an empty clause, so the walk goes on and gathers the
      // errors of later leaves. convert_kept drops such clauses again.
      if (!c.ast) return LogicalAst::clause({});
      return std::move(*c.ast);
    }
    case UserInputAst::Kind::Boost:
      return LogicalAst::boosted(compute_logical_ast(ast.inner.front(), errors, scratch),
                                 static_cast<float>(ast.boost));
    case UserInputAst::Kind::Clause:
      break;
  }
  // Applies just to members the grammar left unmarked: "a b" gives two Should members, or two Must
  // members with conjunction on, while "a -b" keeps its MustNot either way.
  const Occur default_occur = conjunction_by_default_ ? Occur::Must : Occur::Should;
  std::vector<ClauseEntry> members;
  members.reserve(ast.clause.size());
  for (const UserInputClauseMember& m : ast.clause) {
    members.push_back({m.occur.value_or(default_occur), compute_logical_ast(m.ast, errors, scratch)});
  }
  return LogicalAst::clause(std::move(members));
}

// Works on a copy because the conversion moves terms out and the caller's tree is const.
// parse_query owns its tree and calls convert_taking directly, which saves the copy.
std::unique_ptr<Query> QueryParser::convert_to_query(const LogicalAst& ast) const {
  LogicalAst taken = ast;
  return convert_taking(taken);
}

// Turns the null of convert_kept into an EmptyQuery, so the root and the inside of a boost get a
// real object.
std::unique_ptr<Query> QueryParser::convert_taking(LogicalAst& ast) const {
  std::unique_ptr<Query> query = convert_kept(ast);
  if (!query) return std::make_unique<EmptyQuery>();
  return query;
}

// Pruning and conversion in one walk: a clause is dropped once none of its members is kept. A
// boost is kept whatever it holds; its inside converts on its own. The leaves' terms move into
// the queries.
std::unique_ptr<Query> QueryParser::convert_kept(LogicalAst& a) const {
  switch (a.kind) {
    case LogicalAst::Kind::Clause: {
      std::vector<BooleanQuery::Clause> clauses;
      clauses.reserve(a.clauses.size());
      for (ClauseEntry& e : a.clauses) {
        // Null means nothing was kept below this member. It is skipped here, and if all members
        // go, the clause returns null itself, so emptiness travels upwards level by level.
        if (auto query = convert_kept(e.ast)) clauses.emplace_back(e.occur, std::move(query));
      }
      if (clauses.empty()) return nullptr;
      return std::make_unique<BooleanQuery>(std::move(clauses));
    }
    case LogicalAst::Kind::Boost:
      return std::make_unique<BoostQuery>(convert_taking(a.inner.front()), a.boost);
    case LogicalAst::Kind::Leaf:
      break;
  }
  // The literal is visited by non-const reference, since the std::move calls below must really
  // take its terms.
  return std::visit(
      [&](auto& lit) -> std::unique_ptr<Query> {
        using L = std::decay_t<decltype(lit)>;
        if constexpr (std::is_same_v<L, LogicalLiteral::TermLit>) {
          // The field is looked up before the term is moved from. The fuzzy setting affects single
          // terms; phrases, ranges and sets below do not consult it.
          if (auto it = fuzzy_.find(lit.term.field()); it != fuzzy_.end()) {
            return std::make_unique<FuzzyTermQuery>(std::move(lit.term), it->second.distance,
                                                    it->second.transposition_cost_one,
                                                    it->second.prefix);
          }
          return std::make_unique<TermQuery>(std::move(lit.term), RecordOption::Freq);
        } else if constexpr (std::is_same_v<L, LogicalLiteral::Phrase>) {
          if (lit.prefix) {
            return std::make_unique<PhrasePrefixQuery>(
                PhrasePrefixQuery::new_with_offset(std::move(lit.terms)));
          }
          return std::make_unique<PhraseQuery>(
              PhraseQuery::from_positioned_terms(std::move(lit.terms), lit.slop));
        } else if constexpr (std::is_same_v<L, LogicalLiteral::Range>) {
          return std::make_unique<RangeQuery>(lit.field, lit.value_type, byte_bound(lit.lower),
                                              byte_bound(lit.upper));
        } else if constexpr (std::is_same_v<L, LogicalLiteral::Set>) {
          return std::make_unique<TermSetQuery>(std::move(lit.elements));
        } else {
          // Takes whatever alternative the branches above did not name, so a new kind of literal
          // needs its own branch or it would match everything.
          return std::make_unique<AllQuery>();
        }
      },
      a.leaf->literal);
}

// The limit is inclusive: 65536 bytes pass and 65537 are refused.
std::optional<QueryParserError> check_query_length(std::string_view text) {
  if (text.size() <= kMaxQueryBytes) return std::nullopt;
  return QueryParserError::make(QueryParserError::Kind::SyntaxError,
                                "the query is " + std::to_string(text.size()) +
                                    " bytes long, more than " + std::to_string(kMaxQueryBytes));
}

// Estimates the leaves from the syntax tree and the schema alone, before any text is tokenized.
// With four default fields, "a title:b" counts 4 + 1 = 5 if the schema has title.
std::size_t QueryParser::count_leaves(const UserInputAst& ast, std::size_t stop_above) const {
  switch (ast.kind) {
    case UserInputAst::Kind::Boost:
      return count_leaves(ast.inner.front(), stop_above);
    case UserInputAst::Kind::Leaf: {
      const auto* literal = std::get_if<UserInputLiteral>(&ast.leaf->leaf);
      if (!literal) return 1;
      // At least one, so that words still count when there are no default fields.
      if (!literal->field_name) return std::max<std::size_t>(1, default_fields_.size());
      if (schema_.find_field(*literal->field_name)) return 1;
      // A name the schema lacks is a path in each JSON default field.
      std::size_t json_fields = 0;
      for (Field f : default_fields_) {
        json_fields += schema_.field_entry(f).field_type.kind() == FieldTypeKind::JsonObject;
      }
      return std::max<std::size_t>(1, json_fields);
    }
    case UserInputAst::Kind::Clause:
      break;
  }
  std::size_t n = 0;
  for (const UserInputClauseMember& m : ast.clause) {
    // Hands down what is left of the allowance: with 1000 of 1024 counted, the member may stop
    // once it passes 24. The min keeps the unsigned subtraction from wrapping.
    n += count_leaves(m.ast, stop_above - std::min(n, stop_above));
    // Past the limit the result is no longer the full total, just proof that the limit was passed,
    // so the error message names the limit and not the count.
    if (n > stop_above) break;
  }
  return n;
}

std::expected<std::unique_ptr<Query>, QueryParserError> QueryParser::parse_query(
    std::string_view text) const {
  if (auto too_long = check_query_length(text)) return std::unexpected(std::move(*too_long));
  std::optional<UserInputAst> tree = parse_user_query(text);
  if (!tree) return std::unexpected(QueryParserError::make(QueryParserError::Kind::SyntaxError, std::string(text)));
  // Done before the leaves are resolved, because each counted leaf may mean analysing a word for
  // one more field.
  if (count_leaves(*tree, kMaxQueryLeaves) > kMaxQueryLeaves) {
    return std::unexpected(QueryParserError::make(
        QueryParserError::Kind::SyntaxError,
        "the query has more than " + std::to_string(kMaxQueryLeaves) + " leaf clauses"));
  }
  std::vector<QueryParserError> errors;
  LogicalAst logical = compute_logical_ast(*tree, errors);
  // "-a" alone is refused here, while an empty text, whose tree is an empty clause, passes on and
  // converts to the EmptyQuery.
  if (!logical.is_empty_clause() && only_excluding(logical)) {
    errors.push_back(QueryParserError::make(QueryParserError::Kind::OnlyExcludingTerms));
  }
  // Leaf errors were appended first, so OnlyExcludingTerms is reported just when no leaf failed.
  if (!errors.empty()) return std::unexpected(std::move(errors.front()));
  return convert_taking(logical);
}

}  // namespace quernix
