#include "quernix/query/block_wand.h"

#include <algorithm>

namespace quernix {

namespace {

struct WandCursor {
  TermScorer* scorer;
  Score max_score;
  DocId doc() const { return scorer->doc(); }
};

// Stable ascending by current doc; insertion sort for the short lists of a user query.
void sort_wand_cursors(std::vector<WandCursor>& cursors) {
  auto by_doc = [](const WandCursor& a, const WandCursor& b) { return a.doc() < b.doc(); };
  if (cursors.size() > 20) {
    std::stable_sort(cursors.begin(), cursors.end(), by_doc);
    return;
  }
  for (size_t i = 1; i < cursors.size(); ++i) {
    for (size_t j = i; j > 0 && by_doc(cursors[j], cursors[j - 1]); --j) {
      std::swap(cursors[j], cursors[j - 1]);
    }
  }
}

// Moves the cursor at `pos` forward past the cursors on smaller doc ids.
void restore_doc_order(std::vector<WandCursor>& cursors, size_t pos) {
  const DocId d = cursors[pos].doc();
  for (size_t j = pos + 1; j < cursors.size() && cursors[j].doc() < d; ++j) {
    std::swap(cursors[j - 1], cursors[j]);
  }
}

// The block maxima of the pivot cursors cannot beat the threshold: moves the one with the
// largest maximal score to the first doc after the earliest block end (or to an earlier doc of
// a later cursor).
void skip_past_pivot_blocks(std::vector<WandCursor>& cursors, size_t count) {
  size_t chosen = count - 1;
  Score best = cursors[chosen].max_score;
  DocId target = cursors[chosen].scorer->last_doc_in_block();
  for (size_t i = count - 1; i-- > 0;) {
    target = std::min(target, cursors[i].scorer->last_doc_in_block());
    if (cursors[i].max_score > best) {
      best = cursors[i].max_score;
      chosen = i;
    }
  }
  if (target != TERMINATED) ++target;
  for (size_t i = count; i < cursors.size(); ++i) target = std::min(target, cursors[i].doc());
  cursors[chosen].scorer->seek(target);
  restore_doc_order(cursors, chosen);
}

// Seeks the cursors before the pivot to the pivot doc; false when one lands elsewhere (and is
// put back in order, or leaves the list when it ran out).
bool align_to_pivot(std::vector<WandCursor>& cursors, size_t before, DocId pivot_doc) {
  for (size_t i = before; i-- > 0;) {
    const DocId d = cursors[i].scorer->seek(pivot_doc);
    if (d == pivot_doc) continue;
    if (d == TERMINATED) {
      cursors[i] = cursors.back();
      cursors.pop_back();
    }
    restore_doc_order(cursors, i);
    return false;
  }
  return true;
}

void advance_pivot_cursors(std::vector<WandCursor>& cursors, size_t count) {
  for (size_t i = 0; i < count; ++i) cursors[i].scorer->advance();
  for (size_t i = 0; i < cursors.size();) {
    if (cursors[i].doc() == TERMINATED) {
      cursors[i] = cursors.back();
      cursors.pop_back();
    } else {
      ++i;
    }
  }
  if (cursors.size() >= 2) sort_wand_cursors(cursors);
}

}  // namespace

Result<void> block_max_wand(std::vector<TermScorer> scorers, Score threshold,
                            PruningCallback callback) {
  std::vector<WandCursor> cursors;
  cursors.reserve(scorers.size());
  for (TermScorer& s : scorers) cursors.push_back({&s, s.max_score()});
  sort_wand_cursors(cursors);
  while (!cursors.empty()) {
    Score running = 0.0f;
    size_t pivot = cursors.size();
    for (size_t i = 0; i < cursors.size(); ++i) {
      running += cursors[i].max_score;
      if (running > threshold) {
        pivot = i;
        break;
      }
    }
    if (pivot == cursors.size()) break;
    const DocId pivot_doc = cursors[pivot].doc();
    if (pivot_doc == TERMINATED) break;
    size_t count = pivot + 1;
    while (count < cursors.size() && cursors[count].doc() == pivot_doc) ++count;

    Score block_bound = 0.0f;
    for (size_t i = 0; i < count; ++i) {
      cursors[i].scorer->shallow_seek(pivot_doc);
      block_bound += cursors[i].scorer->block_max_score();
    }
    if (!(block_bound > threshold)) {
      skip_past_pivot_blocks(cursors, count);
      continue;
    }
    if (!align_to_pivot(cursors, pivot, pivot_doc)) continue;

    Score score = 0.0f;
    for (size_t i = 0; i < count; ++i) score += cursors[i].scorer->score();
    if (score > threshold) threshold = callback(pivot_doc, score);
    advance_pivot_cursors(cursors, count);
  }
  for (const TermScorer& s : scorers) {
    if (auto e = s.error()) return std::unexpected(std::move(*e));
  }
  return {};
}

}  // namespace quernix
