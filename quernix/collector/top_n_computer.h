#pragma once

// The bounded candidate buffer behind top-document collection. Entries are ordered better
// first: higher score, then (on equal scores, and whenever a score is NaN, which ranks equal to
// anything) the lower doc. That order is not a strict weak ordering once NaN meets other
// scores, so the selection and sorts here are written to stay in bounds for any comparator;
// with ordinary scores they give the exact order.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace quernix {

template <class D>
struct ScoredDoc {
  float score = 0.0f;
  D doc{};
  bool operator==(const ScoredDoc&) const = default;
};

template <class D>
bool ranks_before(const ScoredDoc<D>& a, const ScoredDoc<D>& b) {
  if (a.score > b.score) return true;
  if (a.score < b.score) return false;
  return a.doc < b.doc;
}

namespace detail {

template <class D>
void insertion_sort(std::vector<ScoredDoc<D>>& v, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin + 1; i < end; ++i) {
    ScoredDoc<D> x = std::move(v[i]);
    std::size_t j = i;
    while (j > begin && ranks_before(x, v[j - 1])) {
      v[j] = std::move(v[j - 1]);
      --j;
    }
    v[j] = std::move(x);
  }
}

template <class D>
void sift_down(std::vector<ScoredDoc<D>>& v, std::size_t root, std::size_t len) {
  // The worst entry sits at the top, so moving it to the back each time sorts best first.
  for (;;) {
    std::size_t child = 2 * root + 1;
    if (child >= len) return;
    if (child + 1 < len && ranks_before(v[child], v[child + 1])) ++child;
    if (!ranks_before(v[root], v[child])) return;
    std::swap(v[root], v[child]);
    root = child;
  }
}

template <class D>
void heap_sort(std::vector<ScoredDoc<D>>& v) {
  const std::size_t n = v.size();
  for (std::size_t i = n / 2; i-- > 0;) sift_down(v, i, n);
  for (std::size_t end = n; end > 1; --end) {
    std::swap(v[0], v[end - 1]);
    sift_down(v, 0, end - 1);
  }
}

// Puts the best k entries before index k and the next best at index k.
template <class D>
void select_nth(std::vector<ScoredDoc<D>>& v, std::size_t k) {
  std::size_t lo = 0, hi = v.size();  // k lies in [lo, hi)
  while (hi - lo > 1) {
    std::size_t mid = lo + (hi - lo) / 2;
    // Median of three as pivot, moved to the back.
    if (ranks_before(v[mid], v[lo])) std::swap(v[mid], v[lo]);
    if (ranks_before(v[hi - 1], v[lo])) std::swap(v[hi - 1], v[lo]);
    if (ranks_before(v[mid], v[hi - 1])) std::swap(v[mid], v[hi - 1]);
    std::size_t store = lo;
    for (std::size_t i = lo; i + 1 < hi; ++i) {
      if (ranks_before(v[i], v[hi - 1])) std::swap(v[i], v[store++]);
    }
    std::swap(v[store], v[hi - 1]);
    if (store == k) return;
    if (k < store) {
      hi = store;
    } else {
      lo = store + 1;
    }
  }
}

}  // namespace detail

template <class D>
void sort_scored_docs(std::vector<ScoredDoc<D>>& v) {
  if (v.size() <= 20) {
    detail::insertion_sort(v, 0, v.size());
  } else {
    detail::heap_sort(v);
  }
}

template <class D>
class TopNComputer {
 public:
  // Limits from callers may be huge: the buffer grows with use and reserves a bounded amount.
  static constexpr std::size_t kMaxReserve = 1 << 12;

  explicit TopNComputer(std::size_t top_n) : top_n_(top_n) {
    std::size_t n = top_n_ == 0 ? 1 : top_n_;
    capacity_ = n > std::numeric_limits<std::size_t>::max() / 2
                    ? std::numeric_limits<std::size_t>::max()
                    : 2 * n;
    buffer_.reserve(capacity_ < kMaxReserve ? capacity_ : kMaxReserve);
  }

  std::optional<float> threshold() const { return threshold_; }
  std::size_t top_n() const { return top_n_; }
  const std::vector<ScoredDoc<D>>& buffer() const { return buffer_; }

  void push(float score, D doc) {
    if (threshold_ && score < *threshold_) return;
    if (buffer_.size() >= capacity_) threshold_ = truncate_top_n();
    buffer_.push_back({score, std::move(doc)});
  }

  // Cuts the buffer to its best top_n entries; the next best entry's score is the threshold.
  float truncate_top_n() {
    detail::select_nth(buffer_, top_n_);
    float t = buffer_[top_n_].score;
    buffer_.resize(top_n_);
    return t;
  }

  // The best top_n entries, best first.
  std::vector<ScoredDoc<D>> into_sorted_vec() && {
    if (buffer_.size() > top_n_) truncate_top_n();
    sort_scored_docs(buffer_);
    return std::move(buffer_);
  }

 private:
  std::vector<ScoredDoc<D>> buffer_;
  std::size_t top_n_;
  std::size_t capacity_;
  std::optional<float> threshold_;
};

}  // namespace quernix
