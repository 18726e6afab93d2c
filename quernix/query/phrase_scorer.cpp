/*
 * Decides in which documents the terms of a phrase stand close enough to their places, and how
 * often. The factory gives each term a shift that lines up exact occurrences on one value. For
 * each common document check_positions narrows a candidate list term by term, then compares it
 * with the last term, for a plain yes or no or for a frequency. advance and seek stop only where
 * that check succeeds, and score uses the frequency it left behind, so the score belongs to the
 * current document alone.
 */
#include "quernix/query/phrase_scorer.h"

#include <algorithm>

namespace quernix {

// Works in place: out never runs ahead of i, so no value is overwritten before it is read.
void intersect_positions(std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  size_t i = 0, j = 0, out = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (a[i] > b[j]) {
      ++j;
    } else {
      a[out++] = a[i];
      ++i, ++j;
    }
  }
  a.resize(out);
}

uint32_t count_equal_pairs(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  size_t i = 0, j = 0;
  uint32_t count = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (a[i] > b[j]) {
      ++j;
    } else {
      ++count, ++i, ++j;
    }
  }
  return count;
}

PhraseScorer PhraseScorer::new_with_offset(std::vector<std::pair<size_t, SegmentPostings>> terms,
                                           std::optional<Bm25Weight> bm25,
                                           FieldNormReader fieldnorms, uint32_t slop,
                                           uint32_t extra_shift) {
  // Subtracting from the largest offset keeps every shift non-negative. For offsets 0 and 2 the
  // shifts are 2 and 0, so in "a x b" the positions 0 and 2 both read as 2.
  size_t max_offset = 0;
  for (const auto& [offset, _] : terms) max_offset = std::max(max_offset, offset);
  std::vector<OffsetPostings> docsets;
  docsets.reserve(terms.size());
  for (auto& [offset, postings] : terms) {
    docsets.emplace_back(std::move(postings),
                         static_cast<uint32_t>(max_offset + extra_shift - offset));
  }
  // Taken before docsets is moved into the intersection.
  const size_t n = docsets.size();
  PhraseScorer s(intersect_doc_sets(std::move(docsets)), n, std::move(bm25),
                 std::move(fieldnorms), slop);
  // The intersection starts on the first document with all terms, whose positions are still
  // unchecked. If they do not fit, the scorer moves on to its first real match.
  if (s.doc() != TERMINATED && !s.check_positions()) s.advance();
  return s;
}

PhraseScorer::PhraseScorer(Intersection intersection, size_t term_count,
                           std::optional<Bm25Weight> bm25, FieldNormReader fieldnorms,
                           uint32_t slop)
    : intersection_(std::move(intersection)),
      term_count_(term_count),
      fieldnorms_(std::move(fieldnorms)),
      bm25_(std::move(bm25)),
      slop_(slop) {
  // The buffers are reused from document to document; the reserve only spares the first regrowths,
  // and longer lists still grow.
  for (auto* v : {&candidate_positions_, &next_positions_, &candidate_slops_,
                  &scratch_positions_, &scratch_slops_}) {
    v->reserve(100);
  }
}

// k follows the order of the intersection, which need not be that of the phrase. Each term carries
// its own shift, so an exact match comes out the same in either order.
OffsetPostings& PhraseScorer::term(size_t k) {
  if (k == 0) return intersection_.left();
  if (k == 1) return intersection_.right();
  return intersection_.others()[k - 2];
}

DocId PhraseScorer::advance() {
  for (;;) {
    const DocId d = intersection_.advance();
    // The end is tested first, so positions are not read when there is no current document.
    if (d == TERMINATED || check_positions()) return d;
  }
}

DocId PhraseScorer::seek(DocId target) {
  const DocId d = intersection_.seek(target);
  if (d == TERMINATED || check_positions()) return d;
  // d itself failed, so the search goes on behind it and ends on the first match at or after
  // target.
  return advance();
}

Score PhraseScorer::score() {
  if (!bm25_) return 1.0f;
  return bm25_->score(fieldnorms_.fieldnorm_id(doc()), phrase_freq_);
}

bool PhraseScorer::check_positions() {
  term(0).positions(candidate_positions_);
  // An empty slop list reads as 0 for each candidate, which is right for the first term: it has
  // used no slop yet.
  if (slop_ > 0) candidate_slops_.clear();
  // The last term is left out, since it is compared differently below. With two terms the loop
  // does not run.
  for (size_t k = 1; k + 1 < term_count_ && !candidate_positions_.empty(); ++k) {
    term(k).positions(next_positions_);
    if (slop_ == 0) {
      intersect_positions(candidate_positions_, next_positions_);
    } else {
      merge_with_carried_slop(Mode::Keep);
    }
  }
  if (candidate_positions_.empty()) {
    if (bm25_) phrase_freq_ = 0;
    return false;
  }
  term(term_count_ - 1).positions(next_positions_);
  const auto& c = candidate_positions_;
  const auto& x = next_positions_;
  // Without a BM25 weight one pair within the slop settles the answer. Only the distance to the
  // last list counts here; slop carried from earlier terms is not added.
  if (!bm25_) {
    size_t a = 0, b = 0;
    while (a < c.size() && b < x.size()) {
      if (c[a] < x[b]) {
        if (x[b] - c[a] <= slop_) return true;
        ++a;
      } else {
        if (c[a] - x[b] <= slop_) return true;
        ++b;
      }
    }
    return false;
  }
  if (slop_ == 0) {
    phrase_freq_ = count_equal_pairs(c, x);
  } else if (term_count_ == 2) {
    size_t a = 0, b = 0;
    uint32_t count = 0;
    while (a < c.size() && b < x.size()) {
      if (c[a] < x[b] && x[b] - c[a] > slop_) {
        ++a;
      } else if (c[a] >= x[b] && c[a] - x[b] > slop_) {
        ++b;
      } else {
        ++count;
        // A next position serves one pair, and candidates up to it are used up with it. At slop 1,
        // candidates 5, 6 against 6, 7 count once: 5 takes 6, and candidate 6 is skipped.
        const uint32_t paired = x[b];
        ++b;
        ++a;
        while (a < c.size() && c[a] <= paired) ++a;
      }
    }
    phrase_freq_ = count;
  } else {
    phrase_freq_ = merge_with_carried_slop(Mode::Count);
  }
  return phrase_freq_ > 0;
}

// Neighbouring equal values collapse into one that keeps the smaller slop, so the two scratch
// lists stay parallel.
void PhraseScorer::push(uint32_t value, uint32_t slop) {
  if (!scratch_positions_.empty() && scratch_positions_.back() == value) {
    scratch_slops_.back() = std::min(scratch_slops_.back(), slop);
    return;
  }
  scratch_positions_.push_back(value);
  scratch_slops_.push_back(slop);
}

uint32_t PhraseScorer::merge_with_carried_slop(Mode mode) {
  auto& c = candidate_positions_;
  auto& s = candidate_slops_;
  const auto& x = next_positions_;
  const bool keep = mode == Mode::Keep;
  if (c.empty() || x.empty()) {
    if (keep) c.clear(), s.clear();
    return 0;
  }
  auto carried = [&](size_t k) -> uint64_t { return k < s.size() ? s[k] : 0; };
  // Sums are made in 64 bits, so a large distance plus a carried slop cannot wrap below the limit.
  const uint64_t max = slop_;
  size_t a = 0, b = 0;
  uint32_t count = 0;
  while (a < c.size() && b < x.size()) {
    const uint64_t sa = carried(a);
    uint32_t lo, hi;
    uint64_t e;
    const std::vector<uint32_t>* lower;
    size_t i0;
    if (c[a] < x[b]) {
      e = (x[b] - c[a]) + sa;
      if (e > max) {
        ++a;
        continue;
      }
      lo = c[a], hi = x[b], lower = &c, i0 = a;
    } else {
      e = (c[a] - x[b]) + sa;
      if (e > max) {
        ++b;
        continue;
      }
      lo = x[b], hi = c[a], lower = &x, i0 = b;
    }
    if (keep) {
      // Both ends and the lower list's values between them stay candidates, since the next term
      // may fit any of them. Each e is at most slop_, so the casts lose nothing.
      push(lo, static_cast<uint32_t>(e));
      for (size_t i = i0 + 1; i < lower->size() && (*lower)[i] <= hi; ++i) {
        e = (hi - (*lower)[i]) + sa;
        push((*lower)[i], static_cast<uint32_t>(e));
      }
      push(hi, static_cast<uint32_t>(e));
    }
    ++count, ++a, ++b;
  }
  if (!keep) return count;
  auto dist = [](uint32_t p, uint32_t q) -> uint64_t { return p > q ? p - q : q - p; };
  // One list has ended, but the rest of the other may still lie within reach of its last value.
  if (a < c.size()) {
    const uint32_t x_last = x.back();
    for (size_t k = a; k < c.size(); ++k) {
      const uint64_t e = dist(c[k], x_last) + carried(k);
      if (e <= max) push(c[k], static_cast<uint32_t>(e));
    }
  } else if (b < x.size()) {
    const uint32_t c_last = c.back();
    const uint64_t s_last = s.empty() ? 0 : s.back();
    for (size_t k = b; k < x.size(); ++k) {
      const uint64_t e = dist(x[k], c_last) + s_last;
      if (e <= max) push(x[k], static_cast<uint32_t>(e));
    }
  }
  // The result becomes the new candidates, and the old buffers are emptied for the next term; push
  // relies on finding them empty.
  c.swap(scratch_positions_);
  s.swap(scratch_slops_);
  scratch_positions_.clear();
  scratch_slops_.clear();
  return count;
}

}  // namespace quernix
