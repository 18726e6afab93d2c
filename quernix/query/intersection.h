#pragma once
// The documents of every member, found by leap-frogging from the member with the smallest size
// hint: left and right are the two rarest, others the rest by ascending hint. The score is
// (left + right), then plus the others' sum.

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/query/doc_set.h"
#include "quernix/query/score_combiner.h"

namespace quernix {

// Seeks every member, in order, to the largest current doc until all agree; returns that doc
// (TERMINATED when one member runs out). member(i) gives the i-th of n > 0 doc sets.
template <class Get>
DocId go_to_first_doc(size_t n, Get&& member) {
  if (n == 0) panic("assertion failed: !docsets.is_empty()");
  DocId candidate = 0;
  for (size_t i = 0; i < n; ++i) candidate = std::max(candidate, member(i).doc());
  for (size_t i = 0; i < n;) {
    const DocId s = member(i).seek(candidate);
    if (s > candidate) {
      candidate = member(i).doc();
      i = 0;
    } else {
      ++i;
    }
  }
  return candidate;
}

template <class Pair, class Other>
class IntersectionScorer final : public Scorer {
 public:
  // left's size hint is at most right's, and right's at most each other's; the members already
  // share their current doc (go_to_first_doc).
  IntersectionScorer(Pair left, Pair right, std::vector<Other> others)
      : left_(std::move(left)), right_(std::move(right)), others_(std::move(others)) {}

  DocId advance() override { return align(member_ref(left_).advance()); }
  DocId seek(DocId target) override {
    member_ref(left_).seek(target);
    return go_to_first_doc(2 + others_.size(), [this](size_t i) -> DocSet& { return at(i); });
  }
  DocId doc() const override { return member_ref(left_).doc(); }
  uint32_t size_hint() const override { return member_ref(left_).size_hint(); }
  Score score() override {
    Score s = member_ref(left_).score() + member_ref(right_).score();
    if (others_.empty()) return s;
    Score rest = 0.0f;
    for (Other& o : others_) rest += member_ref(o).score();
    return s + rest;
  }
  std::optional<QuernixError> error() const override {
    if (auto e = member_ref(left_).error()) return e;
    if (auto e = member_ref(right_).error()) return e;
    for (const Other& o : others_) {
      if (auto e = member_ref(o).error()) return e;
    }
    return std::nullopt;
  }

  Pair& left() { return left_; }
  Pair& right() { return right_; }
  std::vector<Other>& others() { return others_; }

 private:
  DocSet& at(size_t i) {
    if (i == 0) return member_ref(left_);
    if (i == 1) return member_ref(right_);
    return member_ref(others_[i - 2]);
  }
  DocId align(DocId candidate) {
    auto& left = member_ref(left_);
    auto& right = member_ref(right_);
    for (;;) {
      for (;;) {
        const DocId r = right.seek(candidate);
        candidate = left.seek(r);
        if (candidate == r) break;
      }
      bool agreed = true;
      for (Other& o : others_) {
        const DocId s = member_ref(o).seek(candidate);
        if (s > candidate) {
          candidate = left.seek(s);
          agreed = false;
          break;
        }
      }
      if (agreed) return candidate;
    }
  }

  Pair left_;
  Pair right_;
  std::vector<Other> others_;
};

// The intersection of general scorers: none gives an EmptyScorer, one is returned unchanged,
// members that share no document give an EmptyScorer. When the two rarest are term scorers
// they are held inline.
std::unique_ptr<Scorer> intersect_scorers(std::vector<std::unique_ptr<Scorer>> scorers);

// The intersection of at least two doc sets of one type (the phrase scorers' postings); it
// starts exhausted when they share no document.
template <class D>
IntersectionScorer<D, D> intersect_doc_sets(std::vector<D> docsets) {
  if (docsets.size() < 2) panic("assertion failed: num_docsets >= 2");
  std::stable_sort(docsets.begin(), docsets.end(), [](const D& a, const D& b) {
    return member_ref(a).size_hint() < member_ref(b).size_hint();
  });
  go_to_first_doc(docsets.size(), [&](size_t i) -> DocSet& { return member_ref(docsets[i]); });
  D left = std::move(docsets[0]);
  D right = std::move(docsets[1]);
  docsets.erase(docsets.begin(), docsets.begin() + 2);
  return IntersectionScorer<D, D>(std::move(left), std::move(right), std::move(docsets));
}

}  // namespace quernix
