#pragma once
// The reader of one doc store (".store" without the directory's footer): blocks | skip index |
// 28-byte store footer (version 1 as u32, block area length H as u64, compression code, 15 zero
// bytes). Every offset taken from the file is checked, so a damaged store gives an error, never
// a read outside its bytes. Copies share the block cache; safe to use from several threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "quernix/common/error.h"
#include "quernix/common/owned_bytes.h"
#include "quernix/directory/directory.h"
#include "quernix/schema/value.h"
#include "quernix/store/compression.h"
#include "quernix/store/skip_index.h"

namespace quernix {

inline constexpr uint32_t kDocStoreVersion = 1;
inline constexpr size_t kDocStoreFooterLen = 28;

// The 28 bytes that end a doc store.
std::vector<uint8_t> doc_store_footer(uint64_t skip_index_offset, DocStoreCompression compression);

struct StoreCacheStats {
  size_t num_entries = 0;
  size_t cache_hits = 0;
  size_t cache_misses = 0;
};

class AliveDocumentIterator;

class StoreReader {
 public:
  // `cache_num_blocks` decompressed blocks are kept (none when 0).
  static IoResult<StoreReader> open(const FileSlice& store_file, size_t cache_num_blocks);

  DocStoreCompression compression() const { return compression_; }
  const FileSlice& block_data() const { return data_; }
  const SkipIndex& skip_index() const { return *skip_index_; }
  size_t skip_index_len() const { return skip_index_len_; }
  // The layer-0 checkpoints, one per block, in order.
  LayerCursor block_checkpoints() const { return skip_index_->checkpoints(); }

  // The stored document; a record that does not decode is a DeserializeError.
  Result<Document> get(uint32_t doc) const;
  // The document's record bytes, sharing the decompressed block. InvalidArgument
  // "Failed to lookup Doc #{}." for an id beyond the store.
  Result<OwnedBytes> get_document_bytes(uint32_t doc) const;
  // The decompressed block of a layer-0 checkpoint, through the cache.
  IoResult<OwnedBytes> read_block(const Checkpoint& checkpoint) const;
  // The byte range of the document at `position` in a decompressed block.
  static Result<std::pair<size_t, size_t>> document_range_in_block(const OwnedBytes& block, uint32_t position);

  // Records of the documents `is_alive` accepts (all, without one), in id order; every block is
  // read once.
  AliveDocumentIterator iter_alive_documents(std::function<bool(uint32_t)> is_alive = {}) const;

  StoreCacheStats cache_stats() const;

 private:
  struct Shared;
  DocStoreCompression compression_ = DocStoreCompression::None;
  FileSlice data_;
  std::shared_ptr<const SkipIndex> skip_index_;
  size_t skip_index_len_ = 0;
  std::shared_ptr<Shared> shared_;
};

class AliveDocumentIterator {
 public:
  // The next alive document's record, an error, or nothing at the end.
  std::optional<Result<OwnedBytes>> next();

 private:
  friend class StoreReader;
  AliveDocumentIterator(StoreReader reader, std::function<bool(uint32_t)> is_alive);
  void load_block();

  StoreReader reader_;
  std::function<bool(uint32_t)> is_alive_;
  LayerCursor cursor_;
  std::optional<Checkpoint> current_;
  std::optional<IoResult<OwnedBytes>> block_;
  std::optional<IoError> setup_error_;  // layer 0 did not decode when the end was sought
  uint32_t next_doc_ = 0;
  uint32_t last_doc_ = 0;
  uint32_t position_ = 0;
};

}  // namespace quernix
