/*
 * Builds the default seek, buffer fill and counts from doc() and advance() alone, so each of them
 * moves the cursor and a count leaves the set exhausted.
 */
#include "quernix/query/doc_set.h"

#include "quernix/reader/alive_bitset.h"

namespace quernix {

DocId DocSet::seek(DocId target) {
  DocId d = doc();
  while (d < target) d = advance();
  return d;
}

size_t DocSet::fill_buffer(std::span<DocId, kDocBufferLen> buffer) {
  if (doc() == TERMINATED) return 0;
  for (size_t i = 0; i < buffer.size(); ++i) {
    buffer[i] = doc();
    // With exactly 64 documents left this returns 64, and the next call returns 0.
    if (advance() == TERMINATED) return i + 1;
  }
  return buffer.size();
}

uint32_t DocSet::count(const AliveBitSet& alive) {
  uint32_t n = 0;
  for (DocId d = doc(); d != TERMINATED; d = advance()) n += alive.is_alive(d) ? 1 : 0;
  return n;
}

uint32_t DocSet::count_including_deleted() {
  uint32_t n = 0;
  for (DocId d = doc(); d != TERMINATED; d = advance()) ++n;
  return n;
}

}  // namespace quernix
