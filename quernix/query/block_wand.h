#pragma once
// Top-k collection over a union of term scorers with block-max WAND: documents are visited in
// increasing order, and every document and every 128-document postings block whose best
// possible score cannot beat the threshold is skipped without being scored. The callback gets
// (doc, score) only for scores strictly above the threshold and returns the new threshold.

#include <vector>

#include "quernix/common/error.h"
#include "quernix/query/term_query.h"
#include "quernix/query/weight.h"

namespace quernix {

// Ends with the first error of a term scorer that met damaged postings.
Result<void> block_max_wand(std::vector<TermScorer> scorers, Score threshold,
                            PruningCallback callback);

}  // namespace quernix
