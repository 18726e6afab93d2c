/*
 * Turns the text of a user query into a syntax tree, or into nothing when the text is not valid
 * UTF-8, nests too deeply or cannot be read to its end. Expressions collect signed items, and each
 * item wraps an atom: a parenthesised expression, a negation, a literal or a field with a group of
 * terms. The flat list of items is then grouped so that AND binds tighter than OR. The rules hand
 * positions to each other and share only the text, the nesting state and a table of where field
 * names end.
 */
#include "quernix/query/query_grammar.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "quernix/common/utf8.h"

namespace quernix {
namespace {

enum class BooleanOperator { And, Or };

// These four are ASCII, so they can be tested byte by byte. A wider space such as U+00A0 ends a
// word but is not skipped as a separator.
bool is_separator(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Of the blanks only the space is listed, so a tab or newline counts as a name character. "-" is
// also missing: it is refused only at the start of a name.
bool is_field_special(char32_t c) {
  switch (c) {
    case '+':
    case '^':
    case '`':
    case ':':
    case '{':
    case '}':
    case '"':
    case '[':
    case ']':
    case '(':
    case ')':
    case '!':
    case '\\':
    case '*':
    case ' ':
      return true;
    default:
      return false;
  }
}

// "*", "~", "+" and "-" do not end a word, so "a-b" and "a*" are each read as one word.
bool is_word_stop(char32_t c) {
  switch (c) {
    case '"':
    case '(':
    case ')':
    case ':':
    case '[':
    case ']':
    case '^':
    case '{':
    case '}':
      return true;
    default:
      return is_white_space(c);
  }
}

// "-" and the backquote are barred only as the first character.
bool is_word_first_stop(char32_t c) { return c == '-' || c == '`' || is_word_stop(c); }

// Unlike in words, ":" and "^" are allowed, so a bound such as 12:30 is read whole.
bool is_bound_stop(char32_t c) {
  switch (c) {
    case '"':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return is_white_space(c);
  }
}

bool is_bound_first_stop(char32_t c) { return c == '`' || is_bound_stop(c); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// op is the operator written before the item, and is unset where two items merely follow each
// other.
struct Item {
  std::optional<BooleanOperator> op;
  std::optional<Occur> marker;
  UserInputAst node;
};

struct PlainTerm {
  Delimiter delimiter;
  std::string text;
};

// Wraps the exclusion in a clause of its own, so it can stand as a node where the member's own
// occur is needed for something else.
UserInputAst must_not(UserInputAst node) {
  std::vector<UserInputClauseMember> members;
  members.push_back({Occur::MustNot, std::move(node)});
  return UserInputAst::make_clause(std::move(members));
}

// The groups are kept one after the other in one list of members, each starting where `starts`
// says: a query of many words makes two lists, not one per word.
UserInputAst group_by_precedence(std::vector<Item> items) {
  std::vector<UserInputClauseMember> members;
  std::vector<std::size_t> starts;
  members.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    std::optional<BooleanOperator> next;
    // An item's occur also depends on the operator after it, which is stored on the following
    // item.
    if (i + 1 < items.size()) next = items[i + 1].op;
    if (item.op == BooleanOperator::And) {
      if (starts.empty()) starts.push_back(0);
      // A written marker wins over the operator: "a AND -b" requires a and excludes b.
      members.push_back({item.marker.value_or(Occur::Must), std::move(item.node)});
      continue;
    }
    starts.push_back(members.size());
    if (item.op == BooleanOperator::Or) {
      // In "a OR -b" the exclusion is an alternative of its own. As a bare MustNot member it would
      // remove b from the results of a as well. If AND follows, the item gets its own group and
      // can keep its marker.
      if (item.marker == Occur::MustNot && next != BooleanOperator::And) {
        members.push_back({Occur::Should, must_not(std::move(item.node))});
      } else {
        Occur fallback = next == BooleanOperator::And ? Occur::Must : Occur::Should;
        members.push_back({item.marker.value_or(fallback), std::move(item.node)});
      }
    } else if (!next) {
      // With no operator on either side the occur stays unset unless marked, which leaves the
      // default open to whoever reads the tree.
      members.push_back({item.marker, std::move(item.node)});
    } else if (item.marker == Occur::MustNot && next == BooleanOperator::Or) {
      members.push_back({Occur::Should, must_not(std::move(item.node))});
    } else {
      Occur fallback = next == BooleanOperator::And ? Occur::Must : Occur::Should;
      members.push_back({item.marker.value_or(fallback), std::move(item.node)});
    }
  }
  // A single group needs no outer clause: "a AND b" gives the clause with both required members
  // directly.
  if (starts.size() == 1) {
    if (members.size() == 1 && members.front().occur != Occur::MustNot)
      return std::move(members.front().ast);
    return UserInputAst::make_clause(std::move(members));
  }
  std::vector<UserInputClauseMember> grouped;
  grouped.reserve(starts.size());
  for (std::size_t g = 0; g < starts.size(); ++g) {
    const std::size_t begin = starts[g];
    // A group ends where the next begins, the last one at the end of the list. "a AND b OR c" has
    // starts 0 and 2 over three members, so the groups are 0 to 2 and 2 to 3.
    const std::size_t end = g + 1 < starts.size() ? starts[g + 1] : members.size();
    if (end - begin == 1) {
      grouped.push_back(std::move(members[begin]));
    } else {
      grouped.push_back(
          {Occur::Should, UserInputAst::make_clause(std::vector<UserInputClauseMember>(
                              std::make_move_iterator(members.begin() + static_cast<long>(begin)),
                              std::make_move_iterator(members.begin() + static_cast<long>(end))))});
    }
  }
  return UserInputAst::make_clause(std::move(grouped));
}

// Lifts the content of unmarked one-member clauses into the top clause. In "a NOT b" the negation
// arrives as a clause of its own and here becomes a MustNot member beside a. Deeper levels are
// left as they are.
UserInputAst flatten_top_clauses(UserInputAst ast) {
  if (ast.kind != UserInputAst::Kind::Clause) return ast;
  for (auto& member : ast.clause) {
    if (member.occur || member.ast.kind != UserInputAst::Kind::Clause ||
        member.ast.clause.size() != 1)
      continue;
    // The inner member lives inside the member being assigned to, so it is moved out first;
    // otherwise the assignment could destroy its own source.
    UserInputClauseMember inner = std::move(member.ast.clause.front());
    member = std::move(inner);
  }
  return ast;
}

// A recursive-descent reader with ordered alternatives. Each rule takes the position to start
// at and, on success, moves it past what it read; on failure the position is left alone, so the
// next alternative starts again there.
class Grammar {
 public:
  explicit Grammar(std::string_view text) : t_(text) {}

  std::optional<UserInputAst> parse() {
    std::size_t p = skip_sep(0);
    // Empty text or nothing but separators is a valid query with an empty clause, not a failure.
    if (p == t_.size()) return UserInputAst::make_clause({});
    auto node = expression(p);
    // A rule simply stops at text it cannot read, such as a stray ")", so the leftover has to be
    // caught here.
    if (!node || too_deep_ || p != t_.size()) return std::nullopt;
    return flatten_top_clauses(std::move(*node));
  }

 private:
  // The code point at p and its length in bytes; the text is valid UTF-8.
  char32_t at(std::size_t p, std::size_t* len = nullptr) const {
    // The lead byte gives the length, and each following byte adds six bits. For the bytes C3 A9
    // that is 3 shifted by 6, plus 0x29, which makes U+00E9. p must be at the start of a character
    // and inside the text.
    auto b = static_cast<unsigned char>(t_[p]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t i = 1; i < n; ++i)
      c = (c << 6) | (static_cast<unsigned char>(t_[p + i]) & 0x3F);
    if (len) *len = n;
    return c;
  }
  // False at the end of the text, so callers can test a character without checking the bounds
  // first.
  bool is(std::size_t p, char c) const { return p < t_.size() && t_[p] == c; }
  bool starts_with(std::size_t p, std::string_view s) const {
    // substr throws for a start beyond the end, hence the clamp.
    return t_.substr(std::min(p, t_.size())).starts_with(s);
  }
  std::size_t skip_sep(std::size_t p) const {
    while (p < t_.size() && is_separator(static_cast<unsigned char>(t_[p]))) ++p;
    return p;
  }
  std::size_t digits(std::size_t p) const {
    while (p < t_.size() && is_digit(t_[p])) ++p;
    return p;
  }

  // 2. Expression: the first item is read once and serves both the sequence and the single
  // item alternative, so nested parentheses are not read again at every level.
  std::optional<UserInputAst> expression(std::size_t& pos) {
    std::size_t p = skip_sep(pos);
    auto first = signed_item(p);
    if (!first) return std::nullopt;
    std::size_t after_first = p;
    std::size_t r = skip_sep(p);
    std::vector<Item> items;
    // A second item is looked for only when a separator follows the first.
    if (r > after_first) {
      while (!too_deep_) {
        std::size_t q = r;
        auto operand = operand_item(q);
        // r still points at the operand that could not be read, so the caller sees the ")" or the
        // unread text there.
        if (!operand) break;
        // The first item moves into the list only once a second has been read. Until then it stays
        // usable for the single-item case below.
        if (items.empty()) {
          items.reserve(4);
          items.push_back(std::move(*first));
        }
        items.push_back(std::move(*operand));
        r = q;
      }
    }
    if (too_deep_) return std::nullopt;
    if (!items.empty()) {
      pos = skip_sep(r);
      return group_by_precedence(std::move(items));
    }
    pos = skip_sep(after_first);
    // A lone item has no clause to carry its marker: "-a" becomes an exclusion clause, while "+a"
    // is simply a.
    if (first->marker == Occur::MustNot) return must_not(std::move(first->node));
    return std::move(first->node);
  }

  std::optional<Item> operand_item(std::size_t& pos) {
    std::size_t p = pos;
    std::optional<BooleanOperator> op;
    // Operators must be in upper case with a space behind them, so "ANDY" is an ordinary word. If
    // no item follows the operator, the rule fails and the operator stays unread.
    if (starts_with(p, "AND ")) {
      op = BooleanOperator::And;
      p += 4;
    } else if (starts_with(p, "OR ")) {
      op = BooleanOperator::Or;
      p += 3;
    }
    p = skip_sep(p);
    auto item = signed_item(p);
    if (!item) return std::nullopt;
    item->op = op;
    pos = skip_sep(p);
    return item;
  }

  // "+" or "-", read whatever follows.
  std::optional<Occur> read_marker(std::size_t& p) const {
    if (!is(p, '+') && !is(p, '-')) return std::nullopt;
    return t_[p++] == '+' ? Occur::Must : Occur::MustNot;
  }

  // 3. Signed item: a marker, an atom, a boost.
  std::optional<Item> signed_item(std::size_t& pos) {
    std::size_t p = pos;
    std::optional<Occur> marker = read_marker(p);
    auto node = atom(p);
    if (!node) return std::nullopt;
    // "^" counts as a boost only with a digit after it, and likewise the point in the factor:
    // "a^2." is read as far as the 2.
    if (is(p, '^') && p + 1 < t_.size() && is_digit(t_[p + 1])) {
      std::size_t end = digits(p + 1);
      if (is(end, '.') && end + 1 < t_.size() && is_digit(t_[end + 1])) end = digits(end + 1);
      double factor = 0.0;
      // Digits and one point only: from_chars cannot fail here; huge values become infinity.
      auto r = std::from_chars(t_.data() + p + 1, t_.data() + end, factor);
      if (r.ec == std::errc::result_out_of_range) factor = HUGE_VAL;
      p = end;
      // A factor of 1, within rounding, adds no node to the tree.
      if (std::fabs(factor - 1.0) > 2.220446049250313e-16)
        node = UserInputAst::make_boost(std::move(*node), factor);
    }
    pos = p;
    // The operator is left unset; operand_item fills it in when there is one.
    return Item{std::nullopt, marker, std::move(*node)};
  }

  // 4. Atom.
  std::optional<UserInputAst> atom(std::size_t& pos) {
    if (too_deep_) return std::nullopt;
    std::size_t p = pos;
    if (is(p, '(')) {
      if (!enter()) return std::nullopt;
      std::size_t q = p + 1;
      auto inner = expression(q);
      // Each successful enter is matched by one decrement, whether or not the inner rule
      // succeeded.
      --depth_;
      if (inner && is(q, ')')) {
        pos = q + 1;
        return inner;
      }
      // Past the depth limit no other alternative may be tried, so the failure goes straight up.
      if (too_deep_) return std::nullopt;
    }
    if (is(p, '*')) {
      pos = p + 1;
      return UserInputAst::make_leaf({UserInputLeaf::All{}});
    }
    // The separator check keeps words such as "NOTE" whole. The negation covers only the next
    // atom: "NOT a b" excludes a but not b.
    if (starts_with(p, "NOT") && p + 3 < t_.size() &&
        is_separator(static_cast<unsigned char>(t_[p + 3]))) {
      if (!enter()) return std::nullopt;
      std::size_t q = skip_sep(p + 3);
      auto inner = atom(q);
      --depth_;
      if (inner) {
        pos = q;
        return must_not(std::move(*inner));
      }
      if (too_deep_) return std::nullopt;
    }
    // Comes before the term group, which reads the field prefix again. In "x:(a b)" no literal
    // form can start at the parenthesis, so this fails and the group gets its turn.
    if (auto leaf = literal(p)) {
      pos = p;
      return UserInputAst::make_leaf(std::move(*leaf));
    }
    return term_group(pos);
  }

  // A refused level is taken back here, so the caller decrements only after success. too_deep_ is
  // not reset, which makes the whole parse fail however the rules unwind, and bounds the recursion
  // on input such as a long run of "(".
  bool enter() {
    if (++depth_ > kMaxQueryNesting) too_deep_ = true;
    if (too_deep_) --depth_;
    return !too_deep_;
  }

  // 5. Literal: once a field prefix is read, only the forms after it are tried.
  std::optional<UserInputLeaf> literal(std::size_t& pos) {
    std::size_t p = pos;
    auto field = field_prefix(p);
    std::optional<UserInputLeaf> leaf;
    // Comparisons come before plain terms because ">" and "<" may begin a word: ">5" would
    // otherwise become a search for that text.
    if (!leaf) leaf = comparison_range(p);
    if (!leaf) leaf = bracket_range(p);
    if (!leaf) leaf = set(p);
    // "*" after a field asks whether the field exists. It must be tried before the term, since a
    // word may begin with "*". Without a field, atom has already taken the "*".
    if (!leaf && field) {
      std::size_t q = skip_sep(p);
      if (is(q, '*')) {
        p = q + 1;
        leaf = UserInputLeaf{UserInputLeaf::Exists{*field}};
      }
    }
    if (!leaf) {
      if (auto literal = term_with_suffix(p)) leaf = UserInputLeaf{std::move(*literal)};
    }
    if (!leaf) return std::nullopt;
    pos = p;
    return std::move(*leaf).set_field(std::move(field));
  }

  std::optional<UserInputLeaf> comparison_range(std::size_t& pos) {
    std::size_t p = skip_sep(pos);
    // The two-character operators come first; otherwise ">=5" would match ">" and leave "=5" as
    // the value.
    std::string_view ops[] = {">=", "<=", ">", "<"};
    std::size_t which = 0;
    while (which < 4 && !starts_with(p, ops[which])) ++which;
    if (which == 4) return std::nullopt;
    p = skip_sep(p + ops[which].size());
    auto value = bound_value(p);
    if (!value) return std::nullopt;
    UserInputLeaf::Range range;
    switch (which) {
      case 0:
        range.lower = UserInputBound::inclusive(std::move(*value));
        break;
      case 1:
        range.upper = UserInputBound::inclusive(std::move(*value));
        break;
      case 2:
        range.lower = UserInputBound::exclusive(std::move(*value));
        break;
      default:
        range.upper = UserInputBound::exclusive(std::move(*value));
        break;
    }
    pos = p;
    return UserInputLeaf{std::move(range)};
  }

  std::optional<UserInputLeaf> bracket_range(std::size_t& pos) {
    std::size_t p = pos;
    if (!is(p, '[') && !is(p, '{')) return std::nullopt;
    // Each end has its own bracket, and the two may differ: "[1 TO 5}" includes 1 and excludes 5.
    bool lower_inclusive = t_[p] == '[';
    p = skip_sep(p + 1);
    auto lower = bound_value(p);
    if (!lower) return std::nullopt;
    std::size_t q = skip_sep(p);
    // Separators are required on both sides of TO, so "[1 TO5]" is not a range.
    if (q == p || !starts_with(q, "TO")) return std::nullopt;
    p = skip_sep(q + 2);
    if (p == q + 2) return std::nullopt;
    auto upper = bound_value(p);
    if (!upper) return std::nullopt;
    p = skip_sep(p);
    if (!is(p, ']') && !is(p, '}')) return std::nullopt;
    bool upper_inclusive = t_[p] == ']';
    auto make = [](std::string v, bool inclusive) {
      // "*" leaves that end open, whichever bracket stands beside it.
      if (v == "*") return UserInputBound::unbounded();
      return inclusive ? UserInputBound::inclusive(std::move(v))
                       : UserInputBound::exclusive(std::move(v));
    };
    pos = p + 1;
    return UserInputLeaf{UserInputLeaf::Range{std::nullopt,
                                              make(std::move(*lower), lower_inclusive),
                                              make(std::move(*upper), upper_inclusive)}};
  }

  std::optional<UserInputLeaf> set(std::size_t& pos) {
    std::size_t p = skip_sep(pos);
    if (!starts_with(p, "IN")) return std::nullopt;
    std::size_t q = skip_sep(p + 2);
    // "IN" needs a separator and then "[" to start a set. Without them the rule fails, and "INDEX"
    // can still be read as a word.
    if (q == p + 2 || !is(q, '[')) return std::nullopt;
    p = skip_sep(q + 1);
    std::vector<std::string> elements;
    if (auto first = plain_term(p)) {
      // Only the text is kept, so quoted and bare elements look the same in the set. "IN []" gives
      // a set without elements.
      elements.push_back(std::move(first->text));
      while (true) {
        std::size_t r = skip_sep(p);
        if (r == p) break;
        auto next = plain_term(r);
        if (!next) break;
        elements.push_back(std::move(next->text));
        p = r;
      }
    }
    if (!is(p, ']')) return std::nullopt;
    pos = p + 1;
    return UserInputLeaf{UserInputLeaf::Set{std::nullopt, std::move(elements)}};
  }

  // 6. Term group: field:( items ).
  std::optional<UserInputAst> term_group(std::size_t& pos) {
    std::size_t p = pos;
    auto field = field_prefix(p);
    // The group form exists only with a field; parentheses without one belong to atom.
    if (!field) return std::nullopt;
    p = skip_sep(p);
    if (!is(p, '(')) return std::nullopt;
    p = skip_sep(p + 1);
    std::vector<UserInputClauseMember> members;
    // Reads one term, with an optional marker, and gives it a copy of the field: "x:(a +b)" holds
    // x:a and a required x:b. Operators and nested groups are not read here, and at moves only on
    // success.
    auto item = [&](std::size_t& at) -> bool {
      std::size_t q = at;
      std::optional<Occur> marker = read_marker(q);
      auto literal = term_with_suffix(q);
      if (!literal) return false;
      members.push_back(
          {marker, UserInputAst::make_leaf(UserInputLeaf{std::move(*literal)}.set_field(*field))});
      at = q;
      return true;
    };
    if (item(p)) {
      while (true) {
        std::size_t r = skip_sep(p);
        if (r == p || !item(r)) break;
        p = r;
      }
    }
    if (!is(p, ')')) return std::nullopt;
    pos = p + 1;
    return UserInputAst::make_clause(std::move(members));
  }

  // 7. Term with suffix: the suffixes only show after quoted text or a number, since words
  // swallow "*" and "~".
  std::optional<UserInputLiteral> term_with_suffix(std::size_t& pos) {
    std::size_t p = pos;
    auto term = plain_term(p);
    if (!term) return std::nullopt;
    UserInputLiteral literal{std::nullopt, std::move(term->text), term->delimiter, 0, false};
    if (is(p, '*')) {
      // For a quoted text such as "big ba" followed by "*", the star sets the prefix flag. In a
      // bare word it is already part of the text.
      literal.prefix = true;
      ++p;
    } else if (is(p, '~') && p + 1 < t_.size() && is_digit(t_[p + 1])) {
      std::size_t end = digits(p + 1);
      std::uint32_t slop = 0;
      auto r = std::from_chars(t_.data() + p + 1, t_.data() + end, slop);
      // A slop too large for 32 bits is not taken, and the "~" stays unread.
      if (r.ec == std::errc()) {
        literal.slop = slop;
        p = end;
      }
    }
    pos = p;
    return literal;
  }

  // 10. Plain term.
  std::optional<PlainTerm> plain_term(std::size_t& pos) {
    // At the start of an item "-" has already been read as a marker, so "-5" there excludes 5.
    // After a field, as in "x:-5", the sign belongs to the number.
    if (auto number = negative_number(pos)) return PlainTerm{Delimiter::None, std::move(*number)};
    // A single quote that is never closed falls through to the word rule, so "'tis" is a word with
    // its apostrophe. An unclosed double quote cannot start a word and fails.
    if (auto text = quoted(pos, '\'')) return PlainTerm{Delimiter::SingleQuotes, std::move(*text)};
    if (auto text = quoted(pos, '"')) return PlainTerm{Delimiter::DoubleQuotes, std::move(*text)};
    std::size_t p = pos;
    if (p >= t_.size()) return std::nullopt;
    std::size_t len;
    if (is_word_first_stop(at(p, &len))) return std::nullopt;
    p += len;
    while (p < t_.size() && !is_word_stop(at(p, &len))) p += len;
    std::string_view word = t_.substr(pos, p - pos);
    // Bare keywords are not terms; putting them in quotes makes them searchable. Only the
    // upper-case forms are reserved.
    if (word == "OR" || word == "AND" || word == "NOT" || word == "IN") return std::nullopt;
    pos = p;
    return PlainTerm{Delimiter::None, std::string(word)};
  }

  std::optional<std::string> negative_number(std::size_t& pos) {
    std::size_t p = pos;
    if (!is(p, '-') || p + 1 >= t_.size() || !is_digit(t_[p + 1])) return std::nullopt;
    p = digits(p + 1);
    // The point is taken only with a digit behind it, so "-3." is read as "-3".
    if (is(p, '.') && p + 1 < t_.size() && is_digit(t_[p + 1])) p = digits(p + 1);
    std::string out(t_.substr(pos, p - pos));
    pos = p;
    return out;
  }

  std::optional<std::string> quoted(std::size_t& pos, char delimiter) {
    std::size_t p = pos;
    if (!is(p, delimiter)) return std::nullopt;
    ++p;
    std::string out;
    while (p < t_.size()) {
      char c = t_[p];
      if (c == delimiter) {
        pos = p + 1;
        return out;
      }
      // A backslash is dropped and the character after it is taken literally, which lets the
      // delimiter appear inside the text. A backslash at the very end leaves the quote unclosed.
      if (c == '\\') {
        if (++p >= t_.size()) break;
      }
      std::size_t len;
      // Copies a whole code point at a time, so characters of several bytes stay intact.
      at(p, &len);
      out.append(t_.substr(p, len));
      p += len;
    }
    return std::nullopt;
  }

  // 12. Bound value: a negative number or a bound word.
  std::optional<std::string> bound_value(std::size_t& pos) {
    if (auto number = negative_number(pos)) return number;
    std::size_t p = pos;
    if (p >= t_.size()) return std::nullopt;
    std::size_t len;
    if (is_bound_first_stop(at(p, &len))) return std::nullopt;
    p += len;
    while (p < t_.size() && !is_bound_stop(at(p, &len))) p += len;
    std::string out(t_.substr(pos, p - pos));
    pos = p;
    return out;
  }

  // 11. Field prefix: name characters up to a colon. Where a run of name characters ends is
  // computed once for the whole text, so items that each scan a long run of tabs or other name
  // characters do not cost quadratic time.
  std::optional<std::string> field_prefix(std::size_t& pos) {
    std::size_t p = pos;
    if (p >= t_.size()) return std::nullopt;
    char32_t c = at(p);
    // Refused only in first place, where it would be a marker; "a-b:" is a valid prefix.
    if (c == '-') return std::nullopt;
    if (c == '\\') {
      if (p + 1 >= t_.size() || !is_field_special(static_cast<unsigned char>(t_[p + 1])))
        return std::nullopt;
    } else if (is_field_special(c)) {
      return std::nullopt;
    }
    std::size_t stop = name_end(p);
    // Without a colon right after the run of name characters there is no field, and the same text
    // can be read as a term.
    if (!is(stop, ':')) return std::nullopt;
    std::string name;
    while (p < stop) {
      // Only an escaped special character loses its backslash. The text a\:b:c gives the field
      // "a:b" and leaves c to be read.
      if (t_[p] == '\\' && p + 1 < stop &&
          is_field_special(static_cast<unsigned char>(t_[p + 1]))) {
        name += t_[p + 1];
        p += 2;
        continue;
      }
      std::size_t len;
      at(p, &len);
      name.append(t_.substr(p, len));
      p += len;
    }
    pos = stop + 1;
    return name;
  }

  std::size_t name_end(std::size_t p) {
    if (name_end_.empty()) {
      // One entry more than the text has bytes: the last stands for a name that runs to the end,
      // and it keeps the table non-empty once built.
      name_end_.assign(t_.size() + 1, t_.size());
      // Runs from right to left, so each entry can copy one further right that is already final.
      // The whole table costs one pass.
      for (std::size_t i = t_.size(); i-- > 0;) {
        auto b = static_cast<unsigned char>(t_[i]);
        // Names are not looked up in the middle of a character, so these entries keep their
        // default.
        if ((b & 0xC0) == 0x80) continue;
        std::size_t len;
        char32_t c = at(i, &len);
        if (c == '\\') {
          bool escape =
              i + 1 < t_.size() && is_field_special(static_cast<unsigned char>(t_[i + 1]));
          // An escape is skipped as a pair, so an escaped colon does not end the name. A backslash
          // before any other character is itself a name character.
          name_end_[i] = name_end_[i + (escape ? 2 : 1)];
        } else if (is_field_special(c)) {
          name_end_[i] = i;
        } else {
          name_end_[i] = name_end_[i + len];
        }
      }
    }
    return name_end_[p];
  }

  std::string_view t_;
  std::vector<std::size_t> name_end_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

std::optional<UserInputAst> parse_user_query(std::string_view text) {
  // The reader takes character lengths from lead bytes without checking that the bytes behind them
  // exist, so malformed text must be turned away first.
  if (!is_valid_utf8(text)) return std::nullopt;
  return Grammar(text).parse();
}

}  // namespace quernix
