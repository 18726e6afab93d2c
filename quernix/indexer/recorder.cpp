#include "quernix/indexer/recorder.h"

#include <cstring>

#include "quernix/common/error.h"
#include "quernix/common/vint.h"

namespace quernix {

namespace {

// Called for every token: the VInt (at most 5 bytes for 32 bits) is built in place and, while
// the open block has room for a whole 8-byte word, stored with one fixed-size copy; the bytes past
// the VInt lie in the unfilled part of the block, which the next append overwrites and reading
// never reaches.
void append_vint(ExpUnrolledLinkedList& stack, MemoryArena& arena, uint32_t value) {
  uint8_t buf[8] = {};
  size_t n = 0;
  while (value >= 128) {
    buf[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  }
  buf[n++] = static_cast<uint8_t>(value | 0x80);
  if (stack.remaining_cap >= sizeof buf) {
    std::memcpy(arena.data(stack.tail), buf, sizeof buf);
    stack.tail += static_cast<uint32_t>(n);
    stack.remaining_cap = static_cast<uint16_t>(stack.remaining_cap - n);
    return;
  }
  stack.extend_from_slice(arena, std::span<const uint8_t>(buf, n));
}

// The recorder wrote these bytes itself: a damaged list is a fault of this code.
uint32_t next_vint(ByteSpan& s) {
  auto v = VInt::read_u32(s);
  if (!v) panic("Corrupted data. Invalid VInt 32");
  return *v;
}

}  // namespace

void DocsRecorder::new_doc(uint32_t doc, MemoryArena& arena) {
  append_vint(stack, arena, doc - current_doc);
  current_doc = doc;
}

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

void FreqsRecorder::new_doc(uint32_t doc, MemoryArena& arena) {
  append_vint(stack, arena, doc - current_doc);
  doc_freq += 1;
  current_doc = doc;
  current_tf = 0;
}

void FreqsRecorder::close_doc(MemoryArena& arena) { append_vint(stack, arena, current_tf); }

void FreqsRecorder::decode(const MemoryArena& arena, std::vector<uint8_t>& bytes,
                           std::vector<RecordedDoc>& docs, std::vector<uint32_t>&) const {
  bytes.clear();
  stack.read_to_end(arena, bytes);
  ByteSpan s = bytes;
  uint32_t doc = 0;
  while (!s.empty()) {
    doc += next_vint(s);
    const uint32_t tf = s.empty() ? current_tf : next_vint(s);
    docs.push_back(RecordedDoc{doc, tf, 0, 0});
  }
}

void PositionsRecorder::new_doc(uint32_t doc, MemoryArena& arena) {
  append_vint(stack, arena, doc - current_doc);
  doc_freq += 1;
  current_doc = doc;
}

void PositionsRecorder::record_position(uint32_t position, MemoryArena& arena) {
  append_vint(stack, arena, position + 1);
}

void PositionsRecorder::close_doc(MemoryArena& arena) { append_vint(stack, arena, 0); }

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
    uint32_t previous = 1;
    while (!s.empty()) {
      const uint32_t v = next_vint(s);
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
