/*
 * Builds the nodes of a parsed query tree and compares trees by value; the boost joins the
 * comparison for Boost nodes only.
 */
#include "quernix/query/logical_ast.h"

#include <cfloat>
#include <cmath>

namespace quernix {

LogicalAst LogicalAst::clause(std::vector<ClauseEntry> entries) {
  LogicalAst a;
  a.kind = Kind::Clause;
  a.clauses = std::move(entries);
  return a;
}

LogicalAst LogicalAst::make_leaf(LogicalLiteral literal) {
  LogicalAst a;
  a.kind = Kind::Leaf;
  a.leaf = std::move(literal);
  return a;
}

LogicalAst LogicalAst::boosted(LogicalAst ast, float b) {
  if (std::fabs(b - 1.0f) < FLT_EPSILON) return ast;
  LogicalAst a;
  a.kind = Kind::Boost;
  a.boost = b;
  a.inner.push_back(std::move(ast));
  return a;
}

bool LogicalAst::operator==(const LogicalAst& o) const {
  // A NaN boost, which boosted wraps as well, makes a Boost node unequal even to its own copy.
  return kind == o.kind && clauses == o.clauses && leaf == o.leaf && inner == o.inner &&
         (kind != Kind::Boost || boost == o.boost);
}

}  // namespace quernix
