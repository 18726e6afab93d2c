#pragma once
// The managed state of the vault search: a lock over the open index of the vault, if any. Every
// search and every index write holds the lock for its whole length, so within the process
// they never overlap; the index's writer lock file keeps other processes out.

#include <memory>

#include "app/git/poison_mutex.h"

namespace sorvel {

struct SearchEngine;

struct SearchState {
  PoisonMutex mutex;
  std::unique_ptr<SearchEngine> engine;  // null: no vault index open

  SearchState();
  ~SearchState();
};

}  // namespace sorvel
