/*
 * Appends compressed blocks to the output and records for each the documents and bytes it covers.
 * Blocks arrive one at a time or as a whole store through stack; both paths continue from
 * first_doc_in_block_, the next free document id, and from the output's byte count. close comes
 * last and writes the index gathered on the way.
 */
#include "quernix/store/store_compressor.h"

#include <limits>
#include <string>

#include "quernix/store/block_codec.h"
#include "quernix/store/store_reader.h"

namespace quernix {

IoResult<void> StoreCompressor::compress_block_and_write(ByteSpan block, uint32_t num_docs_in_block) {
  if (num_docs_in_block == 0) panic("assertion failed: num_docs_in_block > 0");
  if (auto r = compress_block(compression_, block, scratch_); !r) return r;
  const uint64_t start = output_.written_bytes();
  if (auto r = output_.write_all(scratch_); !r) return r;
  Checkpoint checkpoint{first_doc_in_block_, first_doc_in_block_ + num_docs_in_block, start, output_.written_bytes()};
  skip_index_.insert(checkpoint);
  // Advanced after the write has succeeded, so the next checkpoint starts where this one ends, as
  // insert demands.
  first_doc_in_block_ = checkpoint.doc_end;
  return {};
}

IoResult<void> StoreCompressor::stack(const StoreReader& reader) {
  const uint32_t doc_shift = first_doc_in_block_;
  const uint64_t byte_shift = output_.written_bytes();
  // Check the source's checkpoints before anything is written: they must tile its block area
  // from document 0 and byte 0, or the shifted ones would break this store's skip index.
  std::vector<Checkpoint> shifted;
  Checkpoint previous{0, 0, 0, 0};
  LayerCursor cursor = reader.block_checkpoints();
  for (;;) {
    auto c = cursor.next();
    if (!c) return std::unexpected(c.error());
    if (!*c) break;
    const Checkpoint& source = **c;
    // The last test keeps the shifted ids within 32 bits: with doc_shift 4294967000, a doc_end of
    // 295 still fits and 296 is refused.
    if (!source.follows(previous) || source.doc_end < source.doc_start || source.byte_end < source.byte_start ||
        source.doc_end > std::numeric_limits<uint32_t>::max() - doc_shift) {
      return std::unexpected(invalid_data("stacked doc store has checkpoints that do not tile its blocks"));
    }
    previous = source;
    // With 100 documents and 4000 bytes already here, docs [0, 30) and bytes [0, 900) become [100,
    // 130) and [4000, 4900).
    shifted.push_back(Checkpoint{source.doc_start + doc_shift, source.doc_end + doc_shift,
                                 source.byte_start + byte_shift, source.byte_end + byte_shift});
  }
  if (previous.byte_end != reader.block_data().len()) {
    return std::unexpected(invalid_data("stacked doc store has checkpoints that do not cover its blocks"));
  }
  auto blocks = reader.block_data().read_bytes();
  if (!blocks) return std::unexpected(blocks.error());
  if (auto r = output_.write_all(blocks->span()); !r) return r;
  for (const Checkpoint& c : shifted) {
    skip_index_.insert(c);
    first_doc_in_block_ = c.doc_end;
  }
  return {};
}

IoResult<void> StoreCompressor::close() {
  // Taken before the tail is written, because the footer must hold the length of the block area
  // alone.
  const uint64_t skip_index_offset = output_.written_bytes();
  std::vector<uint8_t> tail;
  skip_index_.serialize_into(tail);
  const std::vector<uint8_t> footer = doc_store_footer(skip_index_offset, compression_);
  tail.insert(tail.end(), footer.begin(), footer.end());
  if (auto r = output_.write_all(tail); !r) return r;
  if (auto r = output_.flush(); !r) return r;
  return output_.terminate();
}

}  // namespace quernix
