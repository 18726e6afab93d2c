#pragma once
// The auto-sync task of an engine: every 30 seconds (a fresh sleep after each cycle) a pull and
// then a push, each failure logged and the loop going on, until the task is cancelled. A
// cancelled task stops at its next wait: the sleep, or the request in flight.

#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include "app/vault/sleeper.h"

namespace sorvel {

class SyncEngine;

inline constexpr std::chrono::seconds kAutoSyncInterval{30};

// Returns only once `stop` is requested.
void run_auto_sync(const std::shared_ptr<SyncEngine>& engine, Sleeper& sleeper,
                   std::chrono::seconds interval, std::stop_token stop);

// The handle of a running task, on a thread of its own ("sync-auto").
class AutoSyncTask {
 public:
  AutoSyncTask(std::shared_ptr<SyncEngine> engine, std::shared_ptr<Sleeper> sleeper,
               std::chrono::seconds interval = kAutoSyncInterval);
  ~AutoSyncTask();  // cancels the task and waits for it to stop
  AutoSyncTask(const AutoSyncTask&) = delete;
  AutoSyncTask& operator=(const AutoSyncTask&) = delete;

  void cancel() { thread_.request_stop(); }
  // The engine the task syncs with.
  const std::shared_ptr<SyncEngine>& engine() const { return engine_; }

 private:
  std::shared_ptr<SyncEngine> engine_;
  std::jthread thread_;
};

}  // namespace sorvel
