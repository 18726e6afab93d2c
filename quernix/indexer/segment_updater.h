#pragma once

// The one place where an index writer's list of segments changes. Every change runs as a task
// on the single "segment_updater" thread, in submission order: a new segment from a worker, a
// commit, the end of a merge. Around the list it advances deletes, writes meta.json, collects
// garbage and keeps the pool of four merge threads. Both pools start their threads with their
// first work: a writer that commits once and merges nothing runs one updater thread.
//
// Every thread of the updater writes index files, so the writer shuts it down (queued tasks
// run, merges get a bounded time and are then cancelled, all threads are joined) before it
// releases its lock.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "quernix/common/future_result.h"
#include "quernix/common/thread.h"
#include "quernix/index/index.h"
#include "quernix/indexer/merge_operation.h"
#include "quernix/indexer/merge_policy.h"
#include "quernix/indexer/opstamp.h"
#include "quernix/indexer/segment_manager.h"

namespace quernix {

inline constexpr std::size_t kNumMergeThreads = 4;

class SegmentUpdater : public std::enable_shared_from_this<SegmentUpdater> {
 public:
  // Registers the committed segments of meta.json with copies of the cursor. A task whose
  // thread cannot start fails with SystemError "Failed to spawn segment updater thread"; a
  // merge whose thread cannot start is logged with "Failed to spawn segment merging thread".
  static Result<std::shared_ptr<SegmentUpdater>> create(Index index, DeleteQueueCursor cursor,
                                                        SharedOpstampCounter opstamps);
  // The same from meta.json as the caller read it under the writer lock: nothing else can
  // change it meanwhile, so it is not read again.
  static Result<std::shared_ptr<SegmentUpdater>> create(Index index, DeleteQueueCursor cursor,
                                                        SharedOpstampCounter opstamps, IndexMeta meta);
  ~SegmentUpdater();

  // Refused with SystemError "Segment updater killed" once killed.
  FutureResult<void> schedule_add_segment(SegmentEntry entry);
  FutureResult<Opstamp> schedule_commit(Opstamp opstamp, std::optional<std::string> payload);
  // Empties both registers; meta.json keeps the last commit until the next one.
  FutureResult<void> schedule_remove_all_segments();

  void kill() { killed_.store(true); }
  bool is_alive() const { return !killed_.load(); }

  // The IndexMeta last written to meta.json (or loaded from it).
  std::shared_ptr<const IndexMeta> load_meta() const;
  // Writes the committed segments, largest first, with the given opstamp and payload.
  // `files`: new files whose terminate began, synced before meta.json is replaced.
  Result<void> save_metas(Opstamp opstamp, const std::optional<std::string>& payload,
                          TerminateGroup* files = nullptr);
  // Runs on the updater thread after every change of the segment lists: uses up one opstamp and
  // starts the merges the policy proposes among the segments not already being merged
  // (uncommitted and committed segments are never merged together).
  void consider_merge_options();
  // The policy installed at creation is the default LogMergePolicy; none plans no merge.
  void set_merge_policy(std::shared_ptr<const MergePolicy> policy);
  std::shared_ptr<const MergePolicy> merge_policy() const;
  // Waits, at most for the timeout, until no merge runs or waits to run (their merged segments
  // then are in place); true when none is left.
  bool wait_for_merges(std::chrono::milliseconds timeout);
  // Deletes the files that no registered segment meta uses any more; failures are logged.
  void garbage_collect_files();

  // Stops both pools after their queued work: running merges get up to merge_grace to end,
  // then are asked to cancel; every thread is joined on return. Call from outside the pools.
  void shutdown(std::chrono::milliseconds merge_grace);
  // Merge jobs poll this and give up when it is set.
  bool merges_cancelled() const { return merges_cancelled_.load(); }

  const Index& index() const { return index_; }
  SegmentManager& segment_manager() { return segment_manager_; }
  const SharedOpstampCounter& opstamps() const { return opstamps_; }
  ThreadPool& merge_pool() { return *merge_pool_; }

 private:
  SegmentUpdater(Index index, const std::vector<SegmentMeta>& committed,
                 const DeleteQueueCursor& cursor, SharedOpstampCounter opstamps)
      : index_(std::move(index)),
        segment_manager_(committed, cursor),
        opstamps_(std::move(opstamps)) {}
  template <class T>
  FutureResult<T> schedule_task(std::function<Result<T>()> task);
  Result<Opstamp> commit_task(Opstamp opstamp, const std::optional<std::string>& payload);
  void start_merge(std::shared_ptr<MergeOperation> op);
  // On a merge thread: the sources' deletes brought up to the operation's target, then the
  // merged segment written; none when no source has a living document.
  void merge_job(std::vector<SegmentEntry> entries, std::shared_ptr<MergeOperation> op);
  Result<std::optional<SegmentEntry>> write_merged_segment(std::vector<SegmentEntry>& entries,
                                                           const MergeOperation& op);
  FutureResult<void> schedule_end_merge(std::shared_ptr<MergeOperation> op, std::optional<SegmentEntry> merged);
  // On the updater thread: the merged segment takes its sources' place.
  Result<void> end_merge_task(const MergeOperation& op, std::optional<SegmentEntry> merged);

  mutable std::shared_mutex meta_mutex_;
  std::shared_ptr<const IndexMeta> active_meta_;
  std::unique_ptr<ThreadPool> updater_pool_;
  std::unique_ptr<ThreadPool> merge_pool_;
  Index index_;
  SegmentManager segment_manager_;
  std::atomic<bool> killed_{false};
  std::atomic<bool> merges_cancelled_{false};
  SharedOpstampCounter opstamps_;
  mutable std::shared_mutex policy_mutex_;
  std::shared_ptr<const MergePolicy> merge_policy_ = std::make_shared<LogMergePolicy>();
  MergeOperationInventory merge_operations_;
};

}  // namespace quernix
