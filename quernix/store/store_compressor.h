#pragma once
// The writing end of a doc store: compresses closed blocks, appends them to the file, keeps the
// skip index (one checkpoint per block) and, at close, writes the skip index, the 28-byte store
// footer and terminates the file. Runs inline in the DocStoreWriter or on its compressor thread,
// never both.

#include <cstdint>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/vint.h"
#include "quernix/directory/directory.h"
#include "quernix/store/compression.h"
#include "quernix/store/skip_index.h"

namespace quernix {

class StoreReader;

class StoreCompressor {
 public:
  StoreCompressor(WritePtr output, DocStoreCompression compression)
      : compression_(compression), output_(std::move(output)) {}
  StoreCompressor(StoreCompressor&&) noexcept = default;
  StoreCompressor& operator=(StoreCompressor&&) noexcept = default;

  // Precondition: num_docs_in_block > 0 ("assertion failed: num_docs_in_block > 0").
  IoResult<void> compress_block_and_write(ByteSpan block, uint32_t num_docs_in_block);
  // Appends a whole store's blocks unchanged and re-bases its checkpoints; the caller makes sure
  // its compression is this store's. A store whose checkpoints do not tile its blocks is
  // refused as invalid data.
  IoResult<void> stack(const StoreReader& reader);
  // Skip index, store footer, then the file's termination. Nothing may follow.
  IoResult<void> close();

 private:
  DocStoreCompression compression_;
  uint32_t first_doc_in_block_ = 0;
  SkipIndexBuilder skip_index_;
  std::vector<uint8_t> scratch_;
  WritePtr output_;
};

}  // namespace quernix
