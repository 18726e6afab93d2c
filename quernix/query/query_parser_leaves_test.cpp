/*
 * Exercises the conversion of single leaves against one schema that holds a field for each way a
 * leaf can be treated. Every test builds the schema, creates a parser with the default fields it
 * needs, and compares the resulting tree or error texts with hand-built ones. The trees are
 * compared whole, so order, boosts and the form of an empty result are checked too. An unset tree
 * and an empty clause are kept apart throughout.
 */
#include "quernix/query/query_parser.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quernix {
namespace {

using K = QueryParserError::Kind;

struct Fixture {
  Schema schema;
  Field title, body, basic, n, i, f, b, d, ip, by, fast_n, fast_bytes, attributes, tags, unindexed;
};

// Builds the shared schema. Each field differs in the one option that a test depends on, so
// changing an option here can empty a test of its meaning.
Fixture make_fixture() {
  SchemaBuilder s;
  TextFieldIndexing positions{RecordOption::Position, true, "default"};
  NumericOptions indexed{true, true, false, false, false};
  Fixture fx;
  fx.title = s.add_field({"title", FieldType::str({positions, true, {}, false})});
  fx.body = s.add_field({"body", FieldType::str({positions, true, {}, false})});
  // Records frequencies but no positions, so single words work and phrases must fail.
  fx.basic = s.add_field({"basic", FieldType::str({TextFieldIndexing{RecordOption::Freq, true, "default"}, false, {}, false})});
  fx.n = s.add_field({"n", FieldType::u64(indexed)});
  fx.i = s.add_field({"i", FieldType::i64(indexed)});
  fx.f = s.add_field({"f", FieldType::f64(indexed)});
  fx.b = s.add_field({"b", FieldType::boolean(indexed)});
  fx.d = s.add_field({"d", FieldType::date({true, true, false, false, DatePrecision::Seconds})});
  fx.ip = s.add_field({"ip", FieldType::ip_addr({false, false, true, true})});
  fx.by = s.add_field({"by", FieldType::bytes({true, true, false, false})});
  // Fast but not indexed: refused for literals, accepted for ranges and sets because it is
  // numeric. The bytes field after it has the same setup but is refused for ranges as well.
  fx.fast_n = s.add_field({"fast_n", FieldType::u64({false, false, true, false, false})});
  fx.fast_bytes = s.add_field({"fast_bytes", FieldType::bytes({false, false, true, false})});
  fx.attributes = s.add_field({"attributes", FieldType::json_object({true, positions, {}, false})});
  fx.tags = s.add_field({"tags", FieldType::facet({false})});
  // A text field without text indexing, for the error on fields that are not indexed.
  fx.unindexed = s.add_field({"unindexed", FieldType::str({std::nullopt, true, {}, false})});
  fx.schema = std::move(s).build();
  return fx;
}

// Builds the leaf as the grammar would hand it over, with no delimiter; slop and prefix are off
// unless a test asks for them.
UserInputLeaf literal(std::optional<std::string> field, std::string phrase, std::uint32_t slop = 0,
                      bool prefix = false) {
  return {UserInputLiteral{std::move(field), std::move(phrase), Delimiter::None, slop, prefix}};
}

LogicalAst term_leaf(Term t) { return LogicalAst::make_leaf({LogicalLiteral::TermLit{std::move(t)}}); }

// Reduces errors to their kinds in order, for tests in which the wording does not matter.
std::vector<K> kinds(const std::vector<QueryParserError>& errors) {
  std::vector<K> out;
  for (const auto& e : errors) out.push_back(e.kind);
  return out;
}

TEST(QueryLeaves, DefaultFieldsAndBoosts) {
  Fixture fx = make_fixture();
  QueryParser parser(fx.schema, {fx.title, fx.body}, TokenizerManager::make_default());
  // Hello comes out as hello in both fields, so the terms have passed the tokenizer. The clause
  // keeps the order of the default fields.
  auto plain = parser.compute_logical_ast_for_leaf(literal(std::nullopt, "Hello"));
  EXPECT_TRUE(plain.errors.empty());
  EXPECT_EQ(*plain.ast, LogicalAst::clause({{Occur::Should, term_leaf(Term::from_field_text(fx.title, "hello"))},
                                             {Occur::Should, term_leaf(Term::from_field_text(fx.body, "hello"))}}));

  parser.set_field_boost(fx.title, 3.0f);
  auto boosted = parser.compute_logical_ast_for_leaf(literal(std::nullopt, "hello"));
  ASSERT_EQ(boosted.ast->clauses.size(), 2u);
  EXPECT_EQ(boosted.ast->clauses[0].ast, LogicalAst::boosted(term_leaf(Term::from_field_text(fx.title, "hello")), 3.0f));
  EXPECT_EQ(boosted.ast->clauses[0].ast.kind, LogicalAst::Kind::Boost);
  // Only title has a boost; body must stay a bare leaf and not be wrapped with 1.
  EXPECT_EQ(boosted.ast->clauses[1].ast.kind, LogicalAst::Kind::Leaf);

  // |b - 1| must be below 2^-23 to leave the query unwrapped; 1.0000001f is exactly 1 + 2^-23.
  EXPECT_EQ(LogicalAst::boosted(term_leaf(Term()), 1.0f).kind, LogicalAst::Kind::Leaf);
  EXPECT_EQ(LogicalAst::boosted(term_leaf(Term()), 1.0000001f).kind, LogicalAst::Kind::Boost);
  // As a float this is 1 - 2^-24, the nearest value below 1, and so still within the limit.
  EXPECT_EQ(LogicalAst::boosted(term_leaf(Term()), 0.99999997f).kind, LogicalAst::Kind::Leaf);
  // Comparisons with NaN are false, so it cannot count as close to 1 and gets wrapped.
  EXPECT_EQ(LogicalAst::boosted(term_leaf(Term()), std::nanf("")).kind, LogicalAst::Kind::Boost);

  QueryParser no_defaults(fx.schema, {}, TokenizerManager::make_default());
  auto none = no_defaults.compute_logical_ast_for_leaf(literal(std::nullopt, "x"));
  // With no field to try there is no tree at all, in contrast to the empty clause left when a
  // field was tried and gave nothing.
  EXPECT_FALSE(none.ast);
  EXPECT_EQ(kinds(none.errors), std::vector<K>{K::NoDefaultFieldDeclared});
}

TEST(QueryLeaves, TextPhrasesAndPrefixes) {
  Fixture fx = make_fixture();
  QueryParser parser(fx.schema, {fx.title}, TokenizerManager::make_default());
  auto phrase = parser.compute_logical_ast_for_leaf(literal("title", "New York", 2, true));
  EXPECT_TRUE(phrase.errors.empty());
  // On a text field slop and prefix are carried into the phrase, together with each token's
  // position.
  EXPECT_EQ(*phrase.ast, LogicalAst::make_leaf({LogicalLiteral::Phrase{
                             {{0, Term::from_field_text(fx.title, "new")}, {1, Term::from_field_text(fx.title, "york")}}, 2, true}}));

  auto no_positions = parser.compute_logical_ast_for_leaf(literal("basic", "New York"));
  EXPECT_EQ(kinds(no_positions.errors), std::vector<K>{K::FieldDoesNotHavePositionsIndexed});
  // The only target field failed, so the clause has no entries but is still set.
  EXPECT_EQ(*no_positions.ast, LogicalAst::clause({}));

  // Separators alone give no token. That is not an error; the literal just contributes nothing.
  auto separators = parser.compute_logical_ast_for_leaf(literal("title", "!!!"));
  EXPECT_TRUE(separators.errors.empty());
  EXPECT_EQ(*separators.ast, LogicalAst::clause({}));

  // The same single word without the prefix flag would be a plain term.
  auto short_prefix = parser.compute_logical_ast_for_leaf(literal("title", "word", 0, true));
  ASSERT_EQ(short_prefix.errors.size(), 1u);
  EXPECT_EQ(short_prefix.errors[0].message(),
            "The phrase '\"word\"' does not produce at least two terms using the tokenizer '\"default\"'");

  auto unindexed = parser.compute_logical_ast_for_leaf(literal("unindexed", "x"));
  EXPECT_EQ(kinds(unindexed.errors), std::vector<K>{K::FieldNotIndexed});

  // The parser can be created without the tokenizer; the error appears only when a text for that
  // field is analysed.
  TokenizerManager empty;
  QueryParser missing_tokenizer(fx.schema, {fx.title}, empty);
  auto unknown = missing_tokenizer.compute_logical_ast_for_leaf(literal("title", "x"));
  ASSERT_EQ(unknown.errors.size(), 1u);
  EXPECT_EQ(unknown.errors[0].message(), "The tokenizer '\"default\"' for the field '\"title\"' is unknown");
}

TEST(QueryLeaves, TypedLiterals) {
  Fixture fx = make_fixture();
  // There are no default fields, so each case has to name its field and gives exactly one term or
  // one error.
  QueryParser parser(fx.schema, {}, TokenizerManager::make_default());
  // A case with a term expects success and ignores the error text; a case without one expects
  // exactly that message.
  struct Case {
    std::string field, text;
    std::optional<Term> term;
    std::string error;
  };
  // The overflow rows are one past each limit: 2^64 for u64 and -2^63 - 1 for i64. The accepted
  // date moves from 03:04:05.9 at +01:00 to 02:04:05 UTC and loses its fraction. 2262-04-12 lies
  // just past what signed 64-bit nanoseconds since 1970 can hold. In aGl= the symbol l is 37, or
  // 100101 in binary, and its last two bits belong to no byte, so they must be zero; k is 36, or
  // 100100, and passes. An address starting with 010 fails for its leading zero.
  const Case cases[] = {
      {"n", "+42", Term::from_field_u64(fx.n, 42), ""},
      {"n", "-1", std::nullopt, "Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'"},
      {"n", "+", std::nullopt, "Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'"},
      {"n", "", std::nullopt, "Expected a valid integer: 'ParseIntError { kind: Empty }'"},
      {"n", "18446744073709551616", std::nullopt, "Expected a valid integer: 'ParseIntError { kind: PosOverflow }'"},
      {"i", "-9223372036854775809", std::nullopt, "Expected a valid integer: 'ParseIntError { kind: NegOverflow }'"},
      {"i", "-7", Term::from_field_i64(fx.i, -7), ""},
      {"f", "2.5e1", Term::from_field_f64(fx.f, 25.0), ""},
      {"f", "x", std::nullopt, "Expected a float value: 'ParseFloatError { kind: Invalid }'"},
      {"b", "true", Term::from_field_bool(fx.b, true), ""},
      {"b", "True", std::nullopt, "Expected a bool value: 'ParseBoolError'"},
      {"d", "2024-01-02T03:04:05.9+01:00", Term::from_field_date(fx.d, *parse_rfc3339("2024-01-02T02:04:05Z")), ""},
      {"d", "2024-01-02", std::nullopt, "The date field has an invalid format"},
      {"d", "2262-04-12T00:00:00Z", std::nullopt, "The date field has an invalid format"},
      {"ip", "10.0.0.1", Term::from_field_ip_addr(fx.ip, ipv4_mapped(10, 0, 0, 1)), ""},
      {"ip", "::1", Term::from_field_ip_addr(fx.ip, Ipv6Addr{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), ""},
      {"ip", "10.0.0.1 ", std::nullopt, "The ip field is malformed: invalid IP address syntax"},
      {"ip", "localhost", std::nullopt, "The ip field is malformed: invalid IP address syntax"},
      {"ip", "010.0.0.1", std::nullopt, "The ip field is malformed: invalid IPv4 address syntax"},
      {"ip", "10.0.0.256", std::nullopt, "The ip field is malformed: invalid IPv4 address syntax"},
      {"ip", "::g", std::nullopt, "The ip field is malformed: invalid IPv6 address syntax"},
      {"ip", "::ffff:10.0.0.300", std::nullopt, "The ip field is malformed: invalid IPv6 address syntax"},
      {"by", "aGk=", Term::from_field_bytes(fx.by, std::vector<std::uint8_t>{'h', 'i'}), ""},
      {"by", "aGk", std::nullopt, "Expected base64: 'InvalidPadding'"},
      {"by", "aGl=", std::nullopt, "Expected base64: 'InvalidLastSymbol(2, 108)'"},
      {"by", "a-k=", std::nullopt, "Expected base64: 'InvalidByte(1, 45)'"},
      {"tags", "/a/b", Term::from_facet(fx.tags, *Facet::from_text("/a/b")), ""},
      {"tags", "a", std::nullopt, "The facet field is malformed: Failed to parse the facet string: 'a'"},
      {"title.x", "a", std::nullopt, "Field does not exist: 'title.x'"},
  };
  for (const auto& c : cases) {
    auto r = parser.compute_logical_ast_for_leaf(literal(c.field, c.text));
    if (c.term) {
      // The streamed part runs only if the check fails, so errors[0] is not read while the list is
      // empty.
      EXPECT_TRUE(r.errors.empty()) << c.field << " " << c.text << ": " << r.errors[0].message();
      // Stops the test here, since the next line would read an unset optional.
      ASSERT_TRUE(r.ast) << c.text;
      EXPECT_EQ(*r.ast, term_leaf(*c.term)) << c.field << " " << c.text;
    } else {
      ASSERT_EQ(r.errors.size(), 1u) << c.field << " " << c.text;
      EXPECT_EQ(r.errors[0].message(), c.error) << c.field << " " << c.text;
    }
  }
}

TEST(QueryLeaves, JsonFields) {
  Fixture fx = make_fixture();
  QueryParser parser(fx.schema, {fx.attributes}, TokenizerManager::make_default());
  // Builds the expected start of a JSON term, path and type, to which the tests append the value.
  // The false must match the field's setting for expanding dots, or the paths could be encoded
  // differently.
  auto json_term = [&](const std::string& path, Type type) {
    Term t;
    JsonTermWriter::from_field_and_json_path(fx.attributes, path, false, t).close_path_and_set_type(type);
    return t;
  };
  Term red = json_term("color", Type::Str);
  red.append_text("red");
  auto by_path = parser.compute_logical_ast_for_leaf(literal("attributes.color", "red"));
  EXPECT_EQ(*by_path.ast, term_leaf(red));
  // The schema has no field color, so the name is taken as a path in the default JSON field and
  // must give the same term as the full name.
  auto by_default = parser.compute_logical_ast_for_leaf(literal("color", "red"));
  EXPECT_EQ(*by_default.ast, term_leaf(red));

  Term typed = json_term("n", Type::I64);
  // The typed term holds 42 as a signed integer, mapped to unsigned and written in big-endian
  // order, so it has to be built the same way here.
  typed.append_u64_be(i64_to_u64(42));
  Term text42 = json_term("n", Type::Str);
  text42.append_text("42");
  parser.set_field_boost(fx.attributes, 2.0f);
  auto both = parser.compute_logical_ast_for_leaf(literal("attributes.n", "42"));
  // One field gives two alternatives, the typed one first, and each has its own boost wrapper.
  EXPECT_EQ(*both.ast, LogicalAst::clause({{Occur::Should, LogicalAst::boosted(term_leaf(typed), 2.0f)},
                                            {Occur::Should, LogicalAst::boosted(term_leaf(text42), 2.0f)}}));

  auto phrase = parser.compute_logical_ast_for_leaf(literal("attributes.k", "big red", 2, true));
  ASSERT_TRUE(phrase.errors.empty());
  // The boost of 2 set above still applies, so the phrase sits one level down, inside the wrapper.
  const auto& inner = phrase.ast->inner.at(0);
  const auto& p = std::get<LogicalLiteral::Phrase>(inner.leaf->literal);
  // The literal asked for slop 2 and a prefix; a JSON phrase carries neither.
  EXPECT_EQ(p.slop, 0u);
  EXPECT_FALSE(p.prefix);
  EXPECT_EQ(p.terms.size(), 2u);
  // On a JSON field a prefix with one token passes, where a text field reports an error.
  EXPECT_TRUE(parser.compute_logical_ast_for_leaf(literal("attributes.k", "one", 0, true)).errors.empty());

  // The default field is text, so there is no JSON field in which color could be a path.
  QueryParser no_json_default(fx.schema, {fx.title}, TokenizerManager::make_default());
  auto missing = no_json_default.compute_logical_ast_for_leaf(literal("color", "red"));
  EXPECT_FALSE(missing.ast);
  EXPECT_EQ(missing.errors.at(0).message(), "Field does not exist: 'color'");
}

TEST(QueryLeaves, RangesAndSets) {
  Fixture fx = make_fixture();
  QueryParser parser(fx.schema, {fx.title}, TokenizerManager::make_default());
  auto range = [&](std::optional<std::string> field, UserInputBound lo, UserInputBound hi) {
    return parser.compute_logical_ast_for_leaf({UserInputLeaf::Range{std::move(field), lo, hi}});
  };
  using B = UserInputBound;
  // One side is open by its kind, the other by its text *. Neither a tree nor an error results.
  auto open = range("n", B::unbounded(), B::inclusive("*"));
  EXPECT_FALSE(open.ast);
  EXPECT_TRUE(open.errors.empty());

  // The lower bound survives and the upper, abc, is reported and left open, so tree and error come
  // back together.
  auto half_bad = range("n", B::inclusive("10"), B::inclusive("abc"));
  EXPECT_EQ(kinds(half_bad.errors), std::vector<K>{K::ExpectedInt});
  EXPECT_EQ(*half_bad.ast, LogicalAst::make_leaf({LogicalLiteral::Range{
                               {TermBound::Kind::Included, Term::from_field_u64(fx.n, 10)}, {}, "n", Type::U64}}));
  // The failed bound counts as open and the other side is open already, which leaves nothing to
  // build.
  auto all_bad = range("n", B::inclusive("a"), B::unbounded());
  EXPECT_FALSE(all_bad.ast);
  EXPECT_EQ(kinds(all_bad.errors), std::vector<K>{K::ExpectedInt});

  // Apple is lowered to apple by the tokenizer, so that the bound compares with terms as they are
  // indexed.
  auto text = range("title", B::exclusive("Apple"), B::unbounded());
  EXPECT_EQ(*text.ast, LogicalAst::make_leaf({LogicalLiteral::Range{
                           {TermBound::Kind::Excluded, Term::from_field_text(fx.title, "apple")}, {}, "title", Type::Str}}));
  // Two tokens and none at all: both miss the required count of one and share a message.
  for (const char* bound : {"new york", ""}) {
    auto multi = range("title", B::inclusive(bound), B::unbounded());
    ASSERT_EQ(multi.errors.size(), 1u);
    EXPECT_EQ(multi.errors[0].message(), std::string("Unsupported query: Range query boundary cannot have multiple tokens: \"") + bound + "\".");
  }
  // Being fast is enough for a numeric range, but not for one on bytes, as the next line shows.
  EXPECT_TRUE(range("fast_n", B::inclusive("1"), B::unbounded()).errors.empty());
  EXPECT_EQ(kinds(range("fast_bytes", B::inclusive("aGk="), B::unbounded()).errors), std::vector<K>{K::FieldNotIndexed});
  EXPECT_EQ(range(std::nullopt, B::inclusive("1"), B::unbounded()).errors.at(0).message(),
            "Unsupported query: Range query need to target a specific field.");
  EXPECT_EQ(range("nope", B::inclusive("1"), B::unbounded()).errors.at(0).kind, K::FieldDoesNotExist);
  EXPECT_EQ(range("attributes.color", B::inclusive("a"), B::unbounded()).errors.at(0).message(),
            "Unsupported query: Range query are not supported on json field.");
  // The same name in a literal is reported as a field that does not exist; for a range the field
  // is found and its path is refused.
  EXPECT_EQ(range("title.x", B::inclusive("a"), B::unbounded()).errors.at(0).message(),
            "Unsupported query: Json path is not supported for field \"title\"");

  // 1 and 2 are kept, while x and * each give an error, since * is an ordinary text inside a set.
  auto set = parser.compute_logical_ast_for_leaf({UserInputLeaf::Set{"n", {"1", "2", "x", "*"}}});
  EXPECT_EQ(kinds(set.errors), (std::vector<K>{K::ExpectedInt, K::ExpectedInt}));
  EXPECT_EQ(*set.ast, LogicalAst::make_leaf({LogicalLiteral::Set{
                          {Term::from_field_u64(fx.n, 1), Term::from_field_u64(fx.n, 2)}, fx.n, Type::U64}}));
  EXPECT_EQ(parser.compute_logical_ast_for_leaf({UserInputLeaf::Set{"attributes.color", {"a"}}}).errors.at(0).message(),
            "Unsupported query: Range query are not supported on json field.");

  auto all = parser.compute_logical_ast_for_leaf({UserInputLeaf::All{}});
  EXPECT_EQ(*all.ast, LogicalAst::make_leaf({LogicalLiteral::All{}}));
  // Refused although the field n exists: the schema is not consulted for this leaf.
  auto exists = parser.compute_logical_ast_for_leaf({UserInputLeaf::Exists{"n"}});
  EXPECT_FALSE(exists.ast);
  EXPECT_EQ(kinds(exists.errors), std::vector<K>{K::UnsupportedQuery});
}

}  // namespace
}  // namespace quernix
