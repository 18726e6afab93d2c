/*
 * Turns a list of clauses into one scorer per segment. BooleanQuery builds a BooleanWeight from
 * its clauses' weights; the weight then opens a scorer per clause, sorts them by occur and
 * combines the groups in combined_scorer. The result stays a CombinedScorer as long as possible,
 * because for_each_pruning needs the separate term scorers, while the other paths collapse it with
 * into_scorer.
 */
#include "quernix/query/boolean_query.h"

#include "quernix/query/block_wand.h"
#include "quernix/query/exclude_scorer.h"
#include "quernix/query/intersection.h"
#include "quernix/query/union_scorer.h"

namespace quernix {

// Consumes the value: both alternatives are moved out, so the object must not be used again.
std::unique_ptr<Scorer> CombinedScorer::into_scorer(CombinerKind kind) && {
  if (auto* terms = std::get_if<std::vector<TermScorer>>(&value)) {
    return make_union(std::move(*terms), kind);
  }
  return std::move(std::get<std::unique_ptr<Scorer>>(value));
}

// Expects at least one scorer; combined_scorer skips empty groups before calling. A single scorer
// is returned boxed even when it is a term scorer, so it does not reach block-max WAND.
CombinedScorer union_scorers(std::vector<std::unique_ptr<Scorer>> scorers, CombinerKind kind) {
  if (scorers.size() == 1) return CombinedScorer{std::move(scorers[0])};
  // All types are checked before anything is moved, since a mixed group must still be whole for
  // the generic union.
  const bool all_terms = std::all_of(scorers.begin(), scorers.end(), [](const auto& s) {
    return dynamic_cast<const TermScorer*>(s.get()) != nullptr;
  });
  if (!all_terms) return CombinedScorer{make_union(std::move(scorers), kind)};
  std::vector<TermScorer> terms;
  terms.reserve(scorers.size());
  bool all_read_freqs = true;
  for (auto& s : scorers) {
    // The cast is valid because the check above found a TermScorer in each box. The frequency
    // option is read from terms.back(), as the boxed scorer has been moved from by then.
    terms.push_back(std::move(*static_cast<TermScorer*>(s.get())));
    all_read_freqs = all_read_freqs && terms.back().postings().block_cursor().freq_reading_option() ==
                                           FreqReadingOption::ReadFreq;
  }
  // One scorer that does not read frequencies is enough to send the whole group to the union.
  if (all_read_freqs) return CombinedScorer{std::move(terms)};
  return CombinedScorer{make_union(std::move(terms), kind)};
}

Result<BooleanWeight::Groups> BooleanWeight::scorers_by_occur(const SegmentReader& reader,
                                                              Score boost) const {
  Groups groups;
  // The boost goes to each clause alike, and the first clause that fails ends the call with its
  // error.
  for (const auto& [occur, weight] : clauses_) {
    auto s = weight->scorer(reader, boost);
    if (!s) return std::unexpected(std::move(s.error()));
    switch (occur) {
      case Occur::Should: groups.should.push_back(std::move(*s)); break;
      case Occur::Must: groups.must.push_back(std::move(*s)); break;
      case Occur::MustNot: groups.must_not.push_back(std::move(*s)); break;
    }
  }
  return groups;
}

Result<CombinedScorer> BooleanWeight::combined_scorer(const SegmentReader& reader, Score boost,
                                                      CombinerKind kind) const {
  auto groups = scorers_by_occur(reader, boost);
  if (!groups) return std::unexpected(std::move(groups.error()));
  std::optional<CombinedScorer> should;
  if (!groups->should.empty()) should = union_scorers(std::move(groups->should), kind);
  // Excluded documents are never scored, whatever the weight's kind.
  std::unique_ptr<Scorer> exclusion;
  if (!groups->must_not.empty()) {
    exclusion = union_scorers(std::move(groups->must_not), CombinerKind::Constant)
                    .into_scorer(CombinerKind::Constant);
  }
  std::unique_ptr<Scorer> required;
  if (!groups->must.empty()) required = intersect_scorers(std::move(groups->must));

  std::optional<CombinedScorer> positive;
  // With a Must group present, Should clauses can add score but never change which documents
  // match. Without scoring they are therefore dropped: Must a, Should b yields just the documents
  // of a.
  if (should && required) {
    if (scoring_enabled_) {
      positive = CombinedScorer{make_required_optional(
          std::move(required), std::move(*should).into_scorer(kind), kind)};
    } else {
      positive = CombinedScorer{std::move(required)};
    }
  } else if (required) {
    positive = CombinedScorer{std::move(required)};
  } else if (should) {
    positive = std::move(should);
  } else {
    // Only MustNot clauses, or none at all: nothing selects a document, so nothing matches.
    return CombinedScorer{std::make_unique<EmptyScorer>()};
  }
  // Returning the positive part untouched is what lets separate term scorers reach the caller.
  // With an exclusion they are united first, since ExcludeScorer takes one scorer.
  if (!exclusion) return std::move(*positive);
  return CombinedScorer{std::make_unique<ExcludeScorer>(std::move(*positive).into_scorer(kind),
                                                        std::move(exclusion))};
}

Result<std::unique_ptr<Scorer>> BooleanWeight::scorer(const SegmentReader& reader,
                                                      Score boost) const {
  if (clauses_.empty()) return std::make_unique<EmptyScorer>();
  // A lone clause needs no combining: its own scorer is returned, with the same boost, for Should
  // and Must alike.
  if (clauses_.size() == 1) {
    if (clauses_[0].first == Occur::MustNot) return std::make_unique<EmptyScorer>();
    return clauses_[0].second->scorer(reader, boost);
  }
  // Without scoring the unions take the constant combiner, whatever kind the weight was built
  // with.
  const CombinerKind kind = scoring_enabled_ ? kind_ : CombinerKind::Constant;
  auto combined = combined_scorer(reader, boost, kind);
  if (!combined) return std::unexpected(std::move(combined.error()));
  return std::move(*combined).into_scorer(kind);
}

Result<Explanation> BooleanWeight::explain(const SegmentReader& reader, DocId doc) const {
  auto s = scorer(reader, 1.0f);
  if (!s) return std::unexpected(std::move(s.error()));
  // The position is tested first so that seek is not asked to go backwards. If the scorer already
  // stands at 5 and document 3 is asked for, 3 is not a match.
  if ((*s)->doc() > doc || (*s)->seek(doc) != doc) {
    // A scorer that stopped on a read failure looks like one that ran past the document, so the
    // error is looked up before a miss is reported.
    if (auto e = (*s)->error()) return std::unexpected(std::move(*e));
    return std::unexpected(does_not_match(doc));
  }
  if (!scoring_enabled_) return Explanation("BooleanQuery with no scoring", 1.0f);
  // The total is the combined scorer's own score, not a sum over the details added below.
  Explanation e("BooleanClause. sum of ...", (*s)->score());
  for (const auto& [occur, weight] : clauses_) {
    if (occur == Occur::MustNot) continue;
    // A clause that does not hold the document simply adds no detail.
    if (auto detail = weight->explain(reader, doc)) e.add_detail(std::move(*detail));
  }
  return e;
}

Result<void> BooleanWeight::for_each(const SegmentReader& reader, DocCallback callback) const {
  auto combined = combined_scorer(reader, 1.0f, kind_);
  if (!combined) return std::unexpected(std::move(combined.error()));
  auto s = std::move(*combined).into_scorer(kind_);
  return for_each_scorer(*s, callback);
}

Result<void> BooleanWeight::for_each_no_score(const SegmentReader& reader,
                                              DocBatchCallback callback) const {
  auto combined = combined_scorer(reader, 1.0f, CombinerKind::Constant);
  if (!combined) return std::unexpected(std::move(combined.error()));
  auto s = std::move(*combined).into_scorer(CombinerKind::Constant);
  return for_each_no_score_scorer(*s, callback);
}

Result<void> BooleanWeight::for_each_pruning(Score threshold, const SegmentReader& reader,
                                             PruningCallback callback) const {
  // Calls combined_scorer rather than scorer, which would already have united the terms.
  auto combined = combined_scorer(reader, 1.0f, kind_);
  if (!combined) return std::unexpected(std::move(combined.error()));
  if (auto* terms = std::get_if<std::vector<TermScorer>>(&combined->value)) {
    return block_max_wand(std::move(*terms), threshold, callback);
  }
  // The variant has two alternatives, so the failed get_if above guarantees that this one is held.
  return for_each_pruning_scorer(threshold,
                                 *std::get<std::unique_ptr<Scorer>>(combined->value), callback);
}

std::unique_ptr<Query> BooleanQuery::box_clone() const {
  std::vector<Clause> clauses;
  clauses.reserve(clauses_.size());
  // Each subquery is cloned in turn, so the copy shares none with the original.
  for (const auto& [occur, query] : clauses_) clauses.emplace_back(occur, query->box_clone());
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

std::string BooleanQuery::debug() const {
  std::string out = "BooleanQuery { subqueries: [";
  for (size_t i = 0; i < clauses_.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(";
    out += occur_name(clauses_[i].first);
    out += ", " + clauses_[i].second->debug() + ")";
  }
  return out + "] }";
}

Result<std::unique_ptr<Weight>> BooleanQuery::weight(const EnableScoring& scoring) const {
  std::vector<BooleanWeight::Clause> weights;
  weights.reserve(clauses_.size());
  // The same scoring setting goes to the subqueries and to the weight itself, so both agree on
  // whether scores are computed.
  for (const auto& [occur, query] : clauses_) {
    auto w = query->weight(scoring);
    if (!w) return std::unexpected(std::move(w.error()));
    weights.emplace_back(occur, std::move(*w));
  }
  return std::make_unique<BooleanWeight>(std::move(weights), CombinerKind::Sum,
                                         scoring.is_scoring_enabled());
}

void BooleanQuery::query_terms(TermVisitor visitor) const {
  for (const auto& [occur, query] : clauses_) query->query_terms(visitor);
}

}  // namespace quernix
