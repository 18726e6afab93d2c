/*
 * Runs an engine's pull and push cycle on a dedicated thread. The thread's stop token serves both
 * waits: it is passed to the sleeper and, through ScopedRequestStop, to the requests the engine
 * makes on that thread.
 */
#include "app/sync/v2/auto_sync.h"

#include "app/sync/v2/api_client.h"
#include "app/sync/v2/engine.h"
#include "core/util/log.h"
#include "core/util/thread.h"

namespace sorvel {
namespace {

constexpr std::string_view kAutoSyncLog = "sorvel_lib::commands::sync";

}  // namespace

void run_auto_sync(const std::shared_ptr<SyncEngine>& engine, Sleeper& sleeper,
                   std::chrono::seconds interval, std::stop_token stop) {
  log::info(kAutoSyncLog, "[sync] auto-sync started (interval: {}s)", interval.count());
  ScopedRequestStop requests(stop);
  while (sleeper.sleep_for(interval, stop)) {
    // An engine that forgot its key at a key lock sends nothing until a password unlock.
    if (!engine->holds_group_key()) continue;
    if (auto r = engine->pull(); !r)
      log::warn(kAutoSyncLog, "[sync] auto-sync pull failed: {}", r.error().message());
    // A stop during the pull ends the loop here, so a cancelled task does not go on to start a
    // push.
    if (stop.stop_requested()) break;
    if (auto r = engine->push(); !r)
      log::warn(kAutoSyncLog, "[sync] auto-sync push failed: {}", r.error().message());
  }
}

AutoSyncTask::AutoSyncTask(std::shared_ptr<SyncEngine> engine, std::shared_ptr<Sleeper> sleeper,
                           std::chrono::seconds interval)
    : engine_(engine) {
  // Called on the constructing thread, so the sleeper knows of the new thread before the
  // constructor returns.
  sleeper->thread_started();
  thread_ = std::jthread([engine = std::move(engine), sleeper = std::move(sleeper), interval](std::stop_token stop) {
    core::set_thread_name("sync-auto");
    run_auto_sync(engine, *sleeper, interval, stop);
    sleeper->thread_ended();
  });
}

AutoSyncTask::~AutoSyncTask() {
  // The loop ends only on a stop request, so joining without one would wait forever.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace sorvel
