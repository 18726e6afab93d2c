#pragma once
// A query prepared for one searcher: what is computed once over all segments (the BM25
// statistics), and per segment the scorer and the loops that collectors run. The defaults below
// drive the weight's scorer; weights with a cheaper way override them. A weight is shared
// read-only by every segment of a search.

#include <cstdint>
#include <memory>
#include <span>

#include "quernix/common/error.h"
#include "quernix/common/function_ref.h"
#include "quernix/query/doc_set.h"
#include "quernix/query/explanation.h"

namespace quernix {

class SegmentReader;

using DocCallback = FunctionRef<void(DocId, Score)>;
using DocBatchCallback = FunctionRef<void(std::span<const DocId>)>;
// Returns the threshold to use from then on.
using PruningCallback = FunctionRef<Score(DocId, Score)>;

class Weight {
 public:
  virtual ~Weight() = default;
  // The scorer of the segment, on its first document; boost multiplies the scores.
  virtual Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader,
                                                 Score boost) const = 0;
  // InvalidArgument "Document #({}) does not match" for a document the weight does not match.
  virtual Result<Explanation> explain(const SegmentReader& reader, DocId doc) const = 0;
  // Live matches of the segment.
  virtual Result<uint32_t> count(const SegmentReader& reader) const;
  virtual Result<void> for_each(const SegmentReader& reader, DocCallback callback) const;
  // Runs of at most 64 ascending doc ids; always called at least once, the last run short.
  virtual Result<void> for_each_no_score(const SegmentReader& reader,
                                         DocBatchCallback callback) const;
  // Calls back only for scores strictly above the threshold; may skip documents that cannot
  // beat it.
  virtual Result<void> for_each_pruning(Score threshold, const SegmentReader& reader,
                                        PruningCallback callback) const;
};

// The loops of the defaults over a ready scorer, for weights that build their scorer their own
// way. Each ends with the scorer's error, if it found damaged data.
Result<void> for_each_scorer(Scorer& scorer, DocCallback callback);
Result<void> for_each_no_score_scorer(DocSet& docs, DocBatchCallback callback);
Result<void> for_each_pruning_scorer(Score threshold, Scorer& scorer, PruningCallback callback);
Result<void> check_doc_set(const DocSet& docs);

// InvalidArgument "Document #({}) does not match".
QuernixError does_not_match(DocId doc);

}  // namespace quernix
