#pragma once
// The documents of a bit set, and any doc set scored with one constant (the boost of a query
// that matches without BM25).

#include <cstdint>
#include <optional>

#include "quernix/common/bitset.h"
#include "quernix/query/doc_set.h"

namespace quernix {

class BitSetDocSet final : public DocSet {
 public:
  // Starts on the set's first document.
  explicit BitSetDocSet(BitSet bitset);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return doc_; }
  // Every set bit, also those already passed.
  uint32_t size_hint() const override { return static_cast<uint32_t>(bitset_.len()); }

 private:
  BitSet bitset_;
  uint32_t cursor_bucket_ = 0;
  uint64_t cursor_word_ = 0;
  DocId doc_ = 0;
};

template <class D>
class ConstScorer final : public Scorer {
 public:
  ConstScorer(D docs, Score score) : docs_(std::move(docs)), score_(score) {}

  DocId advance() override { return docs_.advance(); }
  DocId seek(DocId target) override { return docs_.seek(target); }
  size_t fill_buffer(std::span<DocId, kDocBufferLen> buffer) override {
    return docs_.fill_buffer(buffer);
  }
  DocId doc() const override { return docs_.doc(); }
  uint32_t size_hint() const override { return docs_.size_hint(); }
  uint32_t count(const AliveBitSet& alive) override { return docs_.count(alive); }
  uint32_t count_including_deleted() override { return docs_.count_including_deleted(); }
  std::optional<QuernixError> error() const override { return docs_.error(); }
  Score score() override { return score_; }

 private:
  D docs_;
  Score score_;
};

}  // namespace quernix
