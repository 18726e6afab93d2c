#include "app/internal/vault_stats.h"

#include <unordered_map>

#include "app/internal/record_store.h"
#include "app/pages/folders.h"
#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "core/util/time.h"

namespace sorvel {
namespace fs = std::filesystem;
using core::field;

namespace {

constexpr std::int64_t kSnapshotGapSecs = 72'000;  // 20 hours

struct VaultStats {
  std::vector<StatsSnapshot> snapshots;
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{"struct VaultStats",
                                      {field<&VaultStats::snapshots>("snapshots")}};
    return s;
  }
};

// Counts of texts in the order they were first seen.
template <class Count, auto Name>
class Tally {
 public:
  void add(const std::string& text) {
    auto [it, fresh] = index_.try_emplace(text, counts_.size());
    if (fresh) {
      Count c;
      c.*Name = text;
      counts_.push_back(std::move(c));
    }
    ++counts_[it->second].count;
  }
  std::vector<Count> take() { return std::move(counts_); }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<Count> counts_;
};

bool snapshot_due(const std::vector<StatsSnapshot>& snapshots, core::UtcTime now) {
  if (snapshots.empty()) return true;
  auto last = core::parse_rfc3339(snapshots.back().timestamp);
  if (!last) return true;
  return core::UtcTime{last->secs + kSnapshotGapSecs, last->nanos} < now;
}

}  // namespace

const core::RecordSchema& FolderCount::record_schema() {
  static const core::RecordSchema s{
      "struct FolderCount",
      {field<&FolderCount::folder>("folder"), field<&FolderCount::count>("count")}};
  return s;
}

const core::RecordSchema& TagCount::record_schema() {
  static const core::RecordSchema s{
      "struct TagCount", {field<&TagCount::tag>("tag"), field<&TagCount::count>("count")}};
  return s;
}

const core::RecordSchema& StatsSnapshot::record_schema() {
  using S = StatsSnapshot;
  static const core::RecordSchema s{
      "struct StatsSnapshot",
      {field<&S::timestamp>("timestamp"), field<&S::total_pages>("total_pages"),
       field<&S::total_secrets>("total_secrets"), field<&S::total_folders>("total_folders"),
       field<&S::folder_counts>("folder_counts"), field<&S::tag_counts>("tag_counts"),
       field<&S::avg_password_strength>("avg_password_strength", core::Presence::Optional)}};
  return s;
}

std::vector<StatsSnapshot> load_vault_stats(const fs::path& root) {
  return load_store<VaultStats>(root, kVaultStatsFile, StoreKind::Plain, {}).snapshots;
}

core::IoResult<void> append_stats_snapshot(const fs::path& root, const StatsSnapshot& snapshot) {
  return change_store<VaultStats>(root, kVaultStatsFile, StoreKind::Plain, {},
                                  [&](VaultStats& stats) {
                                    stats.snapshots.push_back(snapshot);
                                    keep_newest(stats.snapshots, kMaxStatsSnapshots);
                                  });
}

StatsSnapshot count_vault(const fs::path& root, const core::Clock& clock) {
  StatsSnapshot s;
  Tally<FolderCount, &FolderCount::folder> folders;
  Tally<TagCount, &TagCount::tag> tags;
  // One walk serves both counts: the pages, and the secret blocks of the same page files.
  walk_pages(root, root, PageWalkSkip::HiddenAndMedia, [&](std::string, SplitPage page) {
    ++s.total_pages;
    s.total_secrets += static_cast<std::uint32_t>(find_secret_blocks(page.body).size());
    folders.add(page.meta.folder);
    for (const auto& tag : page.meta.tags) tags.add(tag);
  });
  auto listed = collect_folders(root);
  s.total_folders = listed ? static_cast<std::uint32_t>(listed->size()) : 0;
  s.folder_counts = folders.take();
  s.tag_counts = tags.take();
  s.timestamp = core::format_rfc3339(clock.now(), core::UtcOffset::Numeric);
  return s;
}

void take_stats_snapshot(const fs::path& root, const core::Clock& clock) {
  if (!snapshot_due(load_vault_stats(root), clock.now())) return;
  (void)append_stats_snapshot(root, count_vault(root, clock));
}

}  // namespace sorvel
