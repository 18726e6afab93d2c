/*
 * Turns the terms an automaton accepts into a constant-score scorer for one segment. matching_docs
 * sets up the term stream, collect_term_docs gathers the postings of its terms in one bit set, and
 * scorer wraps that set with the boost. The whole walk is done while the scorer is built, so
 * explain, which builds one of its own, repeats it for each call. Read errors are returned instead
 * of a partial set.
 */
#include "quernix/query/automaton_weight.h"

#include "quernix/common/bitset.h"
#include "quernix/query/bitset_doc_set.h"
#include "quernix/reader/inverted_index_reader.h"
#include "quernix/reader/segment_reader.h"
#include "quernix/termdict/termdict.h"

namespace quernix {

Result<BitSet> collect_term_docs(const InvertedIndexReader& index, TermStreamer& stream,
                                 uint32_t max_doc, std::optional<uint64_t> limit) {
  BitSet docs = BitSet::with_max_value(max_doc);
  uint64_t processed = 0;
  for (;;) {
    // Tested before the stream moves, so a limit of 2 never reads a third term and a limit of 0
    // gives an empty set.
    if (limit && processed >= *limit) break;
    if (!stream.advance()) {
      // advance returns false both at the end and on a failure; only error() tells them apart.
      if (stream.error()) return std::unexpected(QuernixError::from_io_error(*stream.error()));
      break;
    }
    ++processed;
    auto blocks = index.read_block_postings_from_terminfo(stream.value(), RecordOption::Basic);
    if (!blocks) return std::unexpected(QuernixError::from_io_error(blocks.error()));
    for (;;) {
      // Must come before the empty test, or a failed read would pass for the end of the postings.
      if (blocks->error()) return std::unexpected(QuernixError::from_io_error(*blocks->error()));
      const auto ids = blocks->docs();
      if (ids.empty()) break;
      for (DocId d : ids) docs.insert(d);
      blocks->advance();
    }
  }
  return docs;
}

std::optional<std::vector<uint8_t>> prefix_upper_bound(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out(bytes.begin(), bytes.end());
  while (!out.empty() && out.back() == 0xFF) out.pop_back();
  // The bytes 61 FF become 61 and then 62, while FF alone leaves nothing to raise and so has no
  // upper bound.
  if (out.empty()) return std::nullopt;
  ++out.back();
  return out;
}

Result<BitSet> AutomatonWeight::matching_docs(const SegmentReader& reader) const {
  auto index = reader.inverted_index(field_);
  if (!index) return std::unexpected(index.error());
  TermStreamerBuilder builder = (*index)->terms().range();
  builder.with_automaton(*automaton_);
  if (json_path_) {
    builder.ge(*json_path_);
    if (auto end = prefix_upper_bound(*json_path_)) builder.lt(*end);
  }
  TermStreamer stream = builder.into_stream();
  return collect_term_docs(**index, stream, reader.max_doc());
}

Result<std::unique_ptr<Scorer>> AutomatonWeight::scorer(const SegmentReader& reader,
                                                        Score boost) const {
  auto docs = matching_docs(reader);
  if (!docs) return std::unexpected(docs.error());
  return std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet(std::move(*docs)), boost);
}

Result<Explanation> AutomatonWeight::explain(const SegmentReader& reader, DocId doc) const {
  auto s = scorer(reader, 1.0f);
  if (!s) return std::unexpected(s.error());
  // The scorer starts on its first match; if that is already past doc, doc is no match and no seek
  // is needed.
  if ((*s)->doc() > doc || (*s)->seek(doc) != doc) {
    return std::unexpected(
        QuernixError::with_text(QuernixError::Kind::InvalidArgument, "Document does not exist"));
  }
  return Explanation("AutomatonScorer", 1.0f);
}

}  // namespace quernix
