#pragma once
// The documents where the terms of a phrase stand at their relative positions: exactly (slop 0)
// or within a slop. Walks the intersection of the terms' postings (rarest first) and checks the
// positions of each common document; with BM25 the number of occurrences replaces the term
// frequency. Also serves the phrase part of the phrase prefix scorer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "quernix/query/bm25.h"
#include "quernix/query/intersection.h"
#include "quernix/reader/fieldnorm_reader.h"
#include "quernix/reader/segment_postings.h"

namespace quernix {

// A term's postings whose positions read shifted, so that an exact occurrence shows every term
// of the phrase at one position. Its own score plays no part (1.0): the phrase scores itself.
class OffsetPostings final : public Scorer {
 public:
  OffsetPostings(SegmentPostings postings, uint32_t shift)
      : postings_(std::move(postings)), shift_(shift) {}
  DocId advance() override { return postings_.advance(); }
  DocId seek(DocId target) override { return postings_.seek(target); }
  size_t fill_buffer(std::span<DocId, kDocBufferLen> buffer) override {
    return postings_.fill_buffer(buffer);
  }
  DocId doc() const override { return postings_.doc(); }
  uint32_t size_hint() const override { return postings_.size_hint(); }
  uint32_t count(const AliveBitSet& alive) override { return postings_.count(alive); }
  uint32_t count_including_deleted() override { return postings_.count_including_deleted(); }
  std::optional<QuernixError> error() const override { return postings_.error(); }
  Score score() override { return 1.0f; }
  void positions(std::vector<uint32_t>& out) { postings_.positions_with_offset(shift_, out); }

 private:
  SegmentPostings postings_;
  uint32_t shift_;
};

class PhraseScorer final : public Scorer {
 public:
  // terms: (offset, postings) of at least two terms. Every position reads shifted by
  // max offset + extra_shift - offset. Without a BM25 weight every match scores 1.0. Stands on
  // its first match.
  static PhraseScorer new_with_offset(std::vector<std::pair<size_t, SegmentPostings>> terms,
                                      std::optional<Bm25Weight> bm25, FieldNormReader fieldnorms,
                                      uint32_t slop, uint32_t extra_shift);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return intersection_.doc(); }
  uint32_t size_hint() const override { return intersection_.size_hint(); }
  std::optional<QuernixError> error() const override { return intersection_.error(); }
  Score score() override;

  // Occurrences in the current document; counted only with a BM25 weight.
  uint32_t phrase_freq() const { return phrase_freq_; }
  // What the last positions check left: the exact phrase's end positions are the values common
  // to both (the phrase prefix scorer reads them).
  std::vector<uint32_t>& candidate_positions() { return candidate_positions_; }
  const std::vector<uint32_t>& next_positions() const { return next_positions_; }

 private:
  using Intersection = IntersectionScorer<OffsetPostings, OffsetPostings>;
  PhraseScorer(Intersection intersection, size_t term_count, std::optional<Bm25Weight> bm25,
               FieldNormReader fieldnorms, uint32_t slop);

  OffsetPostings& term(size_t k);
  bool check_positions();
  enum class Mode { Keep, Count };
  uint32_t merge_with_carried_slop(Mode mode);
  void push(uint32_t value, uint32_t slop);

  Intersection intersection_;
  size_t term_count_;
  std::vector<uint32_t> candidate_positions_;
  std::vector<uint32_t> next_positions_;
  // The slop each candidate already used: wide enough for any slop a query can ask for.
  std::vector<uint32_t> candidate_slops_;
  std::vector<uint32_t> scratch_positions_;
  std::vector<uint32_t> scratch_slops_;
  uint32_t phrase_freq_ = 0;
  FieldNormReader fieldnorms_;
  std::optional<Bm25Weight> bm25_;
  uint32_t slop_;
};

// Keeps in a the values also in b (both ascending).
void intersect_positions(std::vector<uint32_t>& a, const std::vector<uint32_t>& b);
// The number of equal pairs of two ascending lists, each element used once.
uint32_t count_equal_pairs(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

}  // namespace quernix
