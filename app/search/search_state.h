#pragma once
// The managed state of the vault search: a lock over the open index of the vault, if any. Every
// search and every index write holds the lock for its whole length, so within the process
// they never overlap; the index's writer lock file keeps other processes out.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/git/poison_mutex.h"

namespace sorvel {

struct SearchEngine;
struct QueuedChange;  // one caller's page change waiting for a grouped pass (indexing.cpp)

struct SearchState {
  PoisonMutex mutex;
  std::unique_ptr<SearchEngine> engine;  // null: no vault index open

  // The page changes waiting for the next grouped re-index pass (indexing.h) and whether a
  // caller runs one now. Its lock is taken inside `mutex` by the caller running a pass, and
  // never held while waiting for `mutex`.
  struct PassQueue {
    std::mutex mutex;
    std::condition_variable finished;  // a pass ended: its changes are done, another may start
    std::vector<std::shared_ptr<QueuedChange>> waiting;
    bool running = false;
    std::uint64_t passes = 0;  // passes run so far
  } queue;

  SearchState();
  ~SearchState();
};

}  // namespace sorvel
