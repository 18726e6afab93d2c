#include "quernix/collector/top_docs.h"

#include <limits>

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
  return limit_ > kMax - offset_ ? kMax : limit_ + offset_;
}

std::vector<ScoredDoc<DocAddress>> TopDocs::merge_segment_results(
    const std::vector<std::vector<ScoredDoc<DocAddress>>>& segment_results) const {
  TopNComputer<DocAddress> computer(top_n());
  for (const auto& segment : segment_results) {
    for (const auto& hit : segment) computer.push(hit.score, hit.doc);
  }
  std::vector<ScoredDoc<DocAddress>> sorted = std::move(computer).into_sorted_vec();
  if (offset_ >= sorted.size()) return {};
  sorted.erase(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(offset_));
  if (sorted.size() > limit_) sorted.resize(limit_);
  return sorted;
}

}  // namespace quernix
