/*
 * Builds the scoring modes, where a non-null statistics provider is what turns scoring on, and
 * implements explain and count on top of the weight a query makes. A weight that cannot be made
 * passes its error on.
 */
#include "quernix/query/query.h"

#include "quernix/reader/searcher.h"

namespace quernix {

EnableScoring EnableScoring::enabled_from_searcher(const Searcher& searcher) {
  return EnableScoring(searcher.schema(), &searcher, &searcher);
}

// Only the statistics come from the provider. It and the searcher are held by pointer, so both
// must outlive the result.
EnableScoring EnableScoring::enabled_from_statistics_provider(
    const Bm25StatisticsProvider& provider, const Searcher& searcher) {
  return EnableScoring(searcher.schema(), &searcher, &provider);
}

EnableScoring EnableScoring::disabled_from_searcher(const Searcher& searcher) {
  return EnableScoring(searcher.schema(), &searcher, nullptr);
}

EnableScoring EnableScoring::disabled_from_schema(Schema schema) {
  return EnableScoring(std::move(schema), nullptr, nullptr);
}

Result<Explanation> Query::explain(const Searcher& searcher, DocAddress address) const {
  auto w = weight(EnableScoring::enabled_from_searcher(searcher));
  if (!w) return std::unexpected(w.error());
  return (*w)->explain(searcher.segment_reader(address.segment_ord), address.doc_id);
}

Result<uint64_t> Query::count(const Searcher& searcher) const {
  auto w = weight(EnableScoring::disabled_from_searcher(searcher));
  if (!w) return std::unexpected(w.error());
  uint64_t sum = 0;
  for (const SegmentReader& r : searcher.segment_readers()) {
    auto n = (*w)->count(r);
    // One failing segment discards the sum so far.
    if (!n) return std::unexpected(n.error());
    sum += *n;
  }
  return sum;
}

}  // namespace quernix
