#pragma once
// Matches the documents of every term of one field that an automaton accepts, walking the
// segment's term dictionary together with the automaton (dead states cut whole subtrees). Every
// match scores the boost alone: no frequencies, norms or BM25 statistics are read. Serves the
// fuzzy term query (Levenshtein automata) and the term set query (an FST of wanted keys).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quernix/fst/fst.h"
#include "quernix/query/weight.h"
#include "quernix/schema/schema.h"

namespace quernix {

class BitSet;
class TermStreamer;
class InvertedIndexReader;

// The documents of every term the stream produces, at most limit terms, read doc ids only.
Result<BitSet> collect_term_docs(const InvertedIndexReader& index, TermStreamer& stream,
                                 uint32_t max_doc, std::optional<uint64_t> limit = std::nullopt);

class AutomatonWeight final : public Weight {
 public:
  AutomatonWeight(Field field, std::shared_ptr<const FstAutomaton> automaton)
      : field_(field), automaton_(std::move(automaton)) {}
  // json_path_bytes: the JSON path and its end byte 0; the walk then keeps to that path's keys.
  AutomatonWeight(Field field, std::shared_ptr<const FstAutomaton> automaton,
                  std::vector<uint8_t> json_path_bytes)
      : field_(field), automaton_(std::move(automaton)), json_path_(std::move(json_path_bytes)) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // "AutomatonScorer" with 1.0; InvalidArgument "Document does not exist" otherwise.
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override;

 private:
  Result<BitSet> matching_docs(const SegmentReader& reader) const;

  Field field_;
  std::shared_ptr<const FstAutomaton> automaton_;
  std::optional<std::vector<uint8_t>> json_path_;
};

// The least key above every key that starts with bytes: trailing 0xFF dropped and the last byte
// raised; none when every byte is 0xFF (or there is none).
std::optional<std::vector<uint8_t>> prefix_upper_bound(std::span<const uint8_t> bytes);

}  // namespace quernix
