/*
 * Finds documents where leading terms form a phrase and a term starting with a given prefix
 * follows. PhrasePrefixQuery sorts its terms and splits off the last as the prefix; its weight
 * method hands a lone prefix to a range query and otherwise builds a PhrasePrefixWeight. For each
 * segment that weight opens the leading postings, expands the prefix into suffix postings and
 * passes both to PhrasePrefixScorer. The scorer walks the leading part and keeps a document when
 * count_suffix_matches finds a suffix in place. Leading part and suffixes move forward together,
 * so targets must not go backwards.
 */
#include "quernix/query/phrase_prefix_query.h"

#include <algorithm>

#include "quernix/query/automaton_weight.h"
#include "quernix/query/range_query.h"
#include "quernix/reader/inverted_index_reader.h"
#include "quernix/reader/segment_reader.h"
#include "quernix/termdict/termdict.h"

namespace quernix {

PhrasePrefixScorer PhrasePrefixScorer::make(
    std::vector<std::pair<size_t, SegmentPostings>> leading, std::optional<Bm25Weight> bm25,
    FieldNormReader fieldnorms, std::vector<SegmentPostings> suffixes, size_t prefix_offset) {
  // The prefix counts as the second term, so a single leading term is enough.
  if (leading.empty()) panic("PhrasePrefixScorer must have at least two terms");
  size_t max_offset = prefix_offset;
  for (const auto& [offset, _] : leading) max_offset = std::max(max_offset, offset);
  // Starting max_offset at prefix_offset keeps this subtraction from going below zero.
  // PhrasePrefixQuery sorts the prefix last, so through it the shift is 0.
  const auto suffix_shift = static_cast<uint32_t>(max_offset - prefix_offset);
  std::optional<PhrasePrefixScorer> s;
  if (leading.size() == 1) {
    const size_t p = leading.front().first;
    // Added to the leading term's positions, this distance gives where the prefix must stand. With
    // the term at offset 0 and the prefix at 2, an occurrence at position 5 asks for a suffix at
    // 7. The prefix must not come before the term, or the unsigned subtraction wraps.
    OneTerm one{std::move(leading.front().second), static_cast<uint32_t>(prefix_offset - p), {}};
    one.term_positions.reserve(100);
    s.emplace(PhrasePrefixScorer(std::move(one), std::move(suffixes), suffix_shift));
  } else {
    s.emplace(PhrasePrefixScorer(PhraseScorer::new_with_offset(std::move(leading), std::move(bm25),
                                                               std::move(fieldnorms), 0, 1),
                                 std::move(suffixes), suffix_shift));
  }
  // The leading part may start on a document without a fitting suffix, so the scorer moves on
  // until it stands on a real match. The terminated check comes first because there are no
  // positions to read after the end.
  if (s->doc() != TERMINATED && !s->count_suffix_matches()) s->advance();
  return std::move(*s);
}

DocId PhrasePrefixScorer::doc() const {
  if (auto* one = std::get_if<OneTerm>(&part_)) return one->postings.doc();
  return std::get<PhraseScorer>(part_).doc();
}

uint32_t PhrasePrefixScorer::size_hint() const {
  if (auto* one = std::get_if<OneTerm>(&part_)) return one->postings.size_hint();
  return std::get<PhraseScorer>(part_).size_hint();
}

std::optional<QuernixError> PhrasePrefixScorer::error() const {
  std::optional<QuernixError> e;
  if (auto* one = std::get_if<OneTerm>(&part_)) {
    e = one->postings.error();
  } else {
    e = std::get<PhraseScorer>(part_).error();
  }
  // The leading part's error wins; the suffixes are asked in order until one reports an error.
  for (const SegmentPostings& p : suffixes_) {
    if (e) break;
    e = p.error();
  }
  return e;
}

// Compares the positions where the leading part expects the prefix with those of each suffix term
// in the current document, and stores the number of equal pairs. For "a bc a bd" with the query a,
// b*, the expected positions are 1 and 3; bc gives one match and bd another, so the count is 2.
bool PhrasePrefixScorer::count_suffix_matches() {
  const DocId d = doc();
  std::vector<uint32_t>* ends;
  if (auto* one = std::get_if<OneTerm>(&part_)) {
    // Empty means not yet read for this document. The positions are kept until the postings move,
    // so a repeated call reuses them.
    if (one->term_positions.empty()) {
      one->postings.positions_with_offset(one->prefix_distance, one->term_positions);
    }
    ends = &one->term_positions;
  } else {
    auto& phrase = std::get<PhraseScorer>(part_);
    intersect_positions(phrase.candidate_positions(), phrase.next_positions());
    ends = &phrase.candidate_positions();
  }
  uint32_t count = 0;
  for (SegmentPostings& suffix : suffixes_) {
    // Suffixes advance lazily, only when a leading match needs them. One already past this
    // document cannot contain it and must not be sought backwards; it stays where it is for a
    // later document.
    if (suffix.doc() > d || suffix.seek(d) != d) continue;
    suffix.positions_with_offset(suffix_shift_, suffix_positions_);
    if (!ends->empty()) count += count_equal_pairs(*ends, suffix_positions_);
  }
  prefix_phrase_freq_ = count;
  return count > 0;
}

DocId PhrasePrefixScorer::advance() {
  for (;;) {
    DocId d;
    if (auto* one = std::get_if<OneTerm>(&part_)) {
      // Without clearing, count_suffix_matches would take the previous document's positions for
      // those of the new one.
      one->term_positions.clear();
      d = one->postings.advance();
    } else {
      d = std::get<PhraseScorer>(part_).advance();
    }
    if (d == TERMINATED || count_suffix_matches()) return d;
  }
}

DocId PhrasePrefixScorer::seek(DocId target) {
  DocId d;
  if (auto* one = std::get_if<OneTerm>(&part_)) {
    // When the postings already stand at or past the target they do not move, so the cached
    // positions still belong to the current document and are kept.
    if (one->postings.doc() < target) one->term_positions.clear();
    d = one->postings.seek(target);
  } else {
    d = std::get<PhraseScorer>(part_).seek(target);
  }
  if (d == TERMINATED || count_suffix_matches()) return d;
  // The leading terms matched here but no suffix did, so the search goes on to the next full
  // match, which may lie beyond the target.
  return advance();
}

Score PhrasePrefixScorer::score() {
  if (auto* one = std::get_if<OneTerm>(&part_)) return one->term_positions.empty() ? 0.0f : 1.0f;
  return std::get<PhraseScorer>(part_).score();
}

Result<std::optional<PhrasePrefixScorer>> PhrasePrefixWeight::build_scorer(
    const SegmentReader& reader, Score boost) const {
  std::optional<Bm25Weight> bm25;
  if (bm25_) bm25 = bm25_->boost_by(boost);
  // Reading the first leading term is sound because PhrasePrefixQuery::weight never builds this
  // weight for a lone prefix.
  auto norms = phrase_norms_for(reader, leading_.front().second.field(), bm25_.has_value());
  if (!norms) return std::unexpected(norms.error());
  auto leading = open_phrase_postings(reader, leading_);
  if (!leading) return std::unexpected(leading.error());
  if (!*leading) return std::nullopt;

  const Term& prefix = prefix_.second;
  auto index = reader.inverted_index(prefix.field());
  if (!index) return std::unexpected(index.error());
  TermStreamerBuilder builder = (*index)->terms().range();
  builder.ge(prefix.value_bytes());
  // The dictionary range holds the keys that start with the prefix: for "ab", from "ab" up to but
  // excluding "ac". A prefix with no upper bound, such as one of 0xFF bytes alone, leaves the
  // range open to the last key.
  if (auto end = prefix_upper_bound(prefix.value_bytes())) builder.lt(*end);
  TermStreamer stream = builder.into_stream();
  std::vector<SegmentPostings> suffixes;
  suffixes.reserve(max_expansions_);
  // The limit is tested before the stream advances, so reading stops at max_expansions_ terms. The
  // cut is made per segment and in key order, so the same limit can admit different terms in
  // different segments. A limit of 0 gives no suffixes and therefore no matches.
  while (suffixes.size() < max_expansions_ && stream.advance()) {
    auto postings = (*index)->read_postings_from_terminfo(stream.value(), RecordOption::Position);
    if (!postings) return std::unexpected(QuernixError::from_io_error(postings.error()));
    suffixes.push_back(std::move(*postings));
  }
  // A stream that stops on a read failure looks like one that reached its end, so the error is
  // checked before the expansion is used.
  if (stream.error()) return std::unexpected(QuernixError::from_io_error(*stream.error()));
  return PhrasePrefixScorer::make(std::move(**leading), std::move(bm25), std::move(*norms),
                                  std::move(suffixes), prefix_.first);
}

Result<std::unique_ptr<Scorer>> PhrasePrefixWeight::scorer(const SegmentReader& reader,
                                                           Score boost) const {
  return boxed_phrase_scorer<PhrasePrefixScorer>(*this, reader, boost);
}

Result<Explanation> PhrasePrefixWeight::explain(const SegmentReader& reader, DocId doc) const {
  return explain_phrase(*this, reader, doc, leading_.front().second.field(), bm25_,
                        "Phrase Prefix Scorer",
                        [](const PhrasePrefixScorer& s) { return s.prefix_phrase_freq(); });
}

PhrasePrefixQuery PhrasePrefixQuery::new_with_offset(PositionedTerms terms) {
  if (terms.empty()) panic("A phrase prefix query is required to have at least one term.");
  PhrasePrefixQuery q;
  // Sorting has to come before the last pair is taken as the prefix. Among equal offsets the pair
  // given last becomes the prefix.
  q.field_ = sort_phrase_terms(terms);
  q.prefix_ = std::move(terms.back());
  terms.pop_back();
  q.phrase_terms_ = std::move(terms);
  return q;
}

PhrasePrefixQuery PhrasePrefixQuery::make(std::vector<Term> terms) {
  return new_with_offset(phrase_terms_in_order(std::move(terms)));
}

std::string PhrasePrefixQuery::debug() const {
  return "PhrasePrefixQuery { field: Field(" + std::to_string(field_) +
         "), phrase_terms: " + positioned_terms_debug(phrase_terms_) + ", prefix: (" +
         std::to_string(prefix_.first) + ", " + prefix_.second.debug() +
         "), max_expansions: " + std::to_string(max_expansions_) + " }";
}

Result<std::unique_ptr<Weight>> PhrasePrefixQuery::weight(const EnableScoring& scoring) const {
  // A lone prefix has no neighbour to be placed against, so this branch comes before the positions
  // check and also works on fields indexed without positions. The expansion limit is passed on to
  // the range query.
  if (phrase_terms_.empty()) {
    const Term& prefix = prefix_.second;
    const auto value = prefix.value_bytes();
    ByteBound upper = ByteBound::unbounded();
    if (auto end = prefix_upper_bound(value)) upper = ByteBound::excluded(std::move(*end));
    const RangeQuery range(scoring.schema().field_entry(field_).name, prefix.typ(),
                           ByteBound::included({value.begin(), value.end()}), std::move(upper),
                           max_expansions_);
    return range.weight(scoring);
  }
  if (auto ok = check_field_has_positions(scoring.schema(), field_); !ok) {
    return std::unexpected(ok.error());
  }
  // The statistics cover the leading terms alone; the prefix adds nothing to the BM25 weight.
  auto bm25 = phrase_bm25(scoring, phrase_terms_);
  if (!bm25) return std::unexpected(bm25.error());
  return std::make_unique<PhrasePrefixWeight>(phrase_terms_, prefix_, std::move(*bm25),
                                              max_expansions_);
}

void PhrasePrefixQuery::query_terms(TermVisitor visitor) const {
  for (const auto& [_, t] : phrase_terms_) visitor(t, true);
}

}  // namespace quernix
