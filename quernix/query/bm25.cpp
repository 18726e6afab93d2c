/*
 * Computes idf from document counts and turns it into a weight whose score needs only a fieldnorm
 * id and a term frequency. The for_ functions check the statistics, derive the idf and hand it to
 * create, which fills the length table that score and explain both read. Errors from the provider
 * are returned as they are.
 */
#include "quernix/query/bm25.h"

#include <cmath>
#include <string>

#include "quernix/common/fieldnorm.h"
#include "quernix/schema/term.h"

namespace quernix {

// With n = 2 of N = 10 the ratio is 8.5 / 2.5 = 3.4 and the idf ln 4.4, about 1.48. Even n = N
// stays above zero, as the ratio is then 0.5 / (N + 0.5).
Result<Score> bm25_idf(uint64_t doc_freq, uint64_t num_docs) {
  // Must come before the subtraction, which is unsigned and would wrap.
  if (doc_freq > num_docs) {
    return std::unexpected(QuernixError::data_corruption(
        std::nullopt, "a term's document frequency " + std::to_string(doc_freq) +
                          " is above the number of documents " + std::to_string(num_docs)));
  }
  const Score x = static_cast<Score>(num_docs - doc_freq);
  const Score n = static_cast<Score>(doc_freq);
  return std::log(1.0f + (x + 0.5f) / (n + 0.5f));
}

Bm25Weight Bm25Weight::create(Explanation idf_explain, Score average_fieldnorm) {
  Bm25Weight w;
  // The factor K1 + 1 = 2.2 is folded in here, so one occurrence in a field of average length
  // scores exactly the idf: 2.2 * 1 / (1 + 1.2) = 1.
  w.weight_ = idf_explain.value * (1.0f + kBm25K1);
  for (size_t id = 0; id < 256; ++id) {
    const Score dl = static_cast<Score>(id_to_fieldnorm(static_cast<uint8_t>(id)));
    // A field of average length gives 1.2, one twice as long 1.2 * (0.25 + 1.5) = 2.1.
    w.cache_[id] = kBm25K1 * (1.0f - kBm25B + kBm25B * dl / average_fieldnorm);
  }
  w.idf_explain_ = std::move(idf_explain);
  w.average_fieldnorm_ = average_fieldnorm;
  return w;
}

Result<Bm25Weight> Bm25Weight::for_one_term(uint64_t doc_freq, uint64_t num_docs,
                                            Score average_fieldnorm) {
  auto idf = bm25_idf(doc_freq, num_docs);
  if (!idf) return std::unexpected(idf.error());
  Explanation e("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))", *idf);
  e.add_const("n, number of docs containing this term", static_cast<Score>(doc_freq));
  e.add_const("N, total number of docs", static_cast<Score>(num_docs));
  return create(std::move(e), average_fieldnorm);
}

Result<Bm25Weight> Bm25Weight::for_terms(const Bm25StatisticsProvider& provider,
                                         std::span<const Term> terms) {
  if (terms.empty()) panic("Bm25 requires at least one term");
  const Field field = terms[0].field();
  for (const Term& t : terms) {
    if (t.field() != field) panic("All terms must belong to the same field.");
  }
  auto tokens = provider.total_num_tokens(field);
  if (!tokens) return std::unexpected(tokens.error());
  const uint64_t num_docs = provider.total_num_docs();
  const Score average =
      bm25_usable_average(static_cast<Score>(*tokens) / static_cast<Score>(num_docs));
  // Every document that holds a term adds at least one token to its field.
  auto doc_freq = [&](const Term& t) -> Result<uint64_t> {
    auto df = provider.doc_freq(t);
    if (df && *df > 0 && *tokens == 0) {
      return std::unexpected(QuernixError::data_corruption(
          std::nullopt, "the field's token count is 0, yet " + std::to_string(*df) +
                            " documents hold the term " + t.debug()));
    }
    return df;
  };
  // A lone term keeps the detailed idf explanation with n and N; several terms get one summed idf
  // without details.
  if (terms.size() == 1) {
    auto df = doc_freq(terms[0]);
    if (!df) return std::unexpected(df.error());
    return for_one_term(*df, num_docs, average);
  }
  Score sum = 0.0f;
  for (const Term& t : terms) {
    auto df = doc_freq(t);
    if (!df) return std::unexpected(df.error());
    auto idf = bm25_idf(*df, num_docs);
    if (!idf) return std::unexpected(idf.error());
    sum += *idf;
  }
  return create(Explanation("idf", sum), average);
}

Bm25Weight Bm25Weight::boost_by(Score boost) const {
  // Only the weight is scaled; the length table, average and idf explanation carry over.
  Bm25Weight w = *this;
  w.weight_ = weight_ * boost;
  return w;
}

Score Bm25Weight::max_score() const { return score(255, id_to_fieldnorm(255)); }

Explanation Bm25Weight::explain(uint8_t fieldnorm_id, uint32_t term_freq) const {
  const Score f = static_cast<Score>(term_freq);
  // The value comes from score itself, so the explanation can't drift from the ranking.
  Explanation top("TermQuery, product of...", score(fieldnorm_id, term_freq));
  top.add_const("(K1+1)", 1.0f + kBm25K1);
  if (idf_explain_) top.add_detail(*idf_explain_);
  Explanation tf("freq / (freq + k1 * (1 - b + b * dl / avgdl))", f / (f + cache_[fieldnorm_id]));
  tf.add_const("freq, occurrences of term within document", f);
  tf.add_const("k1, term saturation parameter", kBm25K1);
  tf.add_const("b, length normalization parameter", kBm25B);
  tf.add_const("dl, length of field", static_cast<Score>(id_to_fieldnorm(fieldnorm_id)));
  tf.add_const("avgdl, average length of field", average_fieldnorm_);
  top.add_detail(std::move(tf));
  return top;
}

}  // namespace quernix
