/*
 * Keeps segments in two registers behind one shared mutex: readers copy entries or metas out under
 * a shared lock, and changes take it exclusively. New segments enter the uncommitted register,
 * commit puts a full list in the committed one, and a merge swaps its sources for its result in
 * whichever register holds all of them at its end. The mutex is not recursive, so a method holding
 * it must not call another one that locks.
 */
#include "quernix/indexer/segment_manager.h"

#include <mutex>

#include "quernix/common/log.h"

namespace quernix {

namespace {
constexpr std::string_view kSegmentManagerLog = "quernix::indexer::segment_manager";
}

SegmentManager::SegmentManager(const std::vector<SegmentMeta>& committed_metas,
                               const DeleteQueueCursor& cursor) {
  for (const auto& meta : committed_metas) committed_.add(SegmentEntry{meta, std::nullopt, cursor, nullptr});
}

std::vector<SegmentEntry> SegmentManager::segment_entries() const {
  std::shared_lock lock(mutex_);
  std::vector<SegmentEntry> out = uncommitted_.entries();
  // The moves empty only the temporary list that entries() returned; the register keeps its own
  // entries.
  for (auto& e : committed_.entries()) out.push_back(std::move(e));
  return out;
}

std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> SegmentManager::mergeable_metas(
    const std::set<SegmentId>& in_merge) const {
  std::shared_lock lock(mutex_);
  auto keep = [&](std::vector<SegmentMeta> metas) {
    std::erase_if(metas, [&](const SegmentMeta& m) { return in_merge.contains(m.id()); });
    return metas;
  };
  return {keep(committed_.metas()), keep(uncommitted_.metas())};
}

Result<std::vector<SegmentEntry>> SegmentManager::start_merge(
    const std::vector<SegmentId>& ids) const {
  std::shared_lock lock(mutex_);
  const SegmentRegister* source = nullptr;
  // An empty id list passes contains_all, so it picks the uncommitted register and yields an empty
  // result.
  if (uncommitted_.contains_all(ids)) {
    source = &uncommitted_;
  } else if (committed_.contains_all(ids)) {
    source = &committed_;
  } else {
    return std::unexpected(QuernixError::with_text(
        QuernixError::Kind::InvalidArgument,
        "Merge operation sent for segments that are not all uncommitted or committed."));
  }
  std::vector<SegmentEntry> out;
  out.reserve(ids.size());
  // get cannot return null here, as contains_all succeeded under the same lock.
  for (const auto& id : ids) out.push_back(*source->get(id));
  return out;
}

std::vector<SegmentMeta> SegmentManager::committed_metas() {
  // Takes and releases the exclusive lock itself, so it must run before the shared lock is taken.
  remove_empty_segments();
  std::shared_lock lock(mutex_);
  return committed_.metas();
}

void SegmentManager::add_segment(SegmentEntry entry) {
  std::unique_lock lock(mutex_);
  uncommitted_.add(std::move(entry));
}

void SegmentManager::commit(std::vector<SegmentEntry> entries) {
  std::unique_lock lock(mutex_);
  // Anything missing from entries is forgotten, including a segment added since the caller took
  // its list.
  committed_.clear();
  uncommitted_.clear();
  for (auto& e : entries) committed_.add(std::move(e));
}

void SegmentManager::remove_empty_segments() {
  std::unique_lock lock(mutex_);
  committed_.remove_empty();
}

Result<SegmentsStatus> SegmentManager::end_merge(const std::vector<SegmentId>& ids,
                                                 std::optional<SegmentEntry> merged) {
  std::unique_lock lock(mutex_);
  SegmentRegister* target = nullptr;
  SegmentsStatus status;
  // The sources are looked up afresh because a commit may have moved them since start_merge.
  // Nothing is changed before this check passes, so a failed end leaves both registers as they
  // were.
  if (uncommitted_.contains_all(ids)) {
    target = &uncommitted_;
    status = SegmentsStatus::Uncommitted;
  } else if (committed_.contains_all(ids)) {
    target = &committed_;
    status = SegmentsStatus::Committed;
  } else {
    log::warn(kSegmentManagerLog, "segment_ids: " + debug_segment_ids(ids) +
                                      ", committed_ids: " + debug_segment_ids(committed_.ids()) +
                                      ", uncommitted_ids " + debug_segment_ids(uncommitted_.ids()));
    log::warn(kSegmentManagerLog, "couldn't find segment in SegmentManager");
    return std::unexpected(QuernixError::with_text(
        QuernixError::Kind::InvalidArgument,
        "The segments that were merged could not be found in the SegmentManager. This is not "
        "necessarily a bug, and can happen after a rollback for instance."));
  }
  for (const auto& id : ids) target->remove(id);
  if (merged) target->add(std::move(*merged));
  return status;
}

void SegmentManager::remove_all_segments() {
  std::unique_lock lock(mutex_);
  committed_.clear();
  uncommitted_.clear();
}

}  // namespace quernix
