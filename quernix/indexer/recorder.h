#pragma once
// Recorders: the fixed-size record kept beside each term in the segment's term hash map. A
// record appends the term's documents (and, by kind, its term frequencies or positions) as
// VInts to a byte list in the indexing arena:
//   DocsRecorder       VInt(doc delta) per document
//   FreqsRecorder      VInt(doc delta), VInt(tf) once the next document arrives (the last tf
//                      stays in the record)
//   PositionsRecorder  VInt(doc delta), VInt(position + 1) per occurrence, VInt(0) before the
//                      next document
// Deltas count from the previous document, starting at 0.

#include <cstdint>
#include <span>
#include <vector>

#include "quernix/common/memory_arena.h"

namespace quernix {

// One decoded document of a term.
struct RecordedDoc {
  uint32_t doc = 0;
  uint32_t term_freq = 0;  // 0 when the recorder keeps none
  uint32_t positions_begin = 0, positions_end = 0;  // position deltas in the decoder's list
};

struct DocsRecorder {
  static constexpr bool kHasFreq = false;
  ExpUnrolledLinkedList stack;
  uint32_t current_doc = 0;

  void new_doc(uint32_t doc, MemoryArena& arena);
  void record_position(uint32_t, MemoryArena&) {}
  void close_doc(MemoryArena&) {}
  uint32_t term_doc_freq() const { return 0; }
  // Decodes the byte list (copied into bytes) into docs; position deltas go into positions.
  void decode(const MemoryArena& arena, std::vector<uint8_t>& bytes, std::vector<RecordedDoc>& docs,
              std::vector<uint32_t>& positions) const;
};

struct FreqsRecorder {
  static constexpr bool kHasFreq = true;
  ExpUnrolledLinkedList stack;
  uint32_t current_doc = 0;
  uint32_t current_tf = 0;
  uint32_t doc_freq = 0;

  void new_doc(uint32_t doc, MemoryArena& arena);
  void record_position(uint32_t, MemoryArena&) { current_tf += 1; }
  void close_doc(MemoryArena& arena);
  uint32_t term_doc_freq() const { return doc_freq; }
  void decode(const MemoryArena& arena, std::vector<uint8_t>& bytes, std::vector<RecordedDoc>& docs,
              std::vector<uint32_t>& positions) const;
};

struct PositionsRecorder {
  static constexpr bool kHasFreq = true;
  ExpUnrolledLinkedList stack;
  uint32_t current_doc = 0;
  uint32_t doc_freq = 0;

  void new_doc(uint32_t doc, MemoryArena& arena);
  void record_position(uint32_t position, MemoryArena& arena);
  void close_doc(MemoryArena& arena);
  uint32_t term_doc_freq() const { return doc_freq; }
  void decode(const MemoryArena& arena, std::vector<uint8_t>& bytes, std::vector<RecordedDoc>& docs,
              std::vector<uint32_t>& positions) const;
};

}  // namespace quernix
