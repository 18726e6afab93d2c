#pragma once
// Collects the stored records of a segment's documents into blocks and hands each closed block
// to the store's compressor (inline, or on the compressor thread). A block closes when its
// length plus 8 bytes per document exceeds the block size; a document is never split. Used by
// one thread at a time; closed exactly once.

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/vint.h"
#include "quernix/directory/directory.h"
#include "quernix/schema/schema.h"
#include "quernix/schema/value.h"
#include "quernix/store/compression.h"
#include "quernix/store/compressor_thread.h"
#include "quernix/store/store_compressor.h"
#include "quernix/store/store_reader.h"

namespace quernix {

class DocStoreWriter {
 public:
  // With `dedicated_thread` the compressor runs on its own thread, started when the first block
  // closes before the end; a thread that cannot be started fails that call with its I/O error.
  // A store whose only block closes at `close` never needs the thread: that block is
  // compressed in the closing call, into the same bytes.
  static IoResult<DocStoreWriter> create(WritePtr output, DocStoreCompression compression, size_t block_size,
                                         bool dedicated_thread);
  DocStoreWriter(DocStoreWriter&&) noexcept = default;
  DocStoreWriter& operator=(DocStoreWriter&&) noexcept = default;

  // The record of the document's stored fields (the schema says which).
  IoResult<void> store_document(const Document& document, const Schema& schema);
  // A record already serialised.
  IoResult<void> store_bytes(ByteSpan record);
  // Appends a whole store after the documents so far (same compression).
  IoResult<void> stack(StoreReader reader);
  // Closes the last block and finishes the file; nothing may follow. A compressor thread is
  // joined here; dropping an unclosed writer joins it too (the thread then finishes the file).
  IoResult<void> close();

  // Allocated bytes of the current block and its offset list (4 bytes per slot).
  size_t mem_usage() const { return current_block_.capacity() + 4 * doc_starts_.capacity(); }
  DocStoreCompression compression() const { return compression_; }

 private:
  DocStoreWriter(DocStoreCompression compression, size_t block_size, StoreCompressor c, bool dedicated_thread)
      : compression_(compression),
        block_size_(block_size),
        dedicated_thread_(dedicated_thread),
        compressor_(std::move(c)) {}
  IoResult<void> document_added();
  IoResult<void> close_block(bool last = false);
  // The compressor thread, started now if it was not yet.
  IoResult<CompressorThread*> compressor_thread();
  void check_open() const;

  DocStoreCompression compression_;
  size_t block_size_;
  bool dedicated_thread_;
  uint32_t num_docs_in_current_block_ = 0;
  std::vector<uint8_t> current_block_;
  std::vector<uint32_t> doc_starts_;
  // The thread variant once started; monostate after its start failed (the compressor and file
  // went with it).
  std::variant<StoreCompressor, CompressorThread, std::monostate> compressor_;
  bool closed_ = false;
};

}  // namespace quernix
