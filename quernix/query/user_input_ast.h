#pragma once
// The syntax tree of a user query, as the query grammar reads it: field names and values stay
// the text the user typed, nothing is resolved against a schema and no tokenizer has run. The
// query parser interprets it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quernix/query/occur.h"

namespace quernix {

// How the text of a literal was written: in single quotes, in double quotes or bare.
enum class Delimiter { SingleQuotes, DoubleQuotes, None };

struct UserInputBound {
  enum class Kind { Inclusive, Exclusive, Unbounded };
  Kind kind = Kind::Unbounded;
  std::string text;  // "*" for Unbounded
  static UserInputBound inclusive(std::string t) { return {Kind::Inclusive, std::move(t)}; }
  static UserInputBound exclusive(std::string t) { return {Kind::Exclusive, std::move(t)}; }
  static UserInputBound unbounded() { return {Kind::Unbounded, "*"}; }
  bool operator==(const UserInputBound&) const = default;
};

struct UserInputLiteral {
  std::optional<std::string> field_name;  // may go on with a JSON path
  std::string phrase;                     // unprocessed, escapes removed
  Delimiter delimiter = Delimiter::None;
  std::uint32_t slop = 0;
  bool prefix = false;
  bool operator==(const UserInputLiteral&) const = default;
};

struct UserInputLeaf {
  using Literal = UserInputLiteral;
  struct All {
    bool operator==(const All&) const = default;
  };
  struct Range {
    std::optional<std::string> field;
    UserInputBound lower, upper;
    bool operator==(const Range&) const = default;
  };
  struct Set {
    std::optional<std::string> field;
    std::vector<std::string> elements;  // in order, duplicates kept
    bool operator==(const Set&) const = default;
  };
  struct Exists {
    std::string field;
    bool operator==(const Exists&) const = default;
  };
  std::variant<Literal, All, Range, Set, Exists> leaf;

  // The leaf with the field name written in front of it: literals, ranges and sets take it
  // (replacing theirs), All ignores it, Exists takes the name when one is given.
  UserInputLeaf set_field(std::optional<std::string> field) &&;
  bool operator==(const UserInputLeaf&) const = default;
};

struct UserInputClauseMember;

struct UserInputAst {
  enum class Kind { Clause, Leaf, Boost };
  Kind kind = Kind::Clause;
  std::vector<UserInputClauseMember> clause;  // Clause: empty stands for the empty query
  std::optional<UserInputLeaf> leaf;          // Leaf
  std::vector<UserInputAst> inner;            // Boost: the one boosted node
  double boost = 1.0;                         // Boost

  static UserInputAst make_clause(std::vector<UserInputClauseMember> members);
  static UserInputAst make_leaf(UserInputLeaf leaf);
  static UserInputAst make_boost(UserInputAst node, double factor);
  bool operator==(const UserInputAst& o) const;

  // A compact form for diagnostics and tests: a clause is its members in parentheses, each
  // prefixed by "+" (Must), "-" (MustNot), "?" (Should) or nothing (no marker); a literal is
  // [field:]text with the text in the quotes it was written in, then ~slop or *; "*" is All;
  // ranges read field:[lo TO hi} with "(*" / "*)" for unbounded ends; sets field:IN['a' 'b'];
  // exists field:EXISTS; a boost node^factor.
  std::string debug() const;
};

struct UserInputClauseMember {
  std::optional<Occur> occur;  // none: the user gave no marker
  UserInputAst ast;
  bool operator==(const UserInputClauseMember&) const = default;
};

}  // namespace quernix
