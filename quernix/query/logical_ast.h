#pragma once
// The query parser's middle form: a user query after its fields are resolved, its values
// tokenized or typed into terms and its default occur and boosts applied, before it becomes
// query objects.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quernix/query/occur.h"
#include "quernix/schema/schema.h"
#include "quernix/schema/term.h"

namespace quernix {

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
    std::vector<std::pair<std::size_t, Term>> terms;  // (position, term), all of one field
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

struct ClauseEntry;

struct LogicalAst {
  enum class Kind { Clause, Leaf, Boost };
  Kind kind = Kind::Clause;
  std::vector<ClauseEntry> clauses;    // Clause: empty stands for nothing to search
  std::optional<LogicalLiteral> leaf;  // Leaf
  std::vector<LogicalAst> inner;       // Boost: the one boosted query
  float boost = 1.0f;

  static LogicalAst clause(std::vector<ClauseEntry> entries);
  static LogicalAst make_leaf(LogicalLiteral literal);
  // Unchanged when |b - 1| < 2^-23 (the 32-bit float epsilon); wrapped otherwise, NaN included.
  static LogicalAst boosted(LogicalAst ast, float b);
  bool is_empty_clause() const { return kind == Kind::Clause && clauses.empty(); }
  bool operator==(const LogicalAst&) const;
};

struct ClauseEntry {
  Occur occur;
  LogicalAst ast;
  bool operator==(const ClauseEntry&) const = default;
};

}  // namespace quernix
