/*
 * Runs phrase queries and holds the helpers that phrase-prefix queries share. PhraseQuery sorts
 * and checks its terms when built; its weight method confirms that the field has positions,
 * gathers BM25 statistics and copies everything into a PhraseWeight. That weight opens postings
 * for each segment and hands them to a PhraseScorer, which does the position matching. A term
 * absent from a segment travels as an empty optional, apart from real errors, and ends as an empty
 * scorer.
 */
#include "quernix/query/phrase_query.h"

#include <algorithm>

#include "quernix/reader/inverted_index_reader.h"
#include "quernix/reader/segment_reader.h"

namespace quernix {

Result<FieldNormReader> phrase_norms_for(const SegmentReader& reader, Field field, bool scoring) {
  // With scoring off, the norms file is not looked up at all. With scoring on, a field without
  // stored norms gets the constant reader instead of an error.
  if (scoring && reader.fieldnorms_readers().composite().open_read_with_idx(field)) {
    return reader.get_fieldnorms_reader(field);
  }
  return FieldNormReader::constant(reader.max_doc());
}

Result<void> check_field_has_positions(const Schema& schema, Field field) {
  const FieldEntry& entry = schema.field_entry(field);
  const TextFieldIndexing* indexing = entry.field_type.text_indexing();
  // Fields without text indexing give a null pointer here and are refused like those that record
  // less than positions.
  if (!indexing || indexing->record != RecordOption::Position) {
    return std::unexpected(QuernixError::with_text(
        QuernixError::Kind::SchemaError, "Applied phrase query on field " +
                                             debug_quote(entry.name) +
                                             ", which does not have positions indexed"));
  }
  return {};
}

// There are three outcomes: an error when reading fails, none when a term is absent, and otherwise
// one postings list per term in the given order, each keeping its offset.
Result<std::optional<std::vector<std::pair<size_t, SegmentPostings>>>> open_phrase_postings(
    const SegmentReader& reader, const PositionedTerms& terms) {
  std::vector<std::pair<size_t, SegmentPostings>> out;
  out.reserve(terms.size());
  for (const auto& [offset, term] : terms) {
    auto index = reader.inverted_index(term.field());
    if (!index) return std::unexpected(index.error());
    auto postings = (*index)->read_postings(term, RecordOption::Position);
    if (!postings) return std::unexpected(QuernixError::from_io_error(postings.error()));
    // A phrase needs all its terms, so the first absent one rules out the whole segment and the
    // remaining terms are not opened.
    if (!*postings) return std::nullopt;
    out.emplace_back(offset, std::move(**postings));
  }
  return out;
}

std::string positioned_terms_debug(const PositionedTerms& terms) {
  std::string out = "[";
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i) out += ", ";
    // g++ 12 -Wrestrict: a false report (memcpy overlap, char_traits.h) for literal + string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    out += "(" + std::to_string(terms[i].first) + ", " + terms[i].second.debug() + ")";
#pragma GCC diagnostic pop
  }
  return out + "]";
}

Result<std::optional<Bm25Weight>> phrase_bm25(const EnableScoring& scoring,
                                              const PositionedTerms& terms) {
  const Bm25StatisticsProvider* provider = scoring.statistics_provider();
  // No provider means that scoring is disabled, which is a valid result and not an error.
  if (!provider) return std::nullopt;
  std::vector<Term> plain;
  plain.reserve(terms.size());
  // Offsets play no part in the statistics. A term that occurs twice in the phrase is passed
  // twice.
  for (const auto& [_, t] : terms) plain.push_back(t);
  auto w = Bm25Weight::for_terms(*provider, plain);
  if (!w) return std::unexpected(w.error());
  return std::move(*w);
}

// Makes a fresh scorer for one segment. The boost goes into a separate BM25 weight, so bm25_ keeps
// its unboosted value for later calls and for explain, which builds its scorer with a boost of 1.
Result<std::optional<PhraseScorer>> PhraseWeight::build_scorer(const SegmentReader& reader,
                                                               Score boost) const {
  std::optional<Bm25Weight> bm25;
  if (bm25_) bm25 = bm25_->boost_by(boost);
  // There is always a first term, since PhraseQuery refuses fewer than two, and its field stands
  // for all of them because sort_phrase_terms has checked that they agree.
  auto norms = phrase_norms_for(reader, terms_.front().second.field(), bm25_.has_value());
  if (!norms) return std::unexpected(norms.error());
  auto postings = open_phrase_postings(reader, terms_);
  if (!postings) return std::unexpected(postings.error());
  if (!*postings) return std::nullopt;
  return PhraseScorer::new_with_offset(std::move(**postings), std::move(bm25),
                                       std::move(*norms), slop_, 0);
}

Result<std::unique_ptr<Scorer>> PhraseWeight::scorer(const SegmentReader& reader,
                                                     Score boost) const {
  return boxed_phrase_scorer<PhraseScorer>(*this, reader, boost);
}

Result<Explanation> PhraseWeight::explain(const SegmentReader& reader, DocId doc) const {
  // The shared helper seeks a new scorer to the document and passes its phrase count to BM25 as
  // the term frequency.
  return explain_phrase(*this, reader, doc, terms_.front().second.field(), bm25_, "Phrase Scorer",
                        [](const PhraseScorer& s) { return s.phrase_freq(); });
}

// The list must not be empty, because the first term supplies the field that the others are
// compared with. Pairs at offsets 2, 0, 2 come out as 0, 2, 2, with the two at offset 2 in their
// given order; the phrase-prefix query relies on this to pick its prefix.
Field sort_phrase_terms(PositionedTerms& terms) {
  std::stable_sort(terms.begin(), terms.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const Field field = terms.front().second.field();
  for (const auto& [_, t] : terms) {
    if (t.field() != field) panic("All terms from a phrase query must belong to the same field");
  }
  return field;
}

PositionedTerms phrase_terms_in_order(std::vector<Term> terms) {
  PositionedTerms pairs;
  pairs.reserve(terms.size());
  for (size_t i = 0; i < terms.size(); ++i) pairs.emplace_back(i, std::move(terms[i]));
  return pairs;
}

PhraseQuery PhraseQuery::from_positioned_terms(PositionedTerms terms, uint32_t slop) {
  // The check counts pairs, so the same term given twice is accepted. It runs before the sort,
  // which would read the front of an empty list.
  if (terms.size() < 2) panic("A phrase query is required to have strictly more than one term.");
  const Field field = sort_phrase_terms(terms);
  return PhraseQuery(std::move(terms), field, slop);
}

PhraseQuery PhraseQuery::make(std::vector<Term> terms) {
  return from_positioned_terms(phrase_terms_in_order(std::move(terms)));
}

std::string PhraseQuery::debug() const {
  return "PhraseQuery { field: Field(" + std::to_string(field_) +
         "), phrase_terms: " + positioned_terms_debug(terms_) +
         ", slop: " + std::to_string(slop_) + " }";
}

Result<std::unique_ptr<Weight>> PhraseQuery::weight(const EnableScoring& scoring) const {
  // Checked before any statistics are gathered, so a field without positions is refused even when
  // scoring is disabled.
  if (auto ok = check_field_has_positions(scoring.schema(), field_); !ok) {
    return std::unexpected(ok.error());
  }
  auto bm25 = phrase_bm25(scoring, terms_);
  if (!bm25) return std::unexpected(bm25.error());
  // The weight gets its own copy of the terms and slop; a later set_slop affects only weights
  // built after it.
  return std::make_unique<PhraseWeight>(terms_, std::move(*bm25), slop_);
}

void PhraseQuery::query_terms(TermVisitor visitor) const {
  // The flag tells the visitor that positions are needed for the term.
  for (const auto& [_, t] : terms_) visitor(t, true);
}

}  // namespace quernix
