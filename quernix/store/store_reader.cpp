/*
 * Opens a doc store from its footer backwards and fetches records either by document id or in a
 * sequential pass. A lookup goes from the skip index to a checkpoint, from there to a decompressed
 * block, and then through the offset table at the block's end to the record's range. The iterator
 * walks the layer-0 checkpoints instead and holds one block at a time. Both ways load blocks
 * through read_block, so they share the cache and its counters, which all copies of a reader hold
 * in common.
 */
#include "quernix/store/store_reader.h"

#include <mutex>
#include <string>

#include "quernix/common/lru_cache.h"
#include "quernix/common/vint.h"
#include "quernix/schema/stored_value.h"
#include "quernix/store/block_codec.h"

namespace quernix {

// The least recently used blocks, keyed by their start offset in the file.
struct StoreReader::Shared {
  // Guards the contents of cache. Whether a cache exists is settled in open, so that test needs no
  // lock; the counters are atomic because they are also touched outside it.
  std::mutex mutex;
  std::optional<LruCache<OwnedBytes>> cache;
  std::atomic<size_t> hits = 0;
  std::atomic<size_t> misses = 0;
};

std::vector<uint8_t> doc_store_footer(uint64_t skip_index_offset, DocStoreCompression compression) {
  std::vector<uint8_t> out;
  out.reserve(kDocStoreFooterLen);
  append_u32_le(kDocStoreVersion, out);
  append_u64_le(skip_index_offset, out);
  out.push_back(static_cast<uint8_t>(compression));
  // Version, offset and compression code take 4 + 8 + 1 = 13 bytes; the resize fills the other 15
  // with zeros.
  out.resize(kDocStoreFooterLen, 0);
  return out;
}

IoResult<StoreReader> StoreReader::open(const FileSlice& store_file, size_t cache_num_blocks) {
  const size_t len = store_file.len();
  if (len < kDocStoreFooterLen) {
    return std::unexpected(unexpected_eof("File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=" +
                                          std::to_string(len) + ")."));
  }
  auto footer = store_file.read_bytes_slice(len - kDocStoreFooterLen, len);
  if (!footer) return std::unexpected(footer.error());
  const uint32_t version = load_u32_le(footer->data());
  const uint64_t offset = load_u64_le(footer->data() + 4);
  const uint8_t compression = (*footer)[12];
  if (version != kDocStoreVersion) {
    return std::unexpected(invalid_data("actual doc store version: " + std::to_string(version) +
                                        ", expected: " + std::to_string(kDocStoreVersion)));
  }
  if (compression > 1) {
    return std::unexpected(invalid_data("unknown compressor id " + std::to_string(compression)));
  }
  // The length check above keeps this subtraction from wrapping. An offset equal to the limit
  // passes here and leaves an empty slice for SkipIndex::open to judge.
  if (offset > len - kDocStoreFooterLen) {
    return std::unexpected(invalid_data("doc store skip index offset " + std::to_string(offset) +
                                        " lies beyond the store (len=" + std::to_string(len) + ")"));
  }
  auto skip_bytes = store_file.read_bytes_slice(static_cast<size_t>(offset), len - kDocStoreFooterLen);
  if (!skip_bytes) return std::unexpected(skip_bytes.error());
  auto skip_index = SkipIndex::open(*skip_bytes);
  if (!skip_index) return std::unexpected(skip_index.error());

  StoreReader reader;
  reader.compression_ = static_cast<DocStoreCompression>(compression);
  reader.data_ = store_file.slice_to(static_cast<size_t>(offset));
  reader.skip_index_ = std::make_shared<const SkipIndex>(std::move(*skip_index));
  reader.skip_index_len_ = skip_bytes->size();
  reader.shared_ = std::make_shared<Shared>();
  if (cache_num_blocks > 0) reader.shared_->cache.emplace(cache_num_blocks);
  return reader;
}

Result<Document> StoreReader::get(uint32_t doc) const {
  auto bytes = get_document_bytes(doc);
  if (!bytes) return std::unexpected(bytes.error());
  auto document = read_stored_document(bytes->span());
  if (!document) {
    return std::unexpected(QuernixError::from(std::move(document.error())));
  }
  return std::move(*document);
}

Result<OwnedBytes> StoreReader::get_document_bytes(uint32_t doc) const {
  std::optional<Checkpoint> checkpoint;
  // For an index without layers seek returns the empty checkpoint, which would pass the doc_start
  // test below; skipping the seek makes an empty store report a failed lookup.
  if (skip_index_->layer_count() > 0) {
    auto found = skip_index_->seek(doc);
    if (!found) return std::unexpected(QuernixError::io(found.error()));
    checkpoint = *found;
  }
  // The doc_start test also protects the unsigned subtraction that later turns the id into a
  // position within the block.
  if (!checkpoint || doc < checkpoint->doc_start) {
    return std::unexpected(QuernixError::with_text(QuernixError::Kind::InvalidArgument,
                                                   "Failed to lookup Doc #" + std::to_string(doc) + "."));
  }
  auto block = read_block(*checkpoint);
  if (!block) return std::unexpected(QuernixError::io(block.error()));
  auto range = document_range_in_block(*block, doc - checkpoint->doc_start);
  if (!range) return std::unexpected(range.error());
  return block->slice(range->first, range->second);
}

// The lock is released while the block is read and decompressed, so slow work does not hold up
// other threads. Two threads may therefore load the same block, and both count as misses; without
// a cache every call is a miss.
IoResult<OwnedBytes> StoreReader::read_block(const Checkpoint& checkpoint) const {
  if (shared_->cache) {
    std::lock_guard lock(shared_->mutex);
    if (const OwnedBytes* hit = shared_->cache->get(checkpoint.byte_start)) {
      ++shared_->hits;
      return *hit;
    }
  }
  ++shared_->misses;
  if (checkpoint.byte_start > checkpoint.byte_end || checkpoint.byte_end > data_.len()) {
    return std::unexpected(invalid_data("doc store block [" + std::to_string(checkpoint.byte_start) + ", " +
                                        std::to_string(checkpoint.byte_end) + ") lies outside the block area (len=" +
                                        std::to_string(data_.len()) + ")"));
  }
  auto raw = data_.read_bytes_slice(static_cast<size_t>(checkpoint.byte_start), static_cast<size_t>(checkpoint.byte_end));
  if (!raw) return std::unexpected(raw.error());
  auto block = decompress_block(compression_, raw->span());
  if (!block) return std::unexpected(block.error());
  if (shared_->cache) {
    std::lock_guard lock(shared_->mutex);
    // Another thread may have read the same block meanwhile: put keeps the first.
    shared_->cache->put(checkpoint.byte_start, *block, 1);
  }
  return block;
}

// A block ends with one u32 start offset per document and then the count n. With len = 30 and n =
// 3 the table starts at 30 - 4 - 12 = 14; for offsets 0, 5, 9, position 1 is [5, 9) and position
// 2, the last, is [9, 14).
Result<std::pair<size_t, size_t>> StoreReader::document_range_in_block(const OwnedBytes& block, uint32_t position) {
  auto corrupt = [&](std::string what) {
    return std::unexpected(QuernixError::io(invalid_data("doc store block corrupted: " + std::move(what))));
  };
  const size_t len = block.size();
  if (len < 4) return corrupt("shorter than its document count");
  // Held in 64 bits so that 4 * n + 4 cannot overflow for any 32-bit count.
  const uint64_t n = load_u32_le(block.data() + len - 4);
  if (4 * n + 4 > len) return corrupt("offset table larger than the block");
  const size_t table = len - 4 - static_cast<size_t>(4 * n);
  if (position > n) {
    return std::unexpected(
        QuernixError::with_text(QuernixError::Kind::InternalError, "Attempted to read doc from wrong block"));
  }
  if (position == n) return std::unexpected(QuernixError::io(unexpected_eof("failed to fill whole buffer")));
  const size_t start = load_u32_le(block.data() + table + 4 * position);
  const size_t end = position + 1 < n ? load_u32_le(block.data() + table + 4 * (position + 1)) : table;
  // Keeps the range inside the document bytes, so a slice never reaches into the offset table.
  if (start > end || end > table) return corrupt("document offsets out of order");
  return std::pair{start, end};
}

AliveDocumentIterator StoreReader::iter_alive_documents(std::function<bool(uint32_t)> is_alive) const {
  return AliveDocumentIterator(*this, std::move(is_alive));
}

// The counters are read before the lock is taken, so while other threads read, the three numbers
// may stem from different moments.
StoreCacheStats StoreReader::cache_stats() const {
  StoreCacheStats stats;
  stats.cache_hits = shared_->hits.load();
  stats.cache_misses = shared_->misses.load();
  if (shared_->cache) {
    std::lock_guard lock(shared_->mutex);
    stats.num_entries = shared_->cache->size();
  }
  return stats;
}

// cursor_ is built from the member reader_, as the parameter has been moved from; this relies on
// reader_ being declared before cursor_.
AliveDocumentIterator::AliveDocumentIterator(StoreReader reader, std::function<bool(uint32_t)> is_alive)
    : reader_(std::move(reader)), is_alive_(std::move(is_alive)), cursor_(reader_.block_checkpoints()) {
  // A separate cursor runs through layer 0 once to find the end of the last block, which is where
  // next stops.
  LayerCursor to_end = reader_.block_checkpoints();
  for (;;) {
    auto c = to_end.next();
    if (!c) {
      setup_error_ = c.error();
      return;
    }
    if (!*c) break;
    last_doc_ = (*c)->doc_end;
  }
  if (last_doc_ > 0) load_block();
}

// An error and the end of the layer both leave current_ empty; next reports that if an alive
// document is still due. A failed block read is kept in block_ and reported by next as well.
void AliveDocumentIterator::load_block() {
  auto c = cursor_.next();
  current_ = c && *c ? std::optional<Checkpoint>(**c) : std::nullopt;
  block_.reset();
  if (current_) block_ = reader_.read_block(*current_);
  position_ = 0;
}

std::optional<Result<OwnedBytes>> AliveDocumentIterator::next() {
  if (setup_error_) {
    IoError e = *setup_error_;
    setup_error_.reset();
    // Ends the iteration: the setup error is returned once, and the following call yields nothing.
    next_doc_ = last_doc_;
    return Result<OwnedBytes>(std::unexpected(QuernixError::io(std::move(e))));
  }
  while (next_doc_ < last_doc_) {
    // The id is used up before anything can fail, so a call after an error goes on with the next
    // document.
    const uint32_t doc = next_doc_++;
    // A checkpoint covering no document is stepped over like any used-up one.
    while (current_ && doc >= current_->doc_end) load_block();
    // Counted for dead documents too, since they still occupy a place in the block: in docs [10,
    // 13) with 11 dead, the positions read are 0 and 2.
    const uint32_t position = position_++;
    if (is_alive_ && !is_alive_(doc)) continue;
    if (!current_) {
      return Result<OwnedBytes>(std::unexpected(QuernixError::data_corruption(
          std::nullopt, "the current checkpoint in the doc store iterator is none, this should never happen")));
    }
    // Comes after the alive test, so an unreadable block gives one error per alive document in it
    // and none for dead ones.
    if (!*block_) {
      return Result<OwnedBytes>(std::unexpected(
          QuernixError::io(IoError::custom(block_->error().kind(), "error when reading block in doc store"))));
    }
    const OwnedBytes& block = **block_;
    auto range = StoreReader::document_range_in_block(block, position);
    if (!range) return Result<OwnedBytes>(std::unexpected(range.error()));
    return Result<OwnedBytes>(block.slice(range->first, range->second));
  }
  return std::nullopt;
}

}  // namespace quernix
