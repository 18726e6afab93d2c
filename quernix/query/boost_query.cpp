/*
 * Builds the boosted weight and its texts: weight() asks the inner query first, then wraps the
 * result only if scores are wanted.
 */
#include "quernix/query/boost_query.h"

#include "quernix/common/float_text.h"

namespace quernix {

Result<Explanation> BoostWeight::explain(const SegmentReader& reader, DocId doc) const {
  auto inner = inner_->explain(reader, doc);
  if (!inner) return std::unexpected(std::move(inner.error()));
  // The inner value must be read before inner is moved into the detail; 2 with a boost of 3 gives
  // 6.
  Explanation e("Boost x" + f32_display_text(boost_) + " of ...", inner->value * boost_);
  e.add_detail(std::move(*inner));
  return e;
}

std::string BoostQuery::debug() const {
  return "Boost(query=" + query_->debug() + ", boost=" + f32_display_text(boost_) + ")";
}

Result<std::unique_ptr<Weight>> BoostQuery::weight(const EnableScoring& scoring) const {
  auto inner = query_->weight(scoring);
  if (!inner) return std::unexpected(std::move(inner.error()));
  if (!scoring.is_scoring_enabled()) return std::move(*inner);
  return std::make_unique<BoostWeight>(std::move(*inner), boost_);
}

}  // namespace quernix
