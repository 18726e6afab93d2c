/*
 * Gathers the best-scoring live documents of an index in two passes that share one bounded buffer
 * type. For a segment, the weight hands its hits to a callback, which pushes the live ones and
 * answers with the buffer's current threshold so the weight can prune. The merge pass pushes the
 * segment lists through a second buffer and only then drops the offset. Segments must therefore
 * keep limit plus offset hits, since a skipped document can come from any of them.
 */
#include "quernix/collector/top_docs.h"

#include <limits>

#include "quernix/query/weight.h"
#include "quernix/reader/segment_reader.h"

namespace quernix {

Result<TopDocs> TopDocs::with_limit(std::size_t limit, std::size_t offset) {
  if (limit == 0) {
    return std::unexpected(QuernixError::with_text(QuernixError::Kind::InvalidArgument,
                                                   "Limit must be strictly greater than 0."));
  }
  return TopDocs(limit, offset);
}

std::size_t TopDocs::top_n() const {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // Comparing with kMax - offset_ avoids computing a sum that could wrap to a small bound.
  return limit_ > kMax - offset_ ? kMax : limit_ + offset_;
}

Result<TopDocs::Fruit> TopDocs::collect_segment(const Weight& weight, std::uint32_t segment_ord,
                                                const SegmentReader& reader) const {
  constexpr float kLowest = std::numeric_limits<float>::lowest();
  TopNComputer<std::uint32_t> computer(top_n());
  const AliveBitSet* alive = reader.alive_bitset();
  auto on_hit = [&](std::uint32_t doc, float score) -> float {
    if (alive == nullptr || alive->is_alive(doc)) computer.push(score, doc);
    // Deleted documents get an answer too; until the buffer first overflows it is the lowest
    // float, so nothing is pruned.
    return computer.threshold().value_or(kLowest);
  };
  if (auto r = weight.for_each_pruning(kLowest, reader, on_hit); !r) return std::unexpected(r.error());
  std::vector<ScoredDoc<std::uint32_t>> sorted = std::move(computer).into_sorted_vec();
  Fruit out;
  out.reserve(sorted.size());
  for (const auto& hit : sorted) out.push_back({hit.score, DocAddress{segment_ord, hit.doc}});
  return out;
}

std::vector<ScoredDoc<DocAddress>> TopDocs::merge_segment_results(
    const std::vector<std::vector<ScoredDoc<DocAddress>>>& segment_results) const {
  TopNComputer<DocAddress> computer(top_n());
  for (const auto& segment : segment_results) {
    for (const auto& hit : segment) computer.push(hit.score, hit.doc);
  }
  std::vector<ScoredDoc<DocAddress>> sorted = std::move(computer).into_sorted_vec();
  // This check keeps the erase below within the vector.
  if (offset_ >= sorted.size()) return {};
  sorted.erase(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(offset_));
  if (sorted.size() > limit_) sorted.resize(limit_);
  return sorted;
}

}  // namespace quernix
