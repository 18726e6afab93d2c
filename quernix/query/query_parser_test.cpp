/*
 * Parses query texts and compares the debug text of each result with that of a query tree built by
 * hand, so a wrong shape, boost or clause order shows as a string mismatch. The helpers build
 * these expected trees from the bottom up: a term for each default field, the field's boost around
 * it, then a boolean query joining the words. Errors go through the same comparison as text. The
 * later tests check the size limits at their exact edges, and the last one writes pages to an
 * index and runs parsed queries against it.
 */
#include "quernix/query/query_parser.h"

#include <gtest/gtest.h>

#include <functional>

#include "quernix/collector/top_docs.h"
#include "quernix/directory/test_support.h"
#include "quernix/indexer/index_writer.h"
#include "quernix/indexer/index_writer_config.h"
#include "quernix/index/segment.h"
#include "quernix/reader/searcher.h"
#include "quernix/reader/segment_reader.h"
#include "quernix/query/boolean_query.h"
#include "quernix/query/boost_query.h"
#include "quernix/query/phrase_prefix_query.h"
#include "quernix/query/phrase_query.h"
#include "quernix/query/query_grammar.h"
#include "quernix/query/term_query.h"
#include "quernix/query/term_set_query.h"

namespace quernix {
namespace {

// The vault's parser: title, tags, secret_labels and content, boosts 3, 2, 2, 1, conjunction.
Schema vault_schema() {
  // Fields are numbered in the order they are added, so title is 0 and content is 3. The tests use
  // these numbers directly, and reordering the names would silently change what they check.
  SchemaBuilder s;
  // Phrase queries compare word positions, so these must be recorded at indexing time for the
  // quoted queries to run.
  TextFieldIndexing positions{RecordOption::Position, true, "default"};
  for (const char* name : {"title", "tags", "secret_labels", "content"}) {
    s.add_field({name, FieldType::str({positions, true, {}, false})});
  }
  return std::move(s).build();
}

// With conjunction on, bare words side by side become Must clauses; with it off, they become
// Should clauses. The boosts set here have to agree with kBoosts.
QueryParser vault_parser(bool conjunction = true) {
  QueryParser p(vault_schema(), {0, 1, 2, 3}, TokenizerManager::make_default());
  p.set_field_boost(0, 3.0f);
  p.set_field_boost(1, 2.0f);
  p.set_field_boost(2, 2.0f);
  p.set_field_boost(3, 1.0f);
  p.set_conjunction_by_default(conjunction);
  return p;
}

// Indexed by field number; the expected trees take their boosts from here, not from the parser.
const float kBoosts[] = {3.0f, 2.0f, 2.0f, 1.0f};

using Make = std::function<std::unique_ptr<Query>(Field)>;

// A boost of exactly 1 gets no wrapper, as in the parser's own output. Content, field 3, therefore
// appears as the bare query, while title appears inside a BoostQuery of 3.
std::unique_ptr<Query> boosted(Field f, std::unique_ptr<Query> q) {
  if (kBoosts[f] == 1.0f) return q;
  return std::make_unique<BoostQuery>(std::move(q), kBoosts[f]);
}

// One query per default field, boosted by the field, as Should clauses.
std::unique_ptr<Query> expansion(const Make& make) {
  // The clauses must go in by ascending field number, because the comparison is on debug text and
  // another order would fail even though it means the same query.
  std::vector<BooleanQuery::Clause> clauses;
  for (Field f = 0; f < 4; ++f) clauses.emplace_back(Occur::Should, boosted(f, make(f)));
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

// Takes the word as the tokenizer leaves it: the text "Foo" is expected as words("foo").
std::unique_ptr<Query> words(std::string w) {
  return expansion([w](Field f) {
    return std::make_unique<TermQuery>(Term::from_field_text(f, w), RecordOption::Freq);
  });
}

std::unique_ptr<Query> clause(std::vector<std::pair<Occur, std::unique_ptr<Query>>> members) {
  return std::make_unique<BooleanQuery>(std::move(members));
}

// Builds the clause list by moving each pair in. A braced vector initializer would copy its
// elements, which unique_ptr does not allow. The fold runs left to right, so clauses keep the
// order of the arguments.
template <class... Q>
std::vector<BooleanQuery::Clause> members(std::pair<Occur, Q>... m) {
  std::vector<BooleanQuery::Clause> out;
  (out.emplace_back(m.first, std::move(m.second)), ...);
  return out;
}

// Folds success and failure into one string, so that a single table can hold both expected trees
// and expected errors.
std::string query_parser_parsed(const QueryParser& p, std::string_view text) {
  auto q = p.parse_query(text);
  return q ? (*q)->debug() : "error: " + q.error().message();
}

TEST(QueryParser, VaultQueries) {
  const QueryParser p = vault_parser();
  // Each term carries its position in the phrase, 0 for "big" and 1 for "cat".
  PositionedTerms big_cat_title = {{0, Term::from_field_text(0, "big")},
                                   {1, Term::from_field_text(0, "cat")}};
  auto phrase = [](uint32_t slop) {
    return expansion([slop](Field f) {
      return std::make_unique<PhraseQuery>(PhraseQuery::from_positioned_terms(
          {{0, Term::from_field_text(f, "big")}, {1, Term::from_field_text(f, "cat")}}, slop));
    });
  };
  // Several rows differ by a detail. "foo -bar" gives a flat Must and MustNot pair, while "foo AND
  // NOT bar" keeps the negation in a boolean query of its own. "title:foo" carries the field's
  // boost of 3, whereas "foo^2" puts 2 around the whole four-field expansion. 1.00000001 rounds to
  // 1 as a float, so no wrapper is expected. "!!!" holds no word characters and ends as an empty
  // query, not an error.
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", "EmptyQuery"},
      {"   ", "EmptyQuery"},
      {"!!!", "EmptyQuery"},
      {"foo", words("foo")->debug()},
      {"Foo bar", clause(members(std::pair{Occur::Must, words("foo")},
                                 std::pair{Occur::Must, words("bar")}))->debug()},
      {"foo -bar", clause(members(std::pair{Occur::Must, words("foo")},
                                  std::pair{Occur::MustNot, words("bar")}))->debug()},
      {"foo AND NOT bar",
       clause(members(std::pair{Occur::Must, words("foo")},
                      std::pair{Occur::Must, clause(members(std::pair{Occur::MustNot, words("bar")}))}))
           ->debug()},
      {"-foo", "error: Invalid query: Only excluding terms given"},
      {"NOT foo", "error: Invalid query: Only excluding terms given"},
      {"-foo -bar", "error: Invalid query: Only excluding terms given"},
      {"title:foo", BoostQuery(std::make_unique<TermQuery>(Term::from_field_text(0, "foo"),
                                                          RecordOption::Freq), 3.0f).debug()},
      {"nosuch:foo", "error: Field does not exist: 'nosuch'"},
      {"foo^2", BoostQuery(words("foo"), 2.0f).debug()},
      // A bare word holds its asterisks: they mark a prefix only after quotes.
      {"gam*", words("gam")->debug()},
      {"foo^1.00000001", words("foo")->debug()},
      {"a AND", "error: Syntax Error: a AND"},
      {" a AND ", "error: Syntax Error:  a AND "},
      {"title:*", "error: Unsupported query: Exists queries are not supported."},
      {"title:IN [a b]", TermSetQuery({Term::from_field_text(0, "a"), Term::from_field_text(0, "b")}).debug()},
      {"\"big cat\"", phrase(0)->debug()},
      {"\"big cat\"~2", phrase(2)->debug()},
      {"title:\"big cat\"*",
       BoostQuery(std::make_unique<PhrasePrefixQuery>(PhrasePrefixQuery::new_with_offset(big_cat_title)), 3.0f)
           .debug()},
      {"\"big\"*",
       "error: The phrase '\"big\"' does not produce at least two terms using the tokenizer "
       "'\"default\"'"},
  };
  for (const Case& c : cases) EXPECT_EQ(query_parser_parsed(p, c.text), c.want) << c.text;
  EXPECT_EQ(query_parser_parsed(vault_parser(false), "foo bar"),
            clause(members(std::pair{Occur::Should, words("foo")},
                           std::pair{Occur::Should, words("bar")}))
                ->debug());
  // Finding the prefix at offset 0 means the message starts with it; the rest of the wording is
  // left open.
  EXPECT_EQ(query_parser_parsed(p, ">=5").rfind("error: Unsupported query: ", 0), 0u);
}

TEST(QueryParser, FieldsFuzzyAndDefaults) {
  QueryParser none(vault_schema(), {}, TokenizerManager::make_default());
  EXPECT_EQ(query_parser_parsed(none, "foo"),
            "error: No default field declared and no field specified in query");
  // No boost was set on this parser, so the term is expected without the BoostQuery seen in the
  // vault's parser.
  EXPECT_EQ(query_parser_parsed(none, "title:foo"),
            TermQuery(Term::from_field_text(0, "foo"), RecordOption::Freq).debug());
  QueryParser fuzzy(vault_schema(), {0}, TokenizerManager::make_default());
  fuzzy.set_field_fuzzy(0, {false, 1, true});
  EXPECT_EQ(query_parser_parsed(fuzzy, "helo").rfind("FuzzyTermQuery { term: ", 0), 0u);
  // A query deeper than the grammar's bound is a syntax error, not a crash.
  const std::string deep = std::string(kMaxQueryNesting + 1, '(') + "a" + std::string(kMaxQueryNesting + 1, ')');
  // The parentheses are balanced, so depth alone can cause the failure. The message repeats the
  // entire text.
  EXPECT_EQ(query_parser_parsed(fuzzy, deep), "error: Syntax Error: " + deep);
}

// A query's breadth is bounded: at most 1,024 leaf clauses, a word without field counting once
// per default field, and at most 64 KiB of text; beyond either, a syntax error saying which.
TEST(QueryParser, BoundsTheLeavesAndTheLengthOfAQuery) {
  const QueryParser p = vault_parser();
  // Each word is followed by a blank, so word_list(2) is "w0 w1 " and more text can be appended
  // directly.
  auto word_list = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "w" + std::to_string(i) + " ";
    return out;
  };
  const std::string words256 = word_list(256);
  // Looks through boolean and boost nodes and counts whatever lies beneath them, so a set query is
  // one leaf however many terms it has.
  auto leaves_of = [](const Query& q) {
    size_t n = 0;
    std::function<void(const Query&)> walk = [&](const Query& q) {
      if (auto* b = dynamic_cast<const BooleanQuery*>(&q)) {
        for (const auto& c : b->clauses()) walk(*c.second);
      } else if (auto* boost = dynamic_cast<const BoostQuery*>(&q)) {
        walk(boost->query());
      } else {
        ++n;
      }
    };
    walk(q);
    return n;
  };
  // 256 words over four fields make exactly 1,024 leaves, and one more clause on a named field
  // makes 1,025. In the third row, 1 + 255 * 4 + 1 gives 1,022. The two groups together would
  // reach 2,048, though each alone fits. The set of 257 terms counts once.
  struct Case {
    std::string text;
    size_t leaves;  // 0: refused
  } cases[] = {
      {words256, 1024},
      {words256 + "title:x", 0},
      {"title:x " + word_list(255) + "content:y", 1022},
      {"(" + words256 + ") OR (" + words256 + ")", 0},
      {"title:IN [" + word_list(256) + "w256]", 1},
  };
  for (const Case& c : cases) {
    auto q = p.parse_query(c.text);
    if (c.leaves == 0) {
      ASSERT_FALSE(q) << c.text.substr(0, 40);
      EXPECT_EQ(q.error().kind, QueryParserError::Kind::SyntaxError);
      EXPECT_EQ(q.error().message(), "Syntax Error: the query has more than 1024 leaf clauses");
    } else {
      // The streamed message is evaluated only when the assertion fails, which is the one case
      // where q holds an error to read.
      ASSERT_TRUE(q) << c.text.substr(0, 40) << ": " << q.error().message();
      EXPECT_EQ(leaves_of(**q), c.leaves) << c.text.substr(0, 40);
    }
  }

  // 64 KiB: a word, then 255 words the tokenizer drops (each longer than 40 bytes) and blanks;
  // one byte more is refused.
  std::string longest = "word ";
  // "word " takes 5 bytes and the 255 words with their blanks 65,280, so the resize below adds 251
  // blanks to reach 65,536. At 256 words over four fields, the text also stays within 1,024 leaves
  // even if dropped words were counted.
  for (int i = 0; i < 255; ++i) longest += std::string(255, 'a') + " ";
  longest.resize(kMaxQueryBytes, ' ');
  ASSERT_EQ(longest.size(), 65536u);
  // The dropped words leave no clauses, yet the boolean query stays around the single survivor,
  // unlike the plain "foo" above.
  EXPECT_EQ(query_parser_parsed(p, longest),
            clause(members(std::pair{Occur::Must, words("word")}))->debug());
  EXPECT_EQ(query_parser_parsed(p, longest + "b"),
            "error: Syntax Error: the query is 65537 bytes long, more than 65536");
  // A true result means the text is refused.
  EXPECT_FALSE(check_query_length(longest));
  EXPECT_TRUE(check_query_length(longest + "b"));
}

// Pages written by the index writer, searched through parsed queries: doc ids in the order of the
// best scores.
TEST(QueryParser, SearchesPagesEndToEnd) {
  // Declared before the index so that it is destroyed after it.
  testing::TempFolder folder;
  IndexBuilder builder;
  builder.schema(vault_schema());
  Index index = Index::create_at_path(builder, folder.path()).value();
  {
    auto w = IndexWriter::open(index, {1, kWriterMemoryBudget}).value();
    const std::vector<std::vector<std::string>> pages = {
        {"Garden notes", "home", "", "the big cat sleeps in the garden"},
        {"Big cat", "animals", "", "lions and tigers"},
        {"Bank", "money", "pin code", "the big dog and a cat"},
        {"Recipes", "food", "", "a big cake with catnip"},
    };
    for (const auto& p : pages) {
      Document d;
      for (Field f = 0; f < 4; ++f) {
        // An empty string stands for a field the page does not have, so no value is added for it.
        if (!p[f].empty()) d.add(f, OwnedValue::str(p[f]));
      }
      ASSERT_TRUE(w.add_document(std::move(d)));
    }
    // The segment list below is read after this commit, once the pages have been written.
    ASSERT_TRUE(w.commit());
  }
  const std::vector<SegmentMeta> metas = index.searchable_segment_metas().value();
  std::vector<SegmentReader> readers;
  for (const SegmentMeta& m : metas) readers.push_back(SegmentReader::open(index.segment(m)).value());
  const Searcher s = Searcher::open(index, std::move(readers), 10).value();
  const QueryParser p = vault_parser();
  // Returns just the doc id within a segment, so the expected numbers hold as long as the four
  // pages share one segment. The checks here are EXPECT because a fatal assertion cannot return
  // from a lambda that yields a value.
  auto hits = [&](std::string_view text) {
    auto q = p.parse_query(text);
    EXPECT_TRUE(q) << text;
    std::vector<DocId> out;
    if (!q) return out;
    auto top = s.search(**q, TopDocs::with_limit(10).value());
    EXPECT_TRUE(top) << text;
    for (const auto& hit : *top) out.push_back(hit.doc.doc_id);
    return out;
  };
  // For "cat", page 1 wins by its boosted title, then page 2 with six words of content precedes
  // page 0 with seven; "catnip" is another word. The phrase "big cat" drops page 2, where the two
  // words are apart, and the prefix form reaches page 3 through "big cake".
  struct Case {
    const char* text;
    std::vector<DocId> docs;
    bool ranked;  // else compared as a set
  } cases[] = {
      {"cat", {1, 2, 0}, true},  // the title match first, then the shorter content
      {"big cat", {1, 2, 0}, true},
      {"\"big cat\"", {1, 0}, true},
      {"\"big ca\"*", {0, 1, 3}, false},  // one leading term: every match scores alike
      {"cat -dog", {0, 1}, false},
      {"pin", {2}, true},
      {"title:IN [bank recipes]", {2, 3}, false},
      {"nothing", {}, true},
  };
  for (const Case& c : cases) {
    std::vector<DocId> got = hits(c.text);
    // Unranked rows list their documents in ascending order to match this sort.
    if (!c.ranked) std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.docs) << c.text;
  }
}

}  // namespace
}  // namespace quernix
