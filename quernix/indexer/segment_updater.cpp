/*
 * Runs segment adds, merge ends, removals and commits as tasks on a pool of one thread, so they
 * take effect one after another. The schedule methods wrap their work in schedule_task, which
 * hands back a future. A commit applies queued deletes to copies of the entries, waits for pending
 * file syncs, replaces the registers, writes the meta file, then collects garbage and considers
 * merges. Readers get the last saved meta through load_meta, and shutdown stops the merge pool
 * before the updater pool.
 */
#include "quernix/indexer/segment_updater.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "quernix/common/log.h"
#include "quernix/directory/terminate_group.h"
#include "quernix/index/segment.h"
#include "quernix/indexer/advance_deletes.h"

namespace quernix {

namespace {

constexpr std::string_view kSegmentUpdaterLog = "quernix::indexer::segment_updater";
constexpr std::string_view kFutureFailed =
    "A segment_updater future did not succeed. This should never happen.";

QuernixError killed_error() {
  return QuernixError::with_text(QuernixError::Kind::SystemError, "Segment updater killed");
}

}  // namespace

Result<std::shared_ptr<SegmentUpdater>> SegmentUpdater::create(Index index,
                                                               DeleteQueueCursor cursor,
                                                               SharedOpstampCounter opstamps) {
  auto meta = index.load_metas();
  if (!meta) return std::unexpected(meta.error());
  return create(std::move(index), std::move(cursor), std::move(opstamps), std::move(*meta));
}

Result<std::shared_ptr<SegmentUpdater>> SegmentUpdater::create(Index index,
                                                               DeleteQueueCursor cursor,
                                                               SharedOpstampCounter opstamps,
                                                               IndexMeta meta) {
  // The entries are built from meta.segments here, ahead of the move of meta further down. Shared
  // ownership is needed from the start, as schedule_task calls shared_from_this().
  std::shared_ptr<SegmentUpdater> updater(
      new SegmentUpdater(index, meta.segments, cursor, std::move(opstamps)));
  // The threads start with their first task, so a writer that commits once and merges nothing
  // starts one thread here, not five.
  updater->updater_pool_ = ThreadPool::create_lazy(1, [](std::size_t) { return "segment_updater"; });
  updater->merge_pool_ = ThreadPool::create_lazy(
      kNumMergeThreads, [](std::size_t i) { return "merge_thread_" + std::to_string(i); });
  updater->active_meta_ = std::make_shared<const IndexMeta>(std::move(meta));
  return updater;
}

SegmentUpdater::~SegmentUpdater() { shutdown(std::chrono::milliseconds(0)); }

template <class T>
FutureResult<T> SegmentUpdater::schedule_task(std::function<Result<T>()> task) {
  // A task must not wait on another scheduled task's future: with a single thread the second could
  // never start.
  if (!is_alive()) return FutureResult<T>::ready(killed_error());
  auto [future, sender] = FutureResult<T>::create(std::string(kFutureFailed));
  auto shared_sender = std::make_shared<typename FutureResult<T>::Sender>(std::move(sender));
  // The task keeps the updater alive until it has run; a task the pool no longer takes is
  // dropped with its sender, which the waiter sees as a lost result.
  auto queued = updater_pool_->spawn([self = shared_from_this(), task = std::move(task), shared_sender] {
    shared_sender->set_value(task());
  });
  if (!queued && !queued.error().shut_down) {
    return FutureResult<T>::ready(QuernixError::with_text(QuernixError::Kind::SystemError,
                                                          "Failed to spawn segment updater thread"));
  }
  return std::move(future);
}

FutureResult<void> SegmentUpdater::schedule_add_segment(SegmentEntry entry) {
  return schedule_task<void>([this, entry = std::move(entry)]() -> Result<void> {
    segment_manager_.add_segment(entry);
    consider_merge_options();
    return {};
  });
}

FutureResult<void> SegmentUpdater::schedule_end_merge(std::shared_ptr<MergeOperation> op,
                                                      std::optional<SegmentEntry> merged) {
  // The operation lives until the swap is done, so its sources stay out of other merges.
  return schedule_task<void>([this, op = std::move(op), merged = std::move(merged)]() mutable -> Result<void> {
    return end_merge_task(*op, std::move(merged));
  });
}

FutureResult<void> SegmentUpdater::schedule_remove_all_segments() {
  return schedule_task<void>([this]() -> Result<void> {
    // Only the registers are emptied; meta.json and load_meta() keep the old list until a new one
    // is saved.
    segment_manager_.remove_all_segments();
    return {};
  });
}

FutureResult<Opstamp> SegmentUpdater::schedule_commit(Opstamp opstamp,
                                                      std::optional<std::string> payload) {
  return schedule_task<Opstamp>(
      [this, opstamp, payload = std::move(payload)] { return commit_task(opstamp, payload); });
}

Result<Opstamp> SegmentUpdater::commit_task(Opstamp opstamp,
                                            const std::optional<std::string>& payload) {
  // Work up to the register swap is done on these copies, so an early error return leaves the
  // registers as they were. Other tasks cannot change them meanwhile, as they wait for this
  // thread; otherwise a segment added now would be lost in the swap.
  std::vector<SegmentEntry> entries = segment_manager_.segment_entries();
  // Every new deletes file of the commit is named in one ".managed.json" write before any is made.
  std::vector<std::pair<SegmentEntry*, AdvancedDeletes>> advanced;
  for (auto& entry : entries) {
    auto a = apply_queued_deletes(index_.segment(entry.meta), entry, opstamp);
    if (!a) return std::unexpected(a.error());
    // advanced keeps pointers into entries, so that vector must not grow or be moved from until
    // the deletes files are written. An empty result adds no deletes file for the segment.
    if (*a) advanced.emplace_back(&entry, std::move(**a));
  }
  if (advanced.size() > 1) {
    std::vector<std::filesystem::path> names;
    for (const auto& [entry, a] : advanced) names.emplace_back(a.with_deletes.relative_path(SegmentComponent::Delete));
    if (auto r = index_.directory().register_files_as_managed(names); !r)
      return std::unexpected(QuernixError::from(OpenWriteError::io(r.error(), names.front())));
  }
  // Their data syncs overlap with each other and with the folder sync before meta.json's rename.
  auto deletes_files = std::make_shared<TerminateGroup>();
  for (auto& [entry, a] : advanced) {
    if (auto r = write_deletes_file(*entry, a, deletes_files); !r)
      return std::unexpected(r.error());
  }
  // New segments' data syncs began when their workers wrote them and have run meanwhile.
  for (auto& entry : entries) {
    if (!entry.unsynced) continue;
    // The wait must precede the meta file, which may name only complete files. On failure the
    // register's entry still holds the group, so a later commit waits on it again.
    if (auto r = entry.unsynced->wait(); !r) return std::unexpected(QuernixError::io(r.error()));
    entry.unsynced.reset();
  }
  // Must come before save_metas, which reads the segment list back from the committed register.
  segment_manager_.commit(std::move(entries));
  if (auto r = save_metas(opstamp, payload, deletes_files.get()); !r)
    return std::unexpected(r.error());
  // Comes after the save, because until then the meta file on disk may still name files of
  // segments that have gone.
  garbage_collect_files();
  consider_merge_options();
  return opstamp;
}

std::shared_ptr<const IndexMeta> SegmentUpdater::load_meta() const {
  std::shared_lock lock(meta_mutex_);
  // The copied pointer keeps its immutable IndexMeta alive, so callers read it without the lock
  // while a later save puts another in place.
  return active_meta_;
}

Result<void> SegmentUpdater::save_metas(Opstamp opstamp, const std::optional<std::string>& payload,
                                        TerminateGroup* files) {
  // A killed updater writes nothing; saying so keeps a caller from taking the commit as done.
  if (!is_alive()) return std::unexpected(killed_error());
  std::vector<SegmentMeta> committed = segment_manager_.committed_metas();
  // Largest first: max_doc 10, 50, 30 become 50, 30, 10.
  std::stable_sort(committed.begin(), committed.end(),
                   [](const SegmentMeta& a, const SegmentMeta& b) { return a.max_doc() > b.max_doc(); });
  IndexMeta meta;
  meta.index_settings = index_.settings();
  meta.segments = std::move(committed);
  meta.schema = index_.schema();
  meta.opstamp = opstamp;
  meta.payload = payload;
  std::unique_ptr<Directory> directory = index_.directory().box_clone();
  // On failure active_meta_ stays at the last saved meta. The namespace is spelled out because the
  // member function hides the free one.
  if (auto r = quernix::save_metas(meta, *directory, files); !r) return r;
  auto saved = std::make_shared<const IndexMeta>(std::move(meta));
  // Taken only for the pointer swap, so readers never wait for file writes.
  std::unique_lock lock(meta_mutex_);
  active_meta_ = std::move(saved);
  return {};
}

void SegmentUpdater::garbage_collect_files() {
  log::info(kSegmentUpdaterLog, "Running garbage collection");
  const SegmentMetaInventory& inventory = index_.inventory();
  auto outcome = index_.directory().collect_garbage([&inventory] {
    std::set<std::filesystem::path> living{std::filesystem::path(kMetaFilepath)};
    for (const SegmentMeta& meta : inventory.all()) {
      for (auto& file : meta.list_files()) living.insert(std::move(file));
    }
    return living;
  });
  // The failure is logged and not returned, so a commit already saved still succeeds.
  if (!outcome)
    log::error(kSegmentUpdaterLog, "Garbage collection failed: " + outcome.error().message());
}

// Merges stop first, since one that ends within the grace time still has to queue its swap on the
// updater pool. The null checks matter because create assigns the pools after construction, and
// the destructor calls this too.
void SegmentUpdater::shutdown(std::chrono::milliseconds merge_grace) {
  if (merge_pool_) {
    if (!merge_pool_->wait_idle_for(merge_grace)) {
      log::warn(kSegmentUpdaterLog, "Cancelling the merges still running at shutdown");
      merges_cancelled_.store(true);
    }
    merge_pool_->shutdown();
  }
  if (updater_pool_) updater_pool_->shutdown();
}

}  // namespace quernix
