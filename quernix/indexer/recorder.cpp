/*
 * Turns each recorder's byte list back into documents. Every decode copies the list out of the
 * arena into the caller's scratch buffer, then reads VInts from the front until the span is empty,
 * summing doc deltas into absolute ids. Results are appended to docs and positions, which are not
 * cleared here.
 */
#include "quernix/indexer/recorder.h"

#include <cstring>

#include "quernix/common/error.h"
#include "quernix/common/vint.h"

namespace quernix {

namespace {

// The recorder wrote these bytes itself: a damaged list is a fault of this code.
uint32_t next_vint(ByteSpan& s) {
  uint32_t v = 0;
  if (!VInt::try_read_u32(s, v)) panic("Corrupted data. Invalid VInt 32");
  return v;
}

}  // namespace

void DocsRecorder::decode(const MemoryArena& arena, std::vector<uint8_t>& bytes,
                          std::vector<RecordedDoc>& docs, std::vector<uint32_t>&) const {
  bytes.clear();
  stack.read_to_end(arena, bytes);
  ByteSpan s = bytes;
  uint32_t doc = 0;
  while (!s.empty()) {
    doc += next_vint(s);
    docs.push_back(RecordedDoc{doc, 0, 0, 0});
  }
}

void FreqsRecorder::decode(const MemoryArena& arena, std::vector<uint8_t>& bytes,
                           std::vector<RecordedDoc>& docs, std::vector<uint32_t>&) const {
  bytes.clear();
  stack.read_to_end(arena, bytes);
  ByteSpan s = bytes;
  uint32_t doc = 0;
  while (!s.empty()) {
    doc += next_vint(s);
    // VInts 2, 3, 3 with current_tf 1 give doc 2 with tf 3, then doc 5 with tf 1 taken from the
    // record.
    const uint32_t tf = s.empty() ? current_tf : next_vint(s);
    docs.push_back(RecordedDoc{doc, tf, 0, 0});
  }
}

void PositionsRecorder::decode(const MemoryArena& arena, std::vector<uint8_t>& bytes,
                               std::vector<RecordedDoc>& docs,
                               std::vector<uint32_t>& positions) const {
  bytes.clear();
  stack.read_to_end(arena, bytes);
  ByteSpan s = bytes;
  uint32_t doc = 0;
  while (!s.empty()) {
    doc += next_vint(s);
    RecordedDoc d{doc, 0, static_cast<uint32_t>(positions.size()), 0};
    // Stored values are position + 1, so starting at 1 makes the first delta the position itself:
    // 4, 8 give 3, 4.
    uint32_t previous = 1;
    while (!s.empty()) {
      const uint32_t v = next_vint(s);
      // Zero is the separator; the last document has none and ends with the list.
      if (v == 0) break;
      positions.push_back(v - previous);
      previous = v;
    }
    d.positions_end = static_cast<uint32_t>(positions.size());
    d.term_freq = d.positions_end - d.positions_begin;
    docs.push_back(d);
  }
}

}  // namespace quernix
