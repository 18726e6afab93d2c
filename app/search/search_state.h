#pragma once
// The managed state of the vault search: a lock over the open index of the vault, if any. Every
// search and every index write holds the lock for its whole length, so within the process
// they never overlap; the index's writer lock file keeps other processes out.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/git/poison_mutex.h"

namespace sorvel {

struct SearchEngine;
struct QueuedChange;  // one caller's page change waiting for a grouped pass (indexing.cpp)
class IndexStamps;

struct SearchState {
  PoisonMutex mutex;
  std::unique_ptr<SearchEngine> engine;  // null: no vault index open
  // What the open index holds of each page file (index_stamps.h); with the engine, under
  // `mutex` (the table has its own lock for the follower's look-ups).
  std::shared_ptr<IndexStamps> stamps;
  // The stamps file of the open index no longer says "complete" (its first write happened
  // before the follower loaded the table), under `mutex`.
  bool stamps_file_distrusted = false;
  // Counts the engines put in place (openings, rebuilds, closings), under `mutex`: a caller that
  // found the index damaged tells by it whether it was replaced since.
  std::uint64_t generation = 0;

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

  // The rebuild of an index from the pages (at open, or of one found damaged), which runs
  // outside `mutex`: one at a time. Its lock is never held while waiting for `mutex`.
  struct Rebuild {
    std::mutex mutex;
    std::condition_variable finished;
    bool running = false;
  } rebuild;

  // The follower of the page files (index_follow.h). Its lock is never held while waiting for
  // `mutex`. Last: its thread ends before the rest goes.
  struct Follower {
    std::mutex mutex;
    std::condition_variable_any wake;   // asked for a pass, or stopping
    std::condition_variable_any idle;   // a pass ended
    std::uint64_t asked = 0, done = 0;  // passes asked for, and the last asked one ended
    bool whole = false;                 // the next pass looks at the whole tree
    bool running = false;
    std::jthread thread;
  } follower;

  SearchState();
  ~SearchState();
};

}  // namespace sorvel
