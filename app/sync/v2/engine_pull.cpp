#include <algorithm>
#include <limits>

#include "app/git/sync_bundle.h"
#include "app/sync/v2/engine.h"
#include "core/crypto/sealed.h"
#include "core/sync/bundle_writer.h"
#include "core/util/log.h"
#include "core/util/time.h"

namespace sorvel {
namespace {

using core::SyncError;
using core::SyncResult;

constexpr std::string_view kEnginePullLog = "sorvel_lib::sync::v2::engine";

SyncError apply_error(const ApplyBundleError& e) {
  if (const auto* git = std::get_if<GitError>(&e))
    return git->kind == GitError::Kind::Git ? SyncError::git(git->detail) : SyncError::other(git->message());
  return core::sync_error_from_bundle_error(std::get<core::BundleError>(e));
}

// What a pull fetches. Normally every version after this device's position. When the service
// stands below that position (another device emptied or replaced the account's copy), the latest
// snapshot and every version after it, so that this device follows the service again; the same
// when this device's history no longer holds the commit it last synced to (a history reset or
// scrub here), since the versions after it were built on commits this history lacks.
struct Selection {
  std::vector<std::uint64_t> versions;
  std::uint64_t expected = 0;  // the version an incremental first bundle must carry
  bool rejoin = false;         // the position follows the service
  bool follow = false;         // from the latest snapshot, as one chain applied at its end
};

// The newest snapshot at or below `at_most` and every version after it.
Selection from_latest_snapshot(const SyncManifest& m,
                               std::uint64_t at_most = std::numeric_limits<std::uint64_t>::max()) {
  Selection s;
  std::optional<std::uint64_t> snapshot;
  for (const BundleEntry& b : m.bundles)
    if (b.bundle_type == BundleType::Snapshot && b.version <= at_most && (!snapshot || b.version > *snapshot))
      snapshot = b.version;
  const std::uint64_t from = snapshot.value_or(0);
  for (const BundleEntry& b : m.bundles)
    if (b.version >= from && b.version > 0) s.versions.push_back(b.version);
  s.expected = snapshot ? *snapshot : 1;
  return s;
}

bool is_missing_prerequisite(const core::BundleError& e) {
  return e.kind == core::BundleError::Kind::Invalid && e.detail.starts_with("bundle prerequisite missing");
}
bool is_missing_prerequisite(const ApplyBundleError& e) {
  const auto* bundle = std::get_if<core::BundleError>(&e);
  return bundle != nullptr && is_missing_prerequisite(*bundle);
}

// The device that sent `version`, as the manifest names it (empty when it names none).
std::string_view sender_of(const SyncManifest& m, std::uint64_t version) {
  for (const BundleEntry& b : m.bundles)
    if (b.version == version) return b.device_id;
  return {};
}

}  // namespace

SyncResult<PullResult> SyncEngine::pull() {
  auto key = group_key();
  if (!key) return std::unexpected(SyncError::password_unlock_required());
  std::uint64_t last = 0;
  std::optional<std::string> recorded;
  std::string device_id;
  with_state([&](core::SyncStateV2& s) {
    last = s.last_synced_version;
    recorded = s.last_synced_commit;
    device_id = s.device_id;
  });
  if (auto v = verify_vault_identity(); !v) return std::unexpected(v.error());
  auto manifest = backend_->manifest();
  if (!manifest) return std::unexpected(manifest.error());
  Selection selection;
  if (manifest->current_version < last) {
    selection = from_latest_snapshot(*manifest);
    selection.rejoin = true;
    log::warn(
        kEnginePullLog,
        "[sync] the service is at v{} while this device is at v{}; taking the service's copy again",
        manifest->current_version, last);
  } else {
    selection.versions = versions_after(*manifest, last);
    selection.expected = last + 1;
    const std::string_view sender = sender_of(*manifest, last);
    if (last > 0 && pushed_here_.load() == last && !sender.empty() && sender != device_id) {
      // This device's own push was emptied away by another device's reset, whose new copy took
      // its number: that version is new here. The position goes back one, in `sync.json` too, so
      // that an engine built later (after a password change this device must follow) fetches it.
      log::warn(kEnginePullLog,
                "[sync] v{} was this device's push and is now {}'s; taking it in as a new version", last, sender);
      if (auto r = record_position(last - 1, recorded); !r) return std::unexpected(r.error());
      pushed_here_.store(0);
      selection.versions.insert(selection.versions.begin(), last);
      selection.expected = last;
      last -= 1;
    }
    if (!selection.versions.empty() && recorded) {
      auto kept = core::in_head_history(vault_root_, *recorded);
      if (!kept) return std::unexpected(core::sync_error_from_bundle_error(kept.error()));
      if (!*kept) {
        selection = from_latest_snapshot(*manifest);
        selection.follow = true;
        log::warn(kEnginePullLog,
                  "[sync] the last synced commit {} is no longer in this vault's history (a history reset or "
                  "scrub); following the service's latest snapshot",
                  *recorded);
      }
    }
  }

  auto fetch = [&](const Selection& chosen) -> SyncResult<std::vector<PulledBundle>> {
    std::vector<PulledBundle> out;
    for (std::uint64_t v : chosen.versions) {
      auto bytes = backend_->pull(v);
      if (!bytes) return std::unexpected(bytes.error());
      out.emplace_back(v, std::move(*bytes));
    }
    return out;
  };
  auto fetched = fetch(selection);
  if (!fetched) return std::unexpected(fetched.error());
  std::vector<PulledBundle> pulled = std::move(*fetched);
  PullResult result;
  if (pulled.empty()) {
    if (!selection.rejoin) return result;
    // An emptied copy: the next push starts it again with a snapshot.
    if (auto r = record_position(manifest->current_version, std::nullopt); !r) return std::unexpected(r.error());
    return result;
  }

  std::uint64_t expected = selection.expected;
  std::optional<std::string> tip;
  // The commit this device stands on as far as the service knows: what a merge of histories
  // that share no commit starts from.
  std::optional<std::string> synced_to = recorded;
  // A version this device cannot build on (its bundle needs a commit this device lacks), or
  // another device's version that brought nothing (the service answered other bytes for it),
  // would leave this device behind for good: the pull takes the newest snapshot at or below that
  // version and every version after it instead, once.
  bool refetched = false;
  auto refetch_from = [&](std::uint64_t version, std::string_view why) -> SyncResult<void> {
    refetched = true;
    Selection again = from_latest_snapshot(*manifest, version);
    again.follow = true;
    log::warn(kEnginePullLog, "[sync] v{} {}; taking the snapshot v{} and every version after it again", version,
              why, again.expected);
    auto bytes = fetch(again);
    if (!bytes) return std::unexpected(bytes.error());
    std::erase_if(result.versions_applied, [&](std::uint64_t v) { return v >= again.expected; });
    pulled = std::move(*bytes);
    expected = again.expected;
    selection = std::move(again);
    return {};
  };
  for (std::size_t i = 0; i < pulled.size(); ++i) {
    auto& [version, sealed] = pulled[i];
    auto opened = core::open_bundle_envelope(key->span(), core::as_bytes(sealed));
    if (!opened) return std::unexpected(SyncError::other("decryption failed: " + opened.error().message()));
    if (opened->type == core::kBundleIncremental && version != expected)
      return std::unexpected(SyncError::other("server sent version " + std::to_string(version) + " where " +
                                              std::to_string(expected) + " was expected; refusing to skip"));
    const std::string_view plain(reinterpret_cast<const char*>(opened->bundle.data()), opened->bundle.size());
    expected = version + 1;
    if (selection.follow && i + 1 < pulled.size()) {
      // One chain: its objects now, its history once, with the last bundle.
      auto stored = core::store_bundle_objects(vault_root_, plain);
      if (!stored) return std::unexpected(core::sync_error_from_bundle_error(stored.error()));
      continue;
    }
    auto outcome = apply_bundle_locked(*git_, vault_root_, plain, core::ApplyOptions{synced_to});
    if (!outcome && !refetched && is_missing_prerequisite(outcome.error())) {
      if (auto r = refetch_from(version, "needs a commit this device lacks"); !r) return std::unexpected(r.error());
      i = static_cast<std::size_t>(-1);
      continue;
    }
    if (!outcome) return std::unexpected(apply_error(outcome.error()));
    if (!outcome->messages.empty()) {
      result.conflicts.insert(result.conflicts.end(), outcome->messages.begin(), outcome->messages.end());
      break;
    }
    const std::string_view sender = sender_of(*manifest, version);
    if (!refetched && !selection.follow && opened->type == core::kBundleIncremental && outcome->new_commits == 0 &&
        !sender.empty() && sender != device_id) {
      if (auto r = refetch_from(version, "of another device brought no commit"); !r) return std::unexpected(r.error());
      i = static_cast<std::size_t>(-1);
      continue;
    }
    auto applied_tip = core::bundle_tip(plain);
    if (!applied_tip) return std::unexpected(core::sync_error_from_bundle_error(applied_tip.error()));
    tip = std::move(*applied_tip);
    synced_to = tip;
    result.commits_applied += outcome->new_commits;
    if (!outcome->resolutions.empty()) {
      // Kept at once: the merge is in the history now, and a failed acknowledgement below makes
      // the next pull find that history up to date, with nothing left to report.
      if (auto r = record_merge_notices(version, outcome->resolutions); !r) return std::unexpected(r.error());
      result.resolved.insert(result.resolved.end(), outcome->resolutions.begin(), outcome->resolutions.end());
    }
    if (selection.follow) {
      for (std::size_t j = 0; j <= i; ++j) result.versions_applied.push_back(pulled[j].first);
    } else {
      result.versions_applied.push_back(version);
    }
  }

  if (!result.versions_applied.empty()) {
    if (auto acked = transport_->ack(static_cast<std::int64_t>(result.versions_applied.back())); !acked)
      return std::unexpected(acked.error());
  }

  auto recorded_now = with_state([&](core::SyncStateV2& s) -> SyncResult<void> {
    if (!result.versions_applied.empty()) {
      s.last_synced_version = result.versions_applied.back();
      // The tip of the last applied bundle, not a merge made here: local commits merged in
      // still go out with the next push.
      s.last_synced_commit = tip;
    }
    return core::write_sync_state(vault_root_, s);
  });
  if (!recorded_now) return std::unexpected(recorded_now.error());
  return result;
}

SyncResult<void> SyncEngine::record_merge_notices(std::uint64_t version,
                                                  const std::vector<core::MergeResolution>& resolutions) {
  return with_state([&](core::SyncStateV2& s) -> SyncResult<void> {
    std::uint64_t next_id = 1;
    for (const core::MergeNotice& n : s.merge_notices) next_id = std::max(next_id, n.id + 1);
    const std::string at = core::format_rfc3339(clock_->now(), core::UtcOffset::Numeric);
    for (const core::MergeResolution& r : resolutions)
      s.merge_notices.push_back(core::MergeNotice{next_id++, at, version, r.path, r.title, r.mine_lost,
                                                  r.kept_updated_at, r.lost_updated_at, false});
    core::cap_merge_notices(s.merge_notices);
    return core::write_sync_state(vault_root_, s);
  });
}

}  // namespace sorvel
