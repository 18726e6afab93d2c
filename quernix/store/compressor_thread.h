#pragma once
// The doc store's compressor thread ("docstore-compressor-thread"): it owns the StoreCompressor
// and the output file, and takes closed blocks and stores to stack over a channel of 3 messages,
// so documents are serialised while earlier blocks are compressed and written. The thread is
// always joined: at close, after a failed send, or when its owner is dropped.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "quernix/common/channel.h"
#include "quernix/common/error.h"
#include "quernix/common/thread.h"
#include "quernix/store/store_compressor.h"
#include "quernix/store/store_reader.h"

namespace quernix {

inline constexpr size_t kCompressorChannelCapacity = 3;

struct CompressBlock {
  std::vector<uint8_t> bytes;  // exactly the block
  uint32_t num_docs_in_block = 0;
};
struct StackStore {
  StoreReader reader;
};
using CompressorMessage = std::variant<CompressBlock, StackStore>;

class CompressorThread {
 public:
  static IoResult<CompressorThread> start(StoreCompressor compressor);
  CompressorThread(CompressorThread&&) noexcept = default;
  CompressorThread& operator=(CompressorThread&& other) noexcept;
  // Ends the stream, then waits for the thread (it finishes the file as a close would).
  ~CompressorThread();

  // Waits while 3 messages are queued. When the thread has ended, the message is dropped and the
  // thread's error is returned ("Unidentified error." if it had ended well).
  IoResult<void> send(CompressorMessage message);
  // Ends the stream and waits: the thread's result, that is the result of the first failing
  // operation or of StoreCompressor::close. Errors: "Thread already joined." for a second
  // join, "Compressing thread panicked." when an exception ended the thread.
  IoResult<void> join();

 private:
  CompressorThread() = default;
  std::optional<JoinHandle<IoResult<void>>> handle_;  // declared first: destroyed after sender_
  ChannelSender<CompressorMessage> sender_;
};

}  // namespace quernix
