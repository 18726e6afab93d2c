#pragma once
// Change notification of meta.json: a watcher thread polls the file every 500 ms, computes a
// checksum of its lines (line ends ignored) and, when it differs from the last one seen, runs
// every registered callback on a "watch-callbacks" thread and joins it. The first successful
// checksum always counts as a change. The watcher's threads have ended once it is destroyed.

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/future_result.h"
#include "quernix/directory/directory.h"

namespace quernix {

class ChangeCallbackRegistry {
 public:
  WatchRegistration register_callback(ChangeCallback callback);
  // Calls every live callback, in list order, on a new "watch-callbacks" thread; dead entries
  // are removed (the last entry moves into their place).
  FutureResult<void> notify_all();
  // The same, returning once that thread has ended.
  void notify_all_and_join();
  size_t entry_count() const;  // live or dead entries still in the list

 private:
  std::vector<std::shared_ptr<WatchedCallback>> live_callbacks();
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<WatchedCallback>> callbacks_;
};

// CRC-32 of the file's lines without their line ends; nothing when the file cannot be opened
// (logged as a warning), is not valid UTF-8 or cannot be read.
std::optional<uint32_t> compute_meta_checksum(const std::filesystem::path& path);

class MetaFileWatcher {
 public:
  explicit MetaFileWatcher(std::filesystem::path meta_path,
                           std::chrono::milliseconds poll = std::chrono::milliseconds(500));
  ~MetaFileWatcher();  // stops the thread and joins it
  MetaFileWatcher(const MetaFileWatcher&) = delete;
  MetaFileWatcher& operator=(const MetaFileWatcher&) = delete;

  // Registers the callback and starts the watcher thread on the first call.
  WatchRegistration watch(ChangeCallback callback);
  // Ends the polls; the thread is joined by the destructor.
  void stop();
  // Polls finished so far, each with the callbacks of its change. Once two more have finished
  // than were counted after a write, the watcher has read the file as written.
  uint64_t polls() const { return shared_->polls.load(); }

 private:
  struct Shared {
    std::filesystem::path path;
    ChangeCallbackRegistry registry;
    std::atomic<int> state{0};  // 0 not started, 1 running, 2 stop requested
    std::chrono::milliseconds poll;
    std::atomic<uint64_t> polls{0};
    std::mutex sleep_mutex;
    std::condition_variable woken;  // a stop ends the wait between polls
  };
  static void run(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::mutex thread_mutex_;
  std::thread thread_;  // guarded by thread_mutex_
};

}  // namespace quernix
