/*
 * Runs a StoreCompressor on its own thread, fed by a bounded channel. The compressor and the
 * receiving end move into the thread, while the owner keeps the sender and the join handle.
 * Dropping the sender is the stop signal: the loop works off what is queued, then closes the
 * compressor. A failure travels back as the thread's result, which a refused send or a join picks
 * up.
 */
#include "quernix/store/compressor_thread.h"

namespace quernix {

namespace {

IoResult<void> docstore_compressor_thread_main(ChannelReceiver<CompressorMessage> receiver, StoreCompressor compressor) {
  while (auto message = receiver.recv()) {
    IoResult<void> r = std::visit(
        [&compressor](auto& m) -> IoResult<void> {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, CompressBlock>) {
            return compressor.compress_block_and_write(m.bytes, m.num_docs_in_block);
          } else {
            return compressor.stack(m.reader);
          }
        },
        *message);
    if (!r) {
      // Refuse every later message at once, so the writer learns of the failure on its next send.
      receiver.reset();
      return r;
    }
  }
  return compressor.close();
}

IoError other(std::string text) { return IoError::custom(IoErrorKind::Other, std::move(text)); }

}  // namespace

IoResult<CompressorThread> CompressorThread::start(StoreCompressor compressor) {
  auto [sender, receiver] = make_channel<CompressorMessage>(kCompressorChannelCapacity);
  auto handle = spawn_named<IoResult<void>>("docstore-compressor-thread",
                            [receiver = std::move(receiver), compressor = std::move(compressor)]() mutable {
                              return docstore_compressor_thread_main(std::move(receiver), std::move(compressor));
                            });
  if (!handle) return std::unexpected(handle.error());
  CompressorThread thread;
  thread.handle_ = std::move(*handle);
  thread.sender_ = std::move(sender);
  return thread;
}

// The channel must end before handle_ is destroyed; otherwise the thread would wait in recv while
// this side waits for the thread.
CompressorThread::~CompressorThread() { sender_.reset(); }

CompressorThread& CompressorThread::operator=(CompressorThread&& other) noexcept {
  if (this != &other) {
    // This thread's stream ends before it is waited for, as in the destructor.
    sender_.reset();
    handle_.reset();
    handle_ = std::move(other.handle_);
    sender_ = std::move(other.sender_);
  }
  return *this;
}

IoResult<void> CompressorThread::send(CompressorMessage message) {
  // A result from the channel means the message was refused, so the thread is finished or about to
  // be. Its own error is preferred; the generic one is for a thread that ended without any.
  if (!sender_.send(std::move(message))) return {};
  auto joined = join();
  if (!joined) return joined;
  return std::unexpected(other("Unidentified error."));
}

IoResult<void> CompressorThread::join() {
  sender_.reset();
  if (!handle_ || !handle_->joinable()) return std::unexpected(other("Thread already joined."));
  auto result = handle_->join();
  handle_.reset();
  // The outer failure is an exception on the thread; the inner value is what its loop returned.
  if (!result) return std::unexpected(other("Compressing thread panicked."));
  return *result;
}

}  // namespace quernix
