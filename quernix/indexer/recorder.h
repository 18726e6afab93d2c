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

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "quernix/common/memory_arena.h"

namespace quernix {

namespace recorder_detail {
// Called for every token: the VInt (at most 5 bytes for 32 bits) is built in place and, while
// the open block has room for it and at least 4 bytes, stored with one 8-byte copy; the bytes
// past the VInt lie in the unfilled part of the block or on the 4 bytes after it that will hold
// the link to the next block, which the next append or the link overwrites and reading never
// reaches before.
inline void append_vint(ExpUnrolledLinkedList& stack, MemoryArena& arena, uint32_t value) {
  uint8_t buf[8] = {};
  size_t n = 0;
  while (value >= 128) {
    buf[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  }
  buf[n++] = static_cast<uint8_t>(value | 0x80);
  if (stack.remaining_cap >= std::max<size_t>(n, 4)) {
    std::memcpy(arena.data(stack.tail), buf, sizeof buf);
    stack.tail += static_cast<uint32_t>(n);
    stack.remaining_cap = static_cast<uint16_t>(stack.remaining_cap - n);
    return;
  }
  stack.extend_from_slice(arena, std::span<const uint8_t>(buf, n));
}

}  // namespace recorder_detail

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

  void new_doc(uint32_t doc, MemoryArena& arena) {
    recorder_detail::append_vint(stack, arena, doc - current_doc);
    current_doc = doc;
  }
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

  void new_doc(uint32_t doc, MemoryArena& arena) {
    recorder_detail::append_vint(stack, arena, doc - current_doc);
    doc_freq += 1;
    current_doc = doc;
    current_tf = 0;
  }
  void record_position(uint32_t, MemoryArena&) { current_tf += 1; }
  void close_doc(MemoryArena& arena) { recorder_detail::append_vint(stack, arena, current_tf); }
  uint32_t term_doc_freq() const { return doc_freq; }
  void decode(const MemoryArena& arena, std::vector<uint8_t>& bytes, std::vector<RecordedDoc>& docs,
              std::vector<uint32_t>& positions) const;
};

struct PositionsRecorder {
  static constexpr bool kHasFreq = true;
  ExpUnrolledLinkedList stack;
  uint32_t current_doc = 0;
  uint32_t doc_freq = 0;

  void new_doc(uint32_t doc, MemoryArena& arena) {
    recorder_detail::append_vint(stack, arena, doc - current_doc);
    doc_freq += 1;
    current_doc = doc;
  }
  void record_position(uint32_t position, MemoryArena& arena) {
    recorder_detail::append_vint(stack, arena, position + 1);
  }
  void close_doc(MemoryArena& arena) { recorder_detail::append_vint(stack, arena, 0); }
  uint32_t term_doc_freq() const { return doc_freq; }
  void decode(const MemoryArena& arena, std::vector<uint8_t>& bytes, std::vector<RecordedDoc>& docs,
              std::vector<uint32_t>& positions) const;
};

}  // namespace quernix
