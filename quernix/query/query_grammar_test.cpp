/*
 * Checks the grammar through its one entry point, parse_user_query, with a table that pairs query
 * texts with the printed form of their trees. A second test compares the fields of single
 * literals, and two more drive the nesting limit and the cost of deep nesting. The table and the
 * nesting tests go through parsed(), which folds tree and refusal into one string so that both
 * compare alike.
 */
#include "quernix/query/query_grammar.h"

#include <gtest/gtest.h>

#include <string>

namespace quernix {
namespace {

// The tree's compact form, or "FAIL" when the text is not a query.
std::string parsed(std::string_view text) {
  auto ast = parse_user_query(text);
  // A query of the bare word FAIL would print just like a refusal, so no row uses that word as its
  // text.
  return ast ? ast->debug() : "FAIL";
}

TEST(QueryGrammar, Table) {
  struct Case {
    std::string text, tree;
  };
  // In the printed trees + is must, - must not, ? should, and no mark means the text gave no
  // operator. Square brackets include a bound, braces exclude it, and a parenthesis beside * marks
  // an open end. A lone item needs no clause, so "+a" prints as a, while "-a" keeps one to hold
  // its marker. In "-a OR b" the exclusion sits in a clause of its own under the should: (?(-a)
  // ?b).
  const Case cases[] = {
      {"", "()"},
      {" \t\r\n ", "()"},
      {"a", "a"},
      {"+a", "a"},
      {"-a", "(-a)"},
      {"NOT a", "(-a)"},
      {"a b", "(a b)"},
      {"a b(c)", "(a b c)"},
      {"a(b)", "FAIL"},
      // AND binds tighter than OR; markers and NOT inside sequences.
      {"a AND b OR c", "(?(+a +b) ?c)"},
      {"a OR b AND c", "(?a ?(+b +c))"},
      {"a AND b", "(+a +b)"},
      {"a AND  b", "(+a +b)"},
      {"a -b", "(a -b)"},
      {"a NOT b", "(a -b)"},
      {"a AND NOT b", "(+a +(-b))"},
      {"a OR -b", "(?a ?(-b))"},
      {"-a AND b", "(-a +b)"},
      {"-a OR b", "(?(-a) ?b)"},
      {"a AND", "FAIL"},
      {"AND a", "FAIL"},
      {"a AND\tb", "FAIL"},
      {"a and b", "(a and b)"},
      {"IN", "FAIL"},
      {"OR", "FAIL"},
      {"NOT", "FAIL"},
      {"NOTE", "NOTE"},
      {"'AND'", "'AND'"},
      // Fields and groups.
      {"title:foo", "title:foo"},
      {"title: foo", "FAIL"},
      {"title:(a -b +c)", "(title:a -title:b +title:c)"},
      {"title:( a)", "(title:a)"},
      {"title:(a )", "FAIL"},
      {"title:()", "()"},
      {"title:(a)^2", "(title:a)^2"},
      {"a\tb:x", "a\tb:x"},
      {"http://x", "http://x"},
      {"-x:y", "(-x:y)"},
      // Ranges, sets, all and exists.
      {"n:[1 TO 5}", "n:[1 TO 5}"},
      {"n:{* TO 5 ]", "n:(* TO 5]"},
      {"n:[ a TO b ]", "n:[a TO b]"},
      {"n:[1 TO5]", "FAIL"},
      {"n: [1 TO 5]", "FAIL"},
      {"n:[1 TO 5", "FAIL"},
      {"n:>=-3.5", "n:[-3.5 TO *)"},
      {"n:> 4", "n:{4 TO *)"},
      {"n:<=x:y^z", "n:(* TO x:y^z]"},
      {"n:<5", "n:(* TO 5}"},
      {"n:>*", "n:{* TO *)"},
      {">=5", "[5 TO *)"},
      {"title: >=5", "title:[5 TO *)"},
      {"t: IN [a 'b c' -1]", "t:IN['a' 'b c' '-1']"},
      {"t:IN [ ]", "t:IN[]"},
      {"t:IN [a a]", "t:IN['a' 'a']"},
      {"t:IN [a ]", "FAIL"},
      {"t:IN[a]", "FAIL"},
      {"IN [a]", "IN['a']"},
      {"*", "*"},
      {"t:*", "t:EXISTS"},
      {"title: *", "title:EXISTS"},
      {"t:*x", "FAIL"},
      {"- *", "FAIL"},
      {"-*", "(-*)"},
      // Phrases, numbers, escapes.
      {"\"big cat\"~2", "\"big cat\"~2"},
      {"\"big cat\"~", "FAIL"},
      {"\"big cat\"~99999999999", "FAIL"},
      {"\"\"", "\"\""},
      {"\"unclosed", "FAIL"},
      {"'unclosed", "'unclosed"},
      {"-5", "(-5)"},
      {"n:-5", "n:-5"},
      {"n:-5.25", "n:-5.25"},
      {"'it\\'s'", "'it's'"},
      {"\"a\\\\b\"", "\"a\\b\""},
      {"\"a\\", "FAIL"},
      {"my\\ field:x", "my field:x"},
      {"a\\b:x", "a\\b:x"},
      {"a\\::x", "a::x"},
      {"\\a:x", "FAIL"},
      // Boosts.
      {"a^2", "a^2"},
      {"a^2.5", "a^2.5"},
      {"a^1", "a"},
      {"a^1.0", "a"},
      {"(a b)^0", "(a b)^0"},
      {"a^", "FAIL"},
      {"a^.5", "FAIL"},
      {"a^-1", "FAIL"},
      {"a^5.", "FAIL"},
      {"NOT a^3", "(-a)^3"},
      // Only the four separators part items; other white space ends a word and fails.
      {"a\u00A0b", "FAIL"},
      {"a\u3000", "FAIL"},
      {std::string("a\xff"), "FAIL"},
  };
  // EXPECT_EQ goes on after a mismatch, and as all rows share this line the message carries the
  // query text to tell them apart.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.tree) << "query: " << c.text;
}

TEST(QueryGrammar, LiteralFlags) {
  // Meant for texts whose tree is one leaf holding a literal; std::get throws on a range or set
  // leaf.
  auto literal = [](std::string_view text) {
    auto ast = parse_user_query(text);
    EXPECT_TRUE(ast && ast->kind == UserInputAst::Kind::Leaf) << text;
    return std::get<UserInputLiteral>(ast->leaf->leaf);
  };
  // The members compared are, in order, field name, text, delimiter, slop and prefix flag.
  EXPECT_EQ(literal("\"big cat\"~2"),
            (UserInputLiteral{std::nullopt, "big cat", Delimiter::DoubleQuotes, 2, false}));
  EXPECT_EQ(literal("t:'big cat'*"),
            (UserInputLiteral{"t", "big cat", Delimiter::SingleQuotes, 0, true}));
  // After a number the star is a prefix flag, and the minus stays part of the text.
  EXPECT_EQ(literal("n:-5*"), (UserInputLiteral{"n", "-5", Delimiter::None, 0, true}));
  // Words keep "*" and "~" as characters.
  EXPECT_EQ(literal("foo*"), (UserInputLiteral{std::nullopt, "foo*", Delimiter::None, 0, false}));
  EXPECT_EQ(literal("foo~2"), (UserInputLiteral{std::nullopt, "foo~2", Delimiter::None, 0, false}));
}

// With close false the parentheses stay open, which gives a text that can be refused only once its
// end is reached.
std::string nested(std::size_t depth, std::string_view inner, bool close) {
  std::string out(depth, '(');
  out += inner;
  if (close) out += std::string(depth, ')');
  return out;
}

TEST(QueryGrammar, NestingIsBounded) {
  // One level past the limit: 101 pairs are refused, while 100 are accepted in the next test.
  EXPECT_EQ(parsed(nested(kMaxQueryNesting + 1, "a", true)), "FAIL");
  std::string nots;
  for (std::size_t i = 0; i < kMaxQueryNesting + 1; ++i) nots += "NOT ";
  // NOT uses up nesting just as a parenthesis does, so 101 of them in a row are refused too.
  EXPECT_EQ(parsed(nots + "a"), "FAIL");
  // Far deeper than the bound fails at once instead of exhausting the stack.
  EXPECT_EQ(parsed(nested(200'000, "a", true)), "FAIL");
}

// Each level of parentheses is read once: were the first item of an expression read again
// when no sequence follows it, these would take 2^100 steps and never finish.
TEST(QueryGrammar, NestedParenthesesParseInLinearTime) {
  // The limit itself is allowed, and parentheses around one item add no clause, so 100 pairs
  // around a print as plain a.
  EXPECT_EQ(parsed(nested(kMaxQueryNesting, "a", true)), "a");
  EXPECT_EQ(parsed(nested(kMaxQueryNesting, "a b", true)), "(a b)");
  EXPECT_EQ(parsed(nested(kMaxQueryNesting, "a", false)), "FAIL");
  EXPECT_EQ(parsed(nested(kMaxQueryNesting, "a b", false)), "FAIL");
  std::string deep;
  // A word before each parenthesis makes every level a sequence of two items instead of a bare
  // group.
  for (std::size_t i = 0; i < kMaxQueryNesting; ++i) deep += "x (";
  EXPECT_EQ(parsed(deep), "FAIL");
  // Compares just the first six characters, enough to show that the outer levels became nested
  // clauses.
  EXPECT_EQ(parsed(deep + "y" + std::string(kMaxQueryNesting, ')')).substr(0, 6), "(x (x ");
  std::string nots;
  for (std::size_t i = 0; i < kMaxQueryNesting - 1; ++i) nots += "NOT (";
  // The parentheses are never closed, so the text is refused at any depth; what matters is that
  // the refusal comes quickly.
  EXPECT_EQ(parsed(nots), "FAIL");
}

}  // namespace
}  // namespace quernix
