#pragma once
// Cursors over the matching documents of one segment, in increasing doc id order. A doc set is
// created on its first document and only moves forward; TERMINATED is final. A scorer is a doc
// set that also scores its current document.
//
// Doc sets have no error channel in their moves: a reader that finds damaged data ends the set
// and keeps the error, which error() reports; every loop over a doc set checks it at the end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "quernix/common/error.h"

namespace quernix {

class AliveBitSet;

using DocId = uint32_t;
using Score = float;

inline constexpr DocId TERMINATED = 0x7FFFFFFF;
// Doc ids moved at once by fill_buffer and for_each_no_score.
inline constexpr size_t kDocBufferLen = 64;

class DocSet {
 public:
  virtual ~DocSet() = default;
  // Moves to the next document and returns it, TERMINATED at the end.
  virtual DocId advance() = 0;
  // The first doc id >= target (the current one when it already is), or TERMINATED. The target
  // is at most TERMINATED and the current doc is not past it.
  virtual DocId seek(DocId target);
  // Writes the current doc and the following ones, at most the buffer's length; returns how many.
  virtual size_t fill_buffer(std::span<DocId, kDocBufferLen> buffer);
  virtual DocId doc() const = 0;
  // An estimate of the number of documents (deleted ones included).
  virtual uint32_t size_hint() const = 0;
  // From the current doc to the end: the live documents, then every document.
  virtual uint32_t count(const AliveBitSet& alive);
  virtual uint32_t count_including_deleted();
  // The error that ended the set early, if any.
  virtual std::optional<QuernixError> error() const { return std::nullopt; }
};

class Scorer : public DocSet {
 public:
  // The score of the current document; called only while doc() is not TERMINATED.
  virtual Score score() = 0;
};

// A doc set with no documents.
class EmptyScorer final : public Scorer {
 public:
  DocId advance() override { return TERMINATED; }
  DocId doc() const override { return TERMINATED; }
  uint32_t size_hint() const override { return 0; }
  Score score() override { return 0.0f; }
};

}  // namespace quernix
