/*
 * Gathers serialised records in current_block_ and, once the block is full, appends the offset
 * table and passes it to the compressor. The compressor is held inline, or moved into a
 * CompressorThread when a block or a stacked store first needs one; compressor_ tells which state
 * holds. Stacking closes the open block first, so document order is kept. Storing, stacking or
 * closing after close panics.
 */
#include "quernix/store/doc_store_writer.h"

#include "quernix/schema/stored_value.h"

namespace quernix {

IoResult<DocStoreWriter> DocStoreWriter::create(WritePtr output, DocStoreCompression compression, size_t block_size,
                                                bool dedicated_thread) {
  return DocStoreWriter(compression, block_size, StoreCompressor(std::move(output), compression), dedicated_thread);
}

IoResult<CompressorThread*> DocStoreWriter::compressor_thread() {
  if (auto* thread = std::get_if<CompressorThread>(&compressor_)) return thread;
  if (!std::holds_alternative<StoreCompressor>(compressor_))
    return std::unexpected(IoError::custom(IoErrorKind::Other, "Thread already joined."));
  // The compressor is moved out here, so a failed start cannot fall back to compressing inline;
  // monostate makes later calls fail instead.
  auto started = CompressorThread::start(std::move(std::get<StoreCompressor>(compressor_)));
  if (!started) {
    compressor_ = std::monostate{};
    return std::unexpected(started.error());
  }
  compressor_ = std::move(*started);
  return &std::get<CompressorThread>(compressor_);
}

void DocStoreWriter::check_open() const {
  if (closed_) panic("doc store writer used after close");
}

IoResult<void> DocStoreWriter::store_document(const Document& document, const Schema& schema) {
  check_open();
  // Starts are relative to the block, so the size is taken before the record is appended.
  doc_starts_.push_back(static_cast<uint32_t>(current_block_.size()));
  if (auto r = serialize_stored_document(current_block_, document, schema); !r) {
    doc_starts_.pop_back();  // the record left the block as it was
    return r;
  }
  return document_added();
}

IoResult<void> DocStoreWriter::store_bytes(ByteSpan record) {
  check_open();
  doc_starts_.push_back(static_cast<uint32_t>(current_block_.size()));
  current_block_.insert(current_block_.end(), record.begin(), record.end());
  return document_added();
}

IoResult<void> DocStoreWriter::document_added() {
  ++num_docs_in_current_block_;
  // The offset table takes 4 bytes per document; the test counts 8.
  if (current_block_.size() + 8 * doc_starts_.size() > block_size_) return close_block();
  return {};
}

IoResult<void> DocStoreWriter::close_block(bool last) {
  if (num_docs_in_current_block_ == 0) return {};
  // The block ends with one 4-byte start per document and then their count. Records of 2 and 1
  // bytes give starts 0 and 2 and count 2, in all 3 + 8 + 4 = 15 bytes.
  for (uint32_t start : doc_starts_) append_u32_le(start, current_block_);
  append_u32_le(static_cast<uint32_t>(doc_starts_.size()), current_block_);
  IoResult<void> r;
  auto* inline_compressor = std::get_if<StoreCompressor>(&compressor_);
  if (inline_compressor && (!dedicated_thread_ || last)) {
    r = inline_compressor->compress_block_and_write(current_block_, num_docs_in_current_block_);
  } else if (auto thread = compressor_thread(); !thread) {
    r = std::unexpected(thread.error());
  } else {
    // The thread gets its own copy, so current_block_ can be cleared and refilled while the copy
    // waits in the queue.
    r = (*thread)->send(CompressBlock{std::vector<uint8_t>(current_block_), num_docs_in_current_block_});
  }
  if (!r) return r;
  current_block_.clear();
  doc_starts_.clear();
  num_docs_in_current_block_ = 0;
  return {};
}

IoResult<void> DocStoreWriter::stack(StoreReader reader) {
  check_open();
  if (auto r = close_block(); !r) return r;
  if (!dedicated_thread_) return std::get<StoreCompressor>(compressor_).stack(reader);
  auto thread = compressor_thread();
  if (!thread) return std::unexpected(thread.error());
  return (*thread)->send(StackStore{std::move(reader)});
}

IoResult<void> DocStoreWriter::close() {
  check_open();
  // Set before the work, so a close that fails still counts as the one close.
  closed_ = true;
  if (auto r = close_block(true); !r) return r;
  if (auto* inline_compressor = std::get_if<StoreCompressor>(&compressor_)) return inline_compressor->close();
  if (auto* thread = std::get_if<CompressorThread>(&compressor_)) return thread->join();
  return std::unexpected(IoError::custom(IoErrorKind::Other, "Thread already joined."));
}

}  // namespace quernix
