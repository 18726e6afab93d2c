#pragma once
// The documents of any member, each once, in increasing order. Members are drained a window of
// 4,096 doc ids at a time into a bit set (and, when scores are summed, one sum per position), so
// each member is touched once per window; a seek far ahead re-positions the members instead.
// A member that ends, also on damaged data, leaves the list; the union keeps its error.

#include <array>
#include <bit>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "quernix/query/doc_set.h"
#include "quernix/query/score_combiner.h"

namespace quernix {

template <class Member, class Combiner>
class UnionScorer final : public Scorer {
 public:
  static constexpr uint32_t kWindow = 4096;

  // Members already on TERMINATED are dropped; the union starts on its first document.
  explicit UnionScorer(std::vector<Member> members);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return doc_; }
  // The largest member hint, 0 without members.
  uint32_t size_hint() const override;
  // Counts whole windows by population count; the union is used up afterwards.
  uint32_t count_including_deleted() override;
  Score score() override { return score_; }
  std::optional<QuernixError> error() const override;

 private:
  static constexpr bool kSums = !std::is_same_v<Combiner, ConstantScoreCombiner>;
  struct NoScores {};

  bool refill();
  // Moves the last member into position i, keeping the leaving member's error.
  void drop_member(size_t i);
  void clear_scores_of_word(size_t word);

  std::vector<Member> members_;
  std::array<uint64_t, kWindow / 64> window_bits_{};
  std::conditional_t<kSums, std::array<Combiner, kWindow>, NoScores> window_scores_{};
  size_t cursor_ = kWindow / 64;
  DocId window_offset_ = 0;
  DocId doc_ = 0;
  Score score_ = 0.0f;
  std::optional<QuernixError> error_;
};

template <class Member, class Combiner>
UnionScorer<Member, Combiner>::UnionScorer(std::vector<Member> members) {
  members_.reserve(members.size());
  for (Member& m : members) {
    if (member_ref(m).doc() != TERMINATED) {
      members_.push_back(std::move(m));
    } else if (auto e = member_ref(m).error(); e && !error_) {
      error_ = std::move(e);
    }
  }
  if (refill()) {
    advance();
  } else {
    doc_ = TERMINATED;
  }
}

template <class Member, class Combiner>
void UnionScorer<Member, Combiner>::drop_member(size_t i) {
  if (auto e = member_ref(members_[i]).error(); e && !error_) error_ = std::move(e);
  if (i + 1 != members_.size()) members_[i] = std::move(members_.back());
  members_.pop_back();
}

template <class Member, class Combiner>
bool UnionScorer<Member, Combiner>::refill() {
  if (members_.empty()) return false;
  DocId min = TERMINATED;
  for (const Member& m : members_) min = std::min(min, member_ref(m).doc());
  if (min == TERMINATED) {
    while (!members_.empty()) drop_member(members_.size() - 1);
    return false;
  }
  window_offset_ = min;
  cursor_ = 0;
  doc_ = min;
  for (size_t i = 0; i < members_.size();) {
    auto& m = member_ref(members_[i]);
    DocId d = m.doc();
    bool ended = false;
    // A doc id below the window start (impossible for a sound member) wraps to a position
    // past the window, so nothing is ever written outside it.
    for (uint32_t pos = d - min; pos < kWindow; pos = d - min) {
      window_bits_[pos / 64] |= uint64_t{1} << (pos % 64);
      if constexpr (kSums) window_scores_[pos].update(m);
      d = m.advance();
      if (d == TERMINATED) {
        ended = true;
        break;
      }
    }
    if (ended) {
      drop_member(i);
    } else {
      ++i;
    }
  }
  return true;
}

template <class Member, class Combiner>
DocId UnionScorer<Member, Combiner>::advance() {
  for (;;) {
    for (; cursor_ < window_bits_.size(); ++cursor_) {
      uint64_t& word = window_bits_[cursor_];
      if (word == 0) continue;
      const uint32_t pos = static_cast<uint32_t>(cursor_ * 64 + std::countr_zero(word));
      word &= word - 1;
      doc_ = window_offset_ + pos;
      if constexpr (kSums) {
        score_ = window_scores_[pos].score();
        window_scores_[pos].clear();
      } else {
        score_ = 1.0f;
      }
      return doc_;
    }
    if (!refill()) {
      doc_ = TERMINATED;
      return doc_;
    }
  }
}

template <class Member, class Combiner>
void UnionScorer<Member, Combiner>::clear_scores_of_word(size_t word) {
  if constexpr (kSums) {
    for (size_t p = 64 * word; p < 64 * word + 64; ++p) window_scores_[p].clear();
  }
}

template <class Member, class Combiner>
DocId UnionScorer<Member, Combiner>::seek(DocId target) {
  if (doc_ >= target) return doc_;
  const uint32_t gap = target - window_offset_;
  if (gap < kWindow) {
    const size_t w = gap / 64;
    for (; cursor_ < w; ++cursor_) {
      window_bits_[cursor_] = 0;
      clear_scores_of_word(cursor_);
    }
    DocId d;
    do {
      d = advance();
    } while (d < target);
    return d;
  }
  window_bits_.fill(0);
  for (size_t w = 0; w < window_bits_.size(); ++w) clear_scores_of_word(w);
  for (size_t i = 0; i < members_.size();) {
    auto& m = member_ref(members_[i]);
    if (m.doc() < target && m.seek(target) == TERMINATED) {
      drop_member(i);
    } else {
      ++i;
    }
  }
  if (!refill()) {
    doc_ = TERMINATED;
    return doc_;
  }
  return advance();
}

template <class Member, class Combiner>
uint32_t UnionScorer<Member, Combiner>::size_hint() const {
  uint32_t hint = 0;
  for (const Member& m : members_) hint = std::max(hint, member_ref(m).size_hint());
  return hint;
}

template <class Member, class Combiner>
uint32_t UnionScorer<Member, Combiner>::count_including_deleted() {
  if (doc_ == TERMINATED) return 0;
  uint32_t count = 1;
  for (size_t w = cursor_; w < window_bits_.size(); ++w) count += std::popcount(window_bits_[w]);
  for (;;) {
    window_bits_.fill(0);
    if (!refill()) break;
    for (uint64_t word : window_bits_) count += std::popcount(word);
  }
  cursor_ = window_bits_.size();
  doc_ = TERMINATED;
  return count;
}

template <class Member, class Combiner>
std::optional<QuernixError> UnionScorer<Member, Combiner>::error() const {
  if (error_) return error_;
  for (const Member& m : members_) {
    if (auto e = member_ref(m).error()) return e;
  }
  return std::nullopt;
}

// A union of the members with combiners of the given kind; a union of term scorers keeps them
// inline and calls them directly.
template <class Member>
std::unique_ptr<Scorer> make_union(std::vector<Member> members, CombinerKind kind) {
  if (kind == CombinerKind::Sum) {
    return std::make_unique<UnionScorer<Member, SumScoreCombiner>>(std::move(members));
  }
  return std::make_unique<UnionScorer<Member, ConstantScoreCombiner>>(std::move(members));
}

}  // namespace quernix
