// Merge planning, merge jobs and the swap of a merged segment for its sources: the parts of the
// segment updater that merges need.

#include <numeric>
#include <set>

#include "quernix/common/log.h"
#include "quernix/index/segment.h"
#include "quernix/indexer/advance_deletes.h"
#include "quernix/indexer/merge_operation.h"
#include "quernix/indexer/merger.h"
#include "quernix/indexer/segment_updater.h"
#include "quernix/reader/segment_reader_cache.h"

namespace quernix {

namespace {

constexpr std::string_view kMergeSchedulingLog = "quernix::indexer::segment_updater";

// A delete stamped with a commit's opstamp was issued after that commit (a new writer's first
// operation takes the last commit's opstamp), so only older deletes belong to it.
Result<void> advance_deletes_before(const Segment& segment, SegmentEntry& entry, Opstamp target) {
  if (target == 0) return {};
  return advance_deletes(segment, entry, target - 1);
}

}  // namespace

std::shared_ptr<MergeOperation> MergeOperationInventory::track(MergeOperation op) {
  auto shared = std::make_shared<MergeOperation>(std::move(op));
  std::lock_guard lock(mutex_);
  size_t live = 0;
  for (const auto& w : ops_) live += w.expired() ? 0 : 1;
  if (ops_.size() >= 2 * (live + 1)) std::erase_if(ops_, [](const auto& w) { return w.expired(); });
  ops_.push_back(shared);
  return shared;
}

std::vector<std::shared_ptr<MergeOperation>> MergeOperationInventory::list() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<MergeOperation>> out;
  for (const auto& w : ops_) {
    if (auto op = w.lock()) out.push_back(std::move(op));
  }
  return out;
}

void SegmentUpdater::set_merge_policy(std::shared_ptr<const MergePolicy> policy) {
  std::unique_lock lock(policy_mutex_);
  merge_policy_ = std::move(policy);
}

std::shared_ptr<const MergePolicy> SegmentUpdater::merge_policy() const {
  std::shared_lock lock(policy_mutex_);
  return merge_policy_;
}

void SegmentUpdater::consider_merge_options() {
  std::set<SegmentId> in_merge;
  for (const auto& op : merge_operations_.list()) in_merge.insert(op->segment_ids.begin(), op->segment_ids.end());
  auto [committed, uncommitted] = segment_manager_.mergeable_metas(in_merge);
  const std::shared_ptr<const MergePolicy> policy = merge_policy();
  const Opstamp current = opstamps_->stamp();
  std::vector<std::shared_ptr<MergeOperation>> ops;
  if (!policy) return;
  for (auto& c : policy->compute_merge_candidates(uncommitted)) {
    ops.push_back(merge_operations_.track({current, std::move(c.segment_ids)}));
  }
  const Opstamp commit_opstamp = load_meta()->opstamp;
  for (auto& c : policy->compute_merge_candidates(committed)) {
    ops.push_back(merge_operations_.track({commit_opstamp, std::move(c.segment_ids)}));
  }
  for (auto& op : ops) start_merge(std::move(op));
}

void SegmentUpdater::start_merge(std::shared_ptr<MergeOperation> op) {
  auto entries = segment_manager_.start_merge(op->segment_ids);
  if (!entries) {
    log::warn(kMergeSchedulingLog,
              "Starting the merge failed for the following reason. This is not fatal. " +
                  entries.error().message());
    return;
  }
  log::info(kMergeSchedulingLog, "Starting merge  - " + debug_segment_ids(op->segment_ids));
  auto queued = merge_pool_->spawn([self = shared_from_this(), entries = std::move(*entries), op]() mutable {
    self->merge_job(std::move(entries), op);
  });
  if (!queued && !queued.error().shut_down) {
    log::warn(kMergeSchedulingLog,
              "Starting the merge failed for the following reason. This is not fatal. " +
                  QuernixError::with_text(QuernixError::Kind::SystemError,
                                          "Failed to spawn segment merging thread")
                      .message());
  }
}

Result<std::optional<SegmentEntry>> SegmentUpdater::write_merged_segment(std::vector<SegmentEntry>& entries,
                                                                          const MergeOperation& op) {
  const uint64_t live = std::accumulate(entries.begin(), entries.end(), uint64_t{0},
                                        [](uint64_t n, const SegmentEntry& e) { return n + e.meta.num_docs(); });
  if (live == 0) return std::optional<SegmentEntry>{};
  // The sources' readers are held from here to the end of the merge, so that their files are read
  // from disk once: the checksums below, the deletes advanced and the readers the merge opens
  // after them find the same bytes in the directory's cache. A source that does not open is left
  // to the checksums to report.
  std::vector<SegmentReader> held;
  for (const auto& entry : entries) {
    if (entry.meta.num_docs() == 0) continue;
    if (auto reader = index_.segment_readers().open(index_.segment(entry.meta))) held.push_back(std::move(*reader));
  }
  // The merged files get valid checksums: damage in a source must stop the merge before anything
  // is written from it, new deletes files of the sources included.
  for (const auto& entry : entries) {
    if (auto sound = index_.segment(entry.meta).verify_checksums(); !sound) {
      return std::unexpected(sound.error());
    }
  }
  // Registered at once, so the garbage collector keeps the files while they are written.
  Segment merged = index_.new_segment();
  for (auto& entry : entries) {
    if (auto r = advance_deletes_before(index_.segment(entry.meta), entry, op.target_opstamp); !r) {
      return std::unexpected(r.error());
    }
  }
  DeleteQueueCursor cursor = entries[0].delete_cursor;
  std::vector<SegmentReader> readers;
  uint64_t alive = 0;
  for (const auto& entry : entries) {
    if (entry.meta.num_docs() == 0) continue;
    auto reader = index_.segment_readers().open(index_.segment(entry.meta));
    if (!reader) return std::unexpected(reader.error());
    alive += reader->num_docs();
    readers.push_back(std::move(*reader));
  }
  if (const auto& sort = index_.settings().sort_by_field) {
    std::vector<std::pair<uint64_t, size_t>> keys;
    for (size_t i = 0; i < readers.size(); ++i) {
      auto column = open_sort_column(readers[i], sort->field);
      if (!column) return std::unexpected(column.error());
      keys.emplace_back(column->min_value(), i);
    }
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      return sort->order == Order::Asc ? a.first < b.first : a.first > b.first;
    });
    std::vector<SegmentReader> ordered;
    for (const auto& [key, i] : keys) ordered.push_back(std::move(readers[i]));
    readers = std::move(ordered);
  }
  if (auto ok = check_merged_doc_count(alive); !ok) return std::unexpected(ok.error());
  auto merger = SegmentMerger::open(index_.schema(), index_.settings(), std::move(readers));
  if (!merger) return std::unexpected(merger.error());
  if (merges_cancelled()) return std::unexpected(QuernixError::with_text(QuernixError::Kind::SystemError, "Merge cancelled"));
  auto serializer = SegmentSerializer::for_segment(merged, true);
  if (!serializer) return std::unexpected(serializer.error());
  // The data syncs overlap with the swap; meta.json names the segment only after them.
  std::shared_ptr<TerminateGroup> unsynced;
  auto max_doc = merger->write(std::move(*serializer), &unsynced);
  if (!max_doc) return std::unexpected(max_doc.error());
  Segment written = std::move(merged).with_max_doc(*max_doc);
  return std::optional<SegmentEntry>(
      SegmentEntry{written.meta(), std::nullopt, std::move(cursor), std::move(unsynced)});
}

void SegmentUpdater::merge_job(std::vector<SegmentEntry> entries, std::shared_ptr<MergeOperation> op) {
  if (merges_cancelled()) return;
  auto merged = write_merged_segment(entries, *op);
  // The sources' metas must not outlive the swap: the collection after it deletes their files.
  entries.clear();
  if (!merged) {
    log::warn(kMergeSchedulingLog, "Merge of " + debug_segment_ids(op->segment_ids) +
                                       " was cancelled: " + merged.error().debug());
    return;
  }
  auto ended = schedule_end_merge(std::move(op), std::move(*merged)).wait();
  if (!ended) log::info(kMergeSchedulingLog, "Merge not applied: " + ended.error().message());
}

Result<void> SegmentUpdater::end_merge_task(const MergeOperation& op, std::optional<SegmentEntry> merged) {
  log::info(kMergeSchedulingLog,
            "End merge " + (merged ? "Some(Tracked(" + merged->meta.inner().debug() + "))"
                                   : std::string("None")));
  const Opstamp commit_opstamp = load_meta()->opstamp;
  if (merged) {
    const QueuedDelete* pending = merged->delete_cursor.current();
    if (pending && pending->opstamp < commit_opstamp) {
      if (auto r = advance_deletes_before(index_.segment(merged->meta), *merged, commit_opstamp); !r) {
        log::error(kMergeSchedulingLog,
                   "Merge of " + debug_segment_ids(op.segment_ids) +
                       " was cancelled (advancing deletes failed): " + r.error().debug());
        return std::unexpected(r.error());
      }
    }
  }
  std::shared_ptr<const IndexMeta> previous = load_meta();
  std::shared_ptr<TerminateGroup> unsynced = merged ? merged->unsynced : nullptr;
  auto status = segment_manager_.end_merge(op.segment_ids, std::move(merged));
  if (!status) return std::unexpected(status.error());
  if (*status == SegmentsStatus::Committed) {
    // The merged files' syncs end together with meta.json's own and the folder's.
    if (auto r = save_metas(previous->opstamp, previous->payload, unsynced.get()); !r) return r;
  }
  consider_merge_options();
  previous.reset();
  garbage_collect_files();
  return {};
}

bool SegmentUpdater::wait_for_merges(std::chrono::milliseconds timeout) {
  return !merge_pool_ || merge_pool_->wait_idle_for(timeout);
}

}  // namespace quernix
