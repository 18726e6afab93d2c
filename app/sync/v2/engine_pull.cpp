#include <algorithm>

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
// snapshot and every version after it, so that this device follows the service again.
struct Selection {
  std::vector<std::uint64_t> versions;
  std::uint64_t expected = 0;  // the version an incremental first bundle must carry
  bool rejoin = false;         // the position follows the service
};

Selection select_versions(const SyncManifest& m, std::uint64_t last) {
  Selection s;
  if (m.current_version >= last) {
    s.versions = versions_after(m, last);
    s.expected = last + 1;
    return s;
  }
  s.rejoin = true;
  std::optional<std::uint64_t> snapshot;
  for (const BundleEntry& b : m.bundles)
    if (b.bundle_type == BundleType::Snapshot && (!snapshot || b.version > *snapshot)) snapshot = b.version;
  const std::uint64_t from = snapshot.value_or(0);
  for (const BundleEntry& b : m.bundles)
    if (b.version >= from && b.version > 0) s.versions.push_back(b.version);
  s.expected = snapshot ? *snapshot : 1;
  return s;
}

}  // namespace

SyncResult<PullResult> SyncEngine::pull() {
  const std::uint64_t last = with_state([](core::SyncStateV2& s) { return s.last_synced_version; });
  if (auto v = verify_vault_identity(); !v) return std::unexpected(v.error());
  auto manifest = backend_->manifest();
  if (!manifest) return std::unexpected(manifest.error());
  const Selection selection = select_versions(*manifest, last);
  if (selection.rejoin)
    log::warn(
        kEnginePullLog,
        "[sync] the service is at v{} while this device is at v{}; taking the service's copy again",
        manifest->current_version, last);

  std::vector<PulledBundle> pulled;
  for (std::uint64_t v : selection.versions) {
    auto bytes = backend_->pull(v);
    if (!bytes) return std::unexpected(bytes.error());
    pulled.emplace_back(v, std::move(*bytes));
  }
  PullResult result;
  if (pulled.empty()) {
    if (!selection.rejoin) return result;
    // An emptied copy: the next push starts it again with a snapshot.
    if (auto r = record_position(manifest->current_version, std::nullopt); !r) return std::unexpected(r.error());
    return result;
  }

  std::uint64_t expected = selection.expected;
  std::optional<std::string> tip;
  std::vector<std::pair<std::uint64_t, std::vector<core::MergeResolution>>> notices;
  for (auto& [version, sealed] : pulled) {
    auto opened = core::open_bundle_envelope(group_key_.span(), core::as_bytes(sealed));
    if (!opened) return std::unexpected(SyncError::other("decryption failed: " + opened.error().message()));
    if (opened->type == core::kBundleIncremental && version != expected)
      return std::unexpected(SyncError::other("server sent version " + std::to_string(version) + " where " +
                                              std::to_string(expected) + " was expected; refusing to skip"));
    const std::string_view plain(reinterpret_cast<const char*>(opened->bundle.data()), opened->bundle.size());
    auto outcome = apply_bundle_locked(*git_, vault_root_, plain);
    if (!outcome) return std::unexpected(apply_error(outcome.error()));
    if (!outcome->messages.empty()) {
      result.conflicts.insert(result.conflicts.end(), outcome->messages.begin(), outcome->messages.end());
      break;
    }
    auto applied_tip = core::bundle_tip(plain);
    if (!applied_tip) return std::unexpected(core::sync_error_from_bundle_error(applied_tip.error()));
    tip = std::move(*applied_tip);
    result.commits_applied += outcome->new_commits;
    if (!outcome->resolutions.empty()) {
      result.resolved.insert(result.resolved.end(), outcome->resolutions.begin(), outcome->resolutions.end());
      notices.emplace_back(version, std::move(outcome->resolutions));
    }
    result.versions_applied.push_back(version);
    expected = version + 1;
  }

  if (!result.versions_applied.empty()) {
    if (auto acked = transport_->ack(static_cast<std::int64_t>(result.versions_applied.back())); !acked)
      return std::unexpected(acked.error());
  }

  auto recorded = with_state([&](core::SyncStateV2& s) -> SyncResult<void> {
    if (!result.versions_applied.empty()) {
      s.last_synced_version = result.versions_applied.back();
      // The tip of the last applied bundle, not a merge made here: local commits merged in
      // still go out with the next push.
      s.last_synced_commit = tip;
    }
    std::uint64_t next_id = 1;
    for (const core::MergeNotice& n : s.merge_notices) next_id = std::max(next_id, n.id + 1);
    for (const auto& [version, resolutions] : notices) {
      const std::string at = core::format_rfc3339(clock_->now(), core::UtcOffset::Numeric);
      for (const core::MergeResolution& r : resolutions)
        s.merge_notices.push_back(core::MergeNotice{next_id++, at, version, r.path, r.title, r.mine_lost,
                                                    r.kept_updated_at, r.lost_updated_at, false});
    }
    core::cap_merge_notices(s.merge_notices);
    return core::write_sync_state(vault_root_, s);
  });
  if (!recorded) return std::unexpected(recorded.error());
  return result;
}

}  // namespace sorvel
