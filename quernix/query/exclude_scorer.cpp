/*
 * Keeps the underlying scorer on a document the excluded one does not hold, or at its end. The
 * constructor, advance() and seek() pass each candidate to accept(), which pulls the excluded
 * cursor forward, so candidates must come in increasing order.
 */
#include "quernix/query/exclude_scorer.h"

namespace quernix {

ExcludeScorer::ExcludeScorer(std::unique_ptr<Scorer> underlying, std::unique_ptr<Scorer> excluded)
    : underlying_(std::move(underlying)), excluded_(std::move(excluded)) {
  for (DocId d = underlying_->doc(); d != TERMINATED && !accept(d);) d = underlying_->advance();
}

// With the excluded cursor on 9, doc 5 is accepted without a move, because seek() must not be
// given a target behind the cursor.
bool ExcludeScorer::accept(DocId d) {
  if (excluded_->doc() > d) return true;
  return excluded_->seek(d) != d;
}

DocId ExcludeScorer::advance() {
  for (;;) {
    const DocId c = underlying_->advance();
    if (c == TERMINATED || accept(c)) return c;
  }
}

DocId ExcludeScorer::seek(DocId target) {
  const DocId c = underlying_->seek(target);
  if (c == TERMINATED || accept(c)) return c;
  // The candidate is excluded, so the next accepted document is the first valid one past the
  // target.
  return advance();
}

std::optional<QuernixError> ExcludeScorer::error() const {
  if (auto e = underlying_->error()) return e;
  return excluded_->error();
}

std::unique_ptr<Scorer> make_required_optional(std::unique_ptr<Scorer> required,
                                               std::unique_ptr<Scorer> optional,
                                               CombinerKind kind) {
  if (kind == CombinerKind::Sum) {
    return std::make_unique<RequiredOptionalScorer<SumScoreCombiner>>(std::move(required),
                                                                     std::move(optional));
  }
  return std::make_unique<RequiredOptionalScorer<ConstantScoreCombiner>>(std::move(required),
                                                                        std::move(optional));
}

}  // namespace quernix
