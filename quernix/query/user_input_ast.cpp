#include "quernix/query/user_input_ast.h"

#include <array>
#include <charconv>

namespace quernix {
namespace {

std::string field_prefix(const std::optional<std::string>& field) {
  return field ? *field + ":" : std::string();
}

std::string literal_debug(const UserInputLiteral& l) {
  std::string out = field_prefix(l.field_name);
  switch (l.delimiter) {
    case Delimiter::SingleQuotes:
      out += "'" + l.phrase + "'";
      break;
    case Delimiter::DoubleQuotes:
      out += "\"" + l.phrase + "\"";
      break;
    case Delimiter::None:
      out += l.phrase;
      break;
  }
  if (l.prefix) out += "*";
  // g++ 12 -Wrestrict: a false report (memcpy overlap, char_traits.h) for literal + string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  if (l.slop != 0) out += "~" + std::to_string(l.slop);
#pragma GCC diagnostic pop
  return out;
}

std::string leaf_debug(const UserInputLeaf& leaf) {
  if (auto* l = std::get_if<UserInputLiteral>(&leaf.leaf)) return literal_debug(*l);
  if (std::holds_alternative<UserInputLeaf::All>(leaf.leaf)) return "*";
  if (auto* r = std::get_if<UserInputLeaf::Range>(&leaf.leaf)) {
    auto end = [](const UserInputBound& b, bool lower) {
      switch (b.kind) {
        case UserInputBound::Kind::Inclusive:
          return lower ? "[" + b.text : b.text + "]";
        case UserInputBound::Kind::Exclusive:
          return lower ? "{" + b.text : b.text + "}";
        case UserInputBound::Kind::Unbounded:
          break;
      }
      return std::string(lower ? "(*" : "*)");
    };
    return field_prefix(r->field) + end(r->lower, true) + " TO " + end(r->upper, false);
  }
  if (auto* s = std::get_if<UserInputLeaf::Set>(&leaf.leaf)) {
    std::string out = field_prefix(s->field) + "IN[";
    for (std::size_t i = 0; i < s->elements.size(); ++i)
      out += (i ? " '" : "'") + s->elements[i] + "'";
    return out + "]";
  }
  return std::get<UserInputLeaf::Exists>(leaf.leaf).field + ":EXISTS";
}

}  // namespace

UserInputLeaf UserInputLeaf::set_field(std::optional<std::string> field) && {
  std::visit(
      [&](auto& l) {
        using L = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<L, UserInputLiteral>) {
          l.field_name = std::move(field);
        } else if constexpr (std::is_same_v<L, Range> || std::is_same_v<L, Set>) {
          l.field = std::move(field);
        } else if constexpr (std::is_same_v<L, Exists>) {
          if (field) l.field = std::move(*field);
        }
      },
      leaf);
  return std::move(*this);
}

UserInputAst UserInputAst::make_clause(std::vector<UserInputClauseMember> members) {
  UserInputAst a;
  a.kind = Kind::Clause;
  a.clause = std::move(members);
  return a;
}

UserInputAst UserInputAst::make_leaf(UserInputLeaf leaf) {
  UserInputAst a;
  a.kind = Kind::Leaf;
  a.leaf = std::move(leaf);
  return a;
}

UserInputAst UserInputAst::make_boost(UserInputAst node, double factor) {
  UserInputAst a;
  a.kind = Kind::Boost;
  a.boost = factor;
  a.inner.push_back(std::move(node));
  return a;
}

bool UserInputAst::operator==(const UserInputAst& o) const {
  return kind == o.kind && clause == o.clause && leaf == o.leaf && inner == o.inner &&
         (kind != Kind::Boost || boost == o.boost);
}

std::string UserInputAst::debug() const {
  switch (kind) {
    case Kind::Leaf:
      return leaf_debug(*leaf);
    case Kind::Boost: {
      std::array<char, 32> buf;
      auto r = std::to_chars(buf.data(), buf.data() + buf.size(), boost);
      return inner.at(0).debug() + "^" + std::string(buf.data(), r.ptr);
    }
    case Kind::Clause:
      break;
  }
  std::string out = "(";
  for (std::size_t i = 0; i < clause.size(); ++i) {
    if (i) out += " ";
    if (clause[i].occur) {
      switch (*clause[i].occur) {
        case Occur::Should:
          out += "?";
          break;
        case Occur::Must:
          out += "+";
          break;
        case Occur::MustNot:
          out += "-";
          break;
      }
    }
    out += clause[i].ast.debug();
  }
  return out + ")";
}

}  // namespace quernix
