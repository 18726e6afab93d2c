#include "quernix/query/term_set_query.h"

#include <gtest/gtest.h>

#include "quernix/query/boost_query.h"
#include "quernix/query/scored_matches.h"
#include "quernix/reader/test_index.h"

namespace quernix {
namespace {

using testing::TestIndex;
using testing::scored_matches;


Term title(std::string_view t) { return Term::from_field_text(0, t); }
Term body(std::string_view t) { return Term::from_field_text(1, t); }

TEST(TermSetQuery, MatchesAnyTermOfTheSet) {
  TestIndex t({"title", "body"});
  t.add_segment({{{"a"}, {"x"}}, {{"b"}, {"a"}}, {{"c"}, {"y"}}, {{"ab"}, {"b"}}});
  Searcher s = t.searcher();
  using R = std::vector<std::pair<DocId, Score>>;
  struct Case {
    std::vector<Term> terms;
    R one, boosted;  // plain, and under a boost of 2
  } cases[] = {
      {{title("a")}, {{0, 1.0f}}, {{0, 2.0f}}},
      {{title("b"), title("a"), title("b"), title("zz")}, {{0, 1.0f}, {1, 1.0f}}, {{0, 2.0f}, {1, 2.0f}}},
      {{title("a"), body("b")}, {{0, 1.0f}, {3, 1.0f}}, {{0, 1.0f}, {3, 1.0f}}},
      {{title("zz"), title("")}, {}, {}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    TermSetQuery q(c.terms);
    EXPECT_EQ(scored_matches(q, s), c.one) << q.debug();
    EXPECT_EQ(scored_matches(BoostQuery(q.box_clone(), 2.0f), s), c.boosted) << q.debug();
    EXPECT_EQ(q.count(s).value(), c.one.size()) << q.debug();
  }
  // Order and repeats of the given terms do not show.
  EXPECT_EQ(TermSetQuery({title("b"), title("a"), title("b")}).debug(),
            "TermSetQuery { terms_map: {Field(0): [" + title("a").debug() + ", " +
                title("b").debug() + "]} }");
  TermSetQuery q({title("a"), body("b")});
  int visited = 0;
  q.query_terms([&](const Term&, bool positions) { visited += positions ? 100 : 1; });
  EXPECT_EQ(visited, 2);
  auto w = q.weight(EnableScoring::enabled_from_searcher(s)).value();
  EXPECT_EQ(w->explain(s.segment_reader(0), 0).value().value, 1.0f);
}

TEST(TermSetQuery, RefusesAFieldThatIsNotIndexed) {
  SchemaBuilder b;
  TextOptions stored_only;
  stored_only.stored = true;
  b.add_field({"note", FieldType::str(stored_only)});
  TestIndex t(std::move(b).build());
  auto w = TermSetQuery({Term::from_field_text(0, "a")})
               .weight(EnableScoring::disabled_from_schema(t.schema()));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text, "Field \"note\" is not indexed.");
}

}  // namespace
}  // namespace quernix
