#pragma once
// BM25 scoring in 32-bit floats: K1 = 1.2, B = 0.75, idf = ln(1 + (N - n + 0.5) / (n + 0.5)),
// score = weight * tf / (tf + K1 * (1 - B + B * dl / avgdl)) with the length term precomputed
// for each of the 256 fieldnorm ids. The statistics are taken once, over all segments of a
// searcher, when a weight is built.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "quernix/common/error.h"
#include "quernix/query/explanation.h"
#include "quernix/schema/schema.h"

namespace quernix {

class Term;

inline constexpr Score kBm25K1 = 1.2f;
inline constexpr Score kBm25B = 0.75f;

// The corpus statistics of BM25; every count includes deleted documents.
class Bm25StatisticsProvider {
 public:
  virtual ~Bm25StatisticsProvider() = default;
  virtual Result<uint64_t> total_num_tokens(Field field) const = 0;
  virtual uint64_t total_num_docs() const = 0;
  virtual Result<uint64_t> doc_freq(const Term& term) const = 0;
};

// idf(n, N); DataCorruption when n > N, which only damaged term infos can give.
Result<Score> bm25_idf(uint64_t doc_freq, uint64_t num_docs);

class Bm25Weight {
 public:
  // Stops for an empty list ("Bm25 requires at least one term") or terms of several fields
  // ("All terms must belong to the same field."): faults of the caller.
  static Result<Bm25Weight> for_terms(const Bm25StatisticsProvider& provider,
                                      std::span<const Term> terms);
  static Result<Bm25Weight> for_one_term(uint64_t doc_freq, uint64_t num_docs,
                                         Score average_fieldnorm);
  static Bm25Weight create(Explanation idf_explain, Score average_fieldnorm);

  Bm25Weight boost_by(Score boost) const;
  Score score(uint8_t fieldnorm_id, uint32_t term_freq) const {
    const Score tf = static_cast<Score>(term_freq);
    return weight_ * (tf / (tf + cache_[fieldnorm_id]));
  }
  // The score of the longest field with the term as every one of its tokens: no document of
  // this weight scores higher.
  Score max_score() const;
  Explanation explain(uint8_t fieldnorm_id, uint32_t term_freq) const;

  Score weight() const { return weight_; }
  Score average_fieldnorm() const { return average_fieldnorm_; }
  const std::optional<Explanation>& idf_explain() const { return idf_explain_; }

 private:
  std::optional<Explanation> idf_explain_;
  Score weight_ = 0.0f;
  std::array<Score, 256> cache_{};
  Score average_fieldnorm_ = 0.0f;
};

}  // namespace quernix
