// The doc set combinators against a model: random member lists walked by random advances and
// seeks (near, inside the union's window and far beyond it), with integral scores so that every
// sum is exact whatever the order; then the fixed summation orders, counts and errors.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "quernix/common/bitset.h"
#include "quernix/query/bitset_doc_set.h"
#include "quernix/query/exclude_scorer.h"
#include "quernix/query/intersection.h"
#include "quernix/query/union_scorer.h"

namespace quernix {
namespace {

// A scorer over listed (doc, score) pairs; with fail_at it ends there as damaged postings do.
class ListScorer final : public Scorer {
 public:
  // fail_at is an index into the list, not a doc id. The default SIZE_MAX is never reached, so
  // such a scorer never fails. The check in the body covers fail_at 0, where the set has already
  // ended with its error once it is constructed.
  ListScorer(std::vector<DocId> docs, std::vector<Score> scores, size_t fail_at = SIZE_MAX)
      : docs_(std::move(docs)), scores_(std::move(scores)), fail_at_(fail_at) {
    check_failure();
  }
  // The index moves before the check: with fail_at 2 over {1, 2, 3, 9000}, the docs 1 and 2 are
  // served and the second advance returns TERMINATED with the error set.
  DocId advance() override {
    ++i_;
    check_failure();
    return doc();
  }
  DocId doc() const override { return i_ < docs_.size() ? docs_[i_] : TERMINATED; }
  uint32_t size_hint() const override { return static_cast<uint32_t>(docs_.size()); }
  // Counts its calls so that a test can tell a cached score from a recomputed one. The index is
  // not checked, so this needs a current document.
  Score score() override {
    ++score_calls;
    return scores_[i_];
  }
  std::optional<QuernixError> error() const override { return error_; }
  int score_calls = 0;

 private:
  // Jumps to the end of the list, so doc() turns TERMINATED in the same step that sets the error.
  // A fail_at at or past the list's length never raises one.
  void check_failure() {
    if (i_ >= fail_at_ && i_ < docs_.size()) {
      i_ = docs_.size();
      error_ = QuernixError::with_text(QuernixError::Kind::DataCorruption, "damaged postings");
    }
  }
  std::vector<DocId> docs_;
  std::vector<Score> scores_;
  size_t i_ = 0;
  size_t fail_at_;
  std::optional<QuernixError> error_;
};

// The map keeps doc ids unique and increasing, the order a doc set must serve. One member can make
// a fresh scorer for each combinator, since walking a scorer uses it up.
struct Member {
  std::map<DocId, Score> docs;
  std::unique_ptr<Scorer> scorer() const {
    std::vector<DocId> d;
    std::vector<Score> s;
    for (auto [doc, score] : docs) d.push_back(doc), s.push_back(score);
    return std::make_unique<ListScorer>(std::move(d), std::move(s));
  }
};

// Each member draws its own density, so sizes differ widely, and with few doc ids a member may
// well be empty. Scores are the integers 1 to 9; five members sum to at most 45, which a float
// holds exactly.
std::vector<Member> random_members(std::mt19937& rng, size_t n, DocId max_doc) {
  std::vector<Member> members(n);
  for (Member& m : members) {
    const double density = std::uniform_real_distribution<>(0.0005, 0.2)(rng);
    for (DocId d = 0; d < max_doc; ++d) {
      if (std::bernoulli_distribution(density)(rng)) m.docs[d] = static_cast<Score>(1 + rng() % 9);
    }
  }
  return members;
}

std::vector<std::unique_ptr<Scorer>> scorers_of(const std::vector<Member>& members) {
  std::vector<std::unique_ptr<Scorer>> out;
  for (const Member& m : members) out.push_back(m.scorer());
  return out;
}

// Walks the scorer with random moves and checks every doc and score against the model.
void expect_walk(Scorer& s, const std::map<DocId, Score>& model, std::mt19937& rng) {
  // The model's answer for both kinds of move: a seek asks for its target, an advance for the
  // current doc plus one.
  auto expected_from = [&](DocId target) {
    auto it = model.lower_bound(target);
    return it == model.end() ? TERMINATED : it->first;
  };
  // A combinator must stand on its first document before any move, or on TERMINATED when the model
  // is empty.
  ASSERT_EQ(s.doc(), expected_from(0));
  while (s.doc() != TERMINATED) {
    ASSERT_EQ(s.score(), model.at(s.doc())) << "doc " << s.doc();
    const DocId doc = s.doc();
    // On average, three moves in five are single advances, one is a seek ahead and one is a seek
    // to the current doc.
    switch (rng() % 5) {
      case 0: {
        // Doc ids stay below 30000, so the largest target is 29999 + 9000 = 38999, far below
        // TERMINATED, the highest target seek accepts.
        const DocId gaps[] = {1, 37, 3000, 4096, 9000};
        const DocId target = doc + gaps[rng() % 5];
        ASSERT_EQ(s.seek(target), expected_from(target)) << "seek " << target << " from " << doc;
        break;
      }
      // Seeking the current doc must not move the cursor; a combinator that advanced first would
      // skip a document here.
      case 1: ASSERT_EQ(s.seek(doc), doc); break;
      default: ASSERT_EQ(s.advance(), expected_from(doc + 1)) << "advance from " << doc;
    }
  }
  // The end is final: neither another advance nor a seek to the largest allowed target may bring a
  // document back.
  EXPECT_EQ(s.advance(), TERMINATED);
  EXPECT_EQ(s.seek(TERMINATED), TERMINATED);
}

TEST(Combinators, AgreeWithTheirModelsUnderRandomMoves) {
  std::mt19937 rng(42);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Every third round has only 300 possible ids, so its gaps of 3000 and more always run off the
    // end; the other rounds leave room for long jumps that still land on a document.
    const DocId max_doc = round % 3 == 0 ? 300 : 30000;
    const size_t n = 1 + rng() % 5;
    auto members = random_members(rng, n, max_doc);

    std::map<DocId, Score> any, all, sum_any;
    std::map<DocId, int> holders;
    for (const Member& m : members) {
      for (auto [d, sc] : m.docs) sum_any[d] += sc, ++holders[d];
    }
    // A doc belongs to the intersection when all n members hold it. With n = 3, a doc held by two
    // members with scores 4 and 5 gets 9 in sum_any and 1 in any, and stays out of all.
    for (auto [d, k] : holders) {
      any[d] = 1.0f;
      if (k == static_cast<int>(n)) all[d] = sum_any[d];
    }
    {
      SCOPED_TRACE("sum union");
      UnionScorer<std::unique_ptr<Scorer>, SumScoreCombiner> u(scorers_of(members));
      expect_walk(u, sum_any, rng);
    }
    {
      SCOPED_TRACE("constant union");
      UnionScorer<std::unique_ptr<Scorer>, ConstantScoreCombiner> u(scorers_of(members));
      expect_walk(u, any, rng);
    }
    {
      SCOPED_TRACE("intersection");
      auto inter = intersect_scorers(scorers_of(members));
      expect_walk(*inter, all, rng);
    }
    if (n >= 2) {
      // members[0] without the others; members[0] scored with members[1] where it holds too.
      std::map<DocId, Score> excluded, optional;
      // ExcludeScorer takes a single excluded scorer, so the remaining members are merged by a
      // union first. This also tests one combinator nested in another.
      std::vector<Member> rest(members.begin() + 1, members.end());
      for (auto [d, sc] : members[0].docs) {
        bool elsewhere = false;
        for (const Member& m : rest) elsewhere = elsewhere || m.docs.contains(d);
        if (!elsewhere) excluded[d] = sc;
        auto o = members[1].docs.find(d);
        optional[d] = sc + (o == members[1].docs.end() ? 0.0f : o->second);
      }
      ExcludeScorer ex(members[0].scorer(),
                       std::make_unique<UnionScorer<std::unique_ptr<Scorer>, ConstantScoreCombiner>>(
                           scorers_of(rest)));
      SCOPED_TRACE("exclusion");
      expect_walk(ex, excluded, rng);
      RequiredOptionalScorer<SumScoreCombiner> ro(members[0].scorer(), members[1].scorer());
      SCOPED_TRACE("required-optional");
      expect_walk(ro, optional, rng);
    }
    {
      BitSet bits = BitSet::with_max_value(max_doc);
      std::map<DocId, Score> ones;
      for (auto [d, sc] : members[0].docs) bits.insert(d), ones[d] = 2.5f;
      ConstScorer<BitSetDocSet> c(BitSetDocSet(std::move(bits)), 2.5f);
      // size_hint() is an estimate in general, but for a bit set it is expected to be the exact
      // number of inserted documents.
      EXPECT_EQ(c.size_hint(), ones.size());
      SCOPED_TRACE("bit set");
      expect_walk(c, ones, rng);
    }
  }
}

TEST(Combinators, CountsAndEmptyCases) {
  std::mt19937 rng(7);
  auto members = random_members(rng, 3, 50000);
  std::set<DocId> distinct;
  for (const Member& m : members) {
    for (auto [d, sc] : m.docs) distinct.insert(d);
  }
  UnionScorer<std::unique_ptr<Scorer>, SumScoreCombiner> fresh(scorers_of(members));
  EXPECT_EQ(fresh.count_including_deleted(), distinct.size());
  UnionScorer<std::unique_ptr<Scorer>, SumScoreCombiner> moved(scorers_of(members));
  for (int i = 0; i < 100; ++i) moved.advance();
  // The union starts on its first document, so 100 advances leave exactly 100 documents behind and
  // the current one still counts. The members must hold at least 100 distinct ids, or the unsigned
  // subtraction would wrap.
  EXPECT_EQ(moved.count_including_deleted(), distinct.size() - 100);

  // Members exhausted from the start: nothing, score 0, no size hint.
  std::vector<std::unique_ptr<Scorer>> none;
  none.push_back(std::make_unique<ListScorer>(std::vector<DocId>{}, std::vector<Score>{}));
  UnionScorer<std::unique_ptr<Scorer>, SumScoreCombiner> empty(std::move(none));
  EXPECT_EQ(empty.doc(), TERMINATED);
  EXPECT_EQ(empty.score(), 0.0f);
  EXPECT_EQ(empty.size_hint(), 0u);

  // The intersection of nothing, and of members without a common document.
  EXPECT_NE(dynamic_cast<EmptyScorer*>(intersect_scorers({}).get()), nullptr);
  std::vector<std::unique_ptr<Scorer>> disjoint;
  disjoint.push_back(std::make_unique<ListScorer>(std::vector<DocId>{1, 3}, std::vector<Score>{1, 1}));
  disjoint.push_back(std::make_unique<ListScorer>(std::vector<DocId>{2, 4}, std::vector<Score>{1, 1}));
  // The cast checks the type as well as the emptiness: healthy members without a common document
  // give a plain EmptyScorer.
  EXPECT_NE(dynamic_cast<EmptyScorer*>(intersect_scorers(std::move(disjoint)).get()), nullptr);
  std::vector<std::unique_ptr<Scorer>> one;
  one.push_back(std::make_unique<ListScorer>(std::vector<DocId>{4}, std::vector<Score>{1}));
  // Taken before the move, so that the result can be compared by address: a single member comes
  // back as it is, without a wrapper.
  Scorer* only = one[0].get();
  EXPECT_EQ(intersect_scorers(std::move(one)).get(), only);

  BitSetDocSet nothing(BitSet::with_max_value(0));
  EXPECT_EQ(nothing.doc(), TERMINATED);
  BitSet bits = BitSet::with_max_value(100);
  bits.insert(99);
  BitSetDocSet last(std::move(bits));
  // The last document is 99, so a target of 100 must end the set although it lies just past the
  // stored ids.
  EXPECT_EQ(last.seek(100), TERMINATED);
}

TEST(Combinators, ScoresAreSummedInTheirFixedOrder) {
  // Summed in member order, the last member taking an exhausted one's place: doc 1 ends the
  // first member during the refill, so doc 5 sums 1e8, -1e8, then 1 (= 1; in the given order
  // -1e8 + 1 would round away the 1 and give 0). Doc 9000 keeps the others past the window.
  auto list = [](std::vector<DocId> d, std::vector<Score> s) -> std::unique_ptr<Scorer> {
    return std::make_unique<ListScorer>(std::move(d), std::move(s));
  };
  std::vector<std::unique_ptr<Scorer>> members;
  members.push_back(list({1}, {0.0f}));
  members.push_back(list({5, 9000}, {-1e8f, 0.0f}));
  members.push_back(list({5, 9000}, {1.0f, 0.0f}));
  members.push_back(list({5, 9000}, {1e8f, 0.0f}));
  UnionScorer<std::unique_ptr<Scorer>, SumScoreCombiner> u(std::move(members));
  // The union starts on doc 1, so one advance reaches doc 5. Floats near 1e8 are 8 apart, which is
  // why adding 1 to -1e8 changes nothing.
  EXPECT_EQ(u.advance(), 5u);
  EXPECT_EQ(u.score(), 1.0f);

  // The intersection adds its two rarest members first: (1e8 + -1e8) + 1, whatever the order
  // given, and the rarest drives.
  std::vector<std::unique_ptr<Scorer>> inter;
  // Sizes 4, 2 and 3 sort to the 1e8 list, the -1e8 list, then the list of ones. In the given
  // order 1 + 1e8 would round to 1e8 and the sum would be 0, so a score of 1 shows the sort took
  // place.
  inter.push_back(list({0, 2, 7, 9}, {1.0f, 1.0f, 1.0f, 1.0f}));
  inter.push_back(list({2, 7}, {1e8f, 1e8f}));
  inter.push_back(list({2, 5, 7}, {-1e8f, 1.0f, -1e8f}));
  auto i = intersect_scorers(std::move(inter));
  EXPECT_EQ(i->doc(), 2u);
  EXPECT_EQ(i->size_hint(), 2u);
  EXPECT_EQ(i->score(), 1.0f);

  // The required-optional score is computed once per document; the constant combiners never
  // ask a member for its score.
  auto* required = new ListScorer({3, 4}, {2.0f, 2.0f});
  auto* optional = new ListScorer({4}, {5.0f});
  RequiredOptionalScorer<SumScoreCombiner> ro{std::unique_ptr<Scorer>(required),
                                              std::unique_ptr<Scorer>(optional)};
  EXPECT_EQ(ro.score(), 2.0f);
  EXPECT_EQ(ro.advance(), 4u);
  EXPECT_EQ(ro.score(), 7.0f);
  EXPECT_EQ(ro.score(), 7.0f);
  // Three score() calls over two documents reach the required scorer twice. Had advance() kept the
  // cache, doc 4 would have shown the 2 of doc 3 instead of 2 + 5 = 7.
  EXPECT_EQ(required->score_calls, 2);
  // Doc 9000 lies past the first window, so the member outlives the refill.
  auto* counted = new ListScorer({3, 9000}, {2.0f, 2.0f});
  std::vector<std::unique_ptr<Scorer>> constant;
  constant.emplace_back(counted);
  UnionScorer<std::unique_ptr<Scorer>, ConstantScoreCombiner> c(std::move(constant));
  EXPECT_EQ(c.score(), 1.0f);
  EXPECT_EQ(counted->score_calls, 0);
}

TEST(Combinators, DamagedMembersAreReportedNotHidden) {
  auto failing = [] {
    // Fails on reaching index 2, so docs 1 and 2 are served and 3 and 9000 are lost.
    return std::make_unique<ListScorer>(std::vector<DocId>{1, 2, 3, 9000}, std::vector<Score>{1, 1, 1, 1}, 2);
  };
  auto healthy = [] {
    return std::make_unique<ListScorer>(std::vector<DocId>{2, 3, 8000}, std::vector<Score>{1, 1, 1});
  };
  // The error is read only after the walk has ended, as the moves themselves report nothing but
  // TERMINATED.
  auto walk_to_end = [](Scorer& s) {
    while (s.doc() != TERMINATED) s.advance();
    return s.error().has_value();
  };
  std::vector<std::unique_ptr<Scorer>> u;
  u.push_back(failing());
  u.push_back(healthy());
  UnionScorer<std::unique_ptr<Scorer>, SumScoreCombiner> un(std::move(u));
  EXPECT_TRUE(walk_to_end(un)) << "the union keeps the error of a member it dropped";
  std::vector<std::unique_ptr<Scorer>> i;
  i.push_back(failing());
  i.push_back(healthy());
  // The members share doc 2, so the intersection starts there and ends early when the failing
  // member breaks on the way to doc 3.
  EXPECT_TRUE(walk_to_end(*intersect_scorers(std::move(i))));
  ExcludeScorer ex(healthy(), failing());
  // Doc 2 is excluded normally. For doc 3 the excluded scorer breaks and returns TERMINATED, so
  // doc 3 is let through, and only error() tells the caller that the result is wrong.
  EXPECT_TRUE(walk_to_end(ex)) << "a broken exclusion would let excluded documents through";
}

TEST(Combinators, OneTypeIntersectionStartsExhaustedWithoutCommonDocs) {
  std::vector<ListScorer> lists;
  lists.emplace_back(std::vector<DocId>{1, 4}, std::vector<Score>{1, 1});
  lists.emplace_back(std::vector<DocId>{2, 5}, std::vector<Score>{1, 1});
  // The result is a value of one fixed type, so it cannot become an EmptyScorer; it must itself
  // start on TERMINATED.
  auto none = intersect_doc_sets(std::move(lists));
  EXPECT_EQ(none.doc(), TERMINATED);
  std::vector<ListScorer> one;
  one.emplace_back(std::vector<DocId>{1}, std::vector<Score>{1});
  // Unlike intersect_scorers, which returns a single member unchanged, this form refuses it.
  EXPECT_THROW(intersect_doc_sets(std::move(one)), Panic);
}

}  // namespace
}  // namespace quernix
