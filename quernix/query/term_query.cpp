/*
 * Turns a term into matches in three steps: the query builds a weight, the weight opens a scorer
 * per segment, and the scorer walks the term's postings. With scoring enabled the weight carries
 * BM25 statistics gathered over the whole searcher; otherwise it is a constant. The weight's
 * methods open a fresh scorer through specialized_scorer, except count on a segment without
 * deletes. A read failure during a walk looks like the end of the postings, so the walks check for
 * a stored error before reporting success.
 */
#include "quernix/query/term_query.h"

#include "quernix/reader/inverted_index_reader.h"
#include "quernix/reader/segment_reader.h"

namespace quernix {

Result<TermWeight> TermQuery::specialized_weight(const EnableScoring& scoring) const {
  const FieldEntry& entry = scoring.schema().field_entry(term_.field());
  if (!indexed_record_option(entry.field_type)) {
    return std::unexpected(QuernixError::with_text(
        QuernixError::Kind::SchemaError, "Field " + debug_quote(entry.name) + " is not indexed."));
  }
  // No provider means scoring is disabled. The requested option_ is then dropped for Basic, since
  // term frequencies have no effect on a constant score.
  if (const Bm25StatisticsProvider* provider = scoring.statistics_provider()) {
    auto bm25 = Bm25Weight::for_terms(*provider, std::span<const Term>(&term_, 1));
    if (!bm25) return std::unexpected(bm25.error());
    return TermWeight(term_, option_, std::move(*bm25), true);
  }
  return TermWeight(term_, RecordOption::Basic,
                    Bm25Weight::create(Explanation("<no score>", 1.0f), 1.0f), false);
}

Result<std::unique_ptr<Weight>> TermQuery::weight(const EnableScoring& scoring) const {
  auto w = specialized_weight(scoring);
  if (!w) return std::unexpected(w.error());
  return std::make_unique<TermWeight>(std::move(*w));
}

Result<TermScorer> TermWeight::specialized_scorer(const SegmentReader& reader,
                                                  Score boost) const {
  const Field field = term_.field();
  auto inverted = reader.inverted_index(field);
  if (!inverted) return std::unexpected(inverted.error());
  std::optional<FieldNormReader> fieldnorms;
  // Real field lengths are read when they can affect the score and the field has an entry for
  // them. In the other cases a constant reader stands in, sized to max_doc.
  if (scoring_enabled_ && reader.fieldnorms_readers().composite().open_read_with_idx(field)) {
    auto f = reader.get_fieldnorms_reader(field);
    if (!f) return std::unexpected(f.error());
    fieldnorms = std::move(*f);
  } else {
    fieldnorms = FieldNormReader::constant(reader.max_doc());
  }
  Bm25Weight weight = similarity_weight_.boost_by(boost);
  auto info = (*inverted)->get_term_info(term_);
  if (!info) return std::unexpected(QuernixError::from_io_error(info.error()));
  // The outer result reports a read error, the inner optional a term missing from this segment. A
  // missing term is normal and gives a scorer that starts at TERMINATED.
  if (!*info) return TermScorer(SegmentPostings::empty(), std::move(*fieldnorms), std::move(weight));
  auto postings = (*inverted)->read_postings_from_terminfo(**info, option_);
  if (!postings) return std::unexpected(QuernixError::from_io_error(postings.error()));
  return TermScorer(std::move(*postings), std::move(*fieldnorms), std::move(weight));
}

Result<std::unique_ptr<Scorer>> TermWeight::scorer(const SegmentReader& reader,
                                                   Score boost) const {
  auto s = specialized_scorer(reader, boost);
  if (!s) return std::unexpected(s.error());
  return std::make_unique<TermScorer>(std::move(*s));
}

Result<Explanation> TermWeight::explain(const SegmentReader& reader, DocId doc) const {
  auto s = specialized_scorer(reader, 1.0f);
  if (!s) return std::unexpected(s.error());
  // The scorer starts on its first match. If that is already past doc, seek is not called, because
  // it moves forward.
  if (s->doc() > doc || s->seek(doc) != doc) {
    // A failed read can also end on another doc, so the stored error takes precedence over "does
    // not match".
    if (auto e = s->error()) return std::unexpected(std::move(*e));
    return std::unexpected(does_not_match(doc));
  }
  Explanation e = s->explain();
  e.add_context("Term=" + term_.debug());
  return e;
}

Result<uint32_t> TermWeight::count(const SegmentReader& reader) const {
  // The dictionary's doc freq still includes deleted documents, so with deletes the postings must
  // be walked against the alive bitset.
  if (reader.alive_bitset()) {
    auto s = specialized_scorer(reader, 1.0f);
    if (!s) return std::unexpected(s.error());
    const uint32_t n = s->count(*reader.alive_bitset());
    if (auto ok = check_doc_set(*s); !ok) return std::unexpected(ok.error());
    return n;
  }
  auto inverted = reader.inverted_index(term_.field());
  if (!inverted) return std::unexpected(inverted.error());
  auto df = (*inverted)->doc_freq(term_);
  if (!df) return std::unexpected(QuernixError::from_io_error(df.error()));
  return *df;
}

Result<void> TermWeight::for_each(const SegmentReader& reader, DocCallback callback) const {
  auto s = specialized_scorer(reader, 1.0f);
  if (!s) return std::unexpected(s.error());
  return for_each_scorer(*s, callback);
}

Result<void> TermWeight::for_each_no_score(const SegmentReader& reader,
                                           DocBatchCallback callback) const {
  auto s = specialized_scorer(reader, 1.0f);
  if (!s) return std::unexpected(s.error());
  return for_each_no_score_scorer(*s, callback);
}

Result<void> TermWeight::for_each_pruning(Score threshold, const SegmentReader& reader,
                                          PruningCallback callback) const {
  auto s = specialized_scorer(reader, 1.0f);
  if (!s) return std::unexpected(s.error());
  return for_each_pruning_term_scorer(threshold, *s, callback);
}

// Walks block by block, where d is the next doc id to consider. The callback's return value
// becomes the new threshold, so later blocks are judged by it.
Result<void> for_each_pruning_term_scorer(Score threshold, TermScorer& s,
                                          PruningCallback callback) {
  DocId d = s.doc();
  for (;;) {
    // Passes over whole blocks without scoring their documents. With threshold 2.0, a block
    // maximum of 1.5 and a last doc of 400, d becomes 401 and the next block is tested.
    while (s.block_max_score() < threshold) {
      // Must come before the addition below: TERMINATED marks that no block follows.
      if (s.last_doc_in_block() == TERMINATED) return check_doc_set(s);
      d = s.last_doc_in_block() + 1;
      s.shallow_seek(d);
    }
    // shallow_seek moved just the block cursor; this brings the postings to the first doc at or
    // after d.
    d = s.seek(d);
    if (d == TERMINATED) break;
    for (;;) {
      const Score score = s.score();
      if (score > threshold) threshold = callback(d, score);
      // Leaves at the block's end instead of advancing, so the next block's maximum is tested
      // before its documents are read.
      if (d == s.last_doc_in_block()) break;
      d = s.advance();
      if (d == TERMINATED) return check_doc_set(s);
    }
    d += 1;
    s.shallow_seek(d);
  }
  return check_doc_set(s);
}

}  // namespace quernix
