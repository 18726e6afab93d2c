/*
 * Sends this device's vault history to the account's copy as a sealed bundle and records the new
 * sync position. push() runs push_once(), which sends an increment or the whole history, and
 * answers a version conflict with a fresh snapshot or with a pull and one more try. The snapshot
 * paths (push_snapshot, force_push, replace_copy_taking_in) meet in seal_snapshot() and
 * upload_snapshot(). They share state_, guarded by state_mutex_, whose last synced version and
 * commit decide what goes next. In push_once the order is pack, seal, upload, notify, record, so a
 * failed upload leaves the recorded position unmoved.
 */
#include <algorithm>
#include <cctype>

#include "app/sync/v2/engine.h"
#include "core/crypto/sealed.h"
#include "core/sync/bundle_writer.h"
#include "core/util/log.h"

namespace sorvel {
namespace {

using core::SyncError;
using core::SyncResult;

constexpr std::string_view kEnginePushLog = "sorvel_lib::sync::v2::engine";

// Accepts exactly 40 hex digits and turns down an absent value. push_once takes a recorded commit
// that fails this as no base at all, so no increment is built on it.
bool is_commit_id(const std::optional<std::string>& text) {
  if (!text || text->size() != 40) return false;
  // isxdigit is undefined for negative values, which a plain char above 0x7F can hold, hence the
  // cast.
  for (char c : *text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A bundle and the commit it was built to, which the push records as sent.
struct Packed {
  std::string bytes;
  std::string tip;
};

// Turns a bundle result into bytes plus tip. The tip is read from the bundle itself and not from
// HEAD, so it names what was really packed even if a commit lands while the push is running.
SyncResult<Packed> packed(core::BundleResult<std::string> bundle) {
  if (!bundle) return std::unexpected(core::sync_error_from_bundle_error(bundle.error()));
  // An empty bundle is a success with nothing in it, and there is no tip to read from it.
  // push_once turns this into the "none" result for an increment.
  if (bundle->empty()) return Packed{};
  auto tip = core::bundle_tip(*bundle);
  if (!tip) return std::unexpected(core::sync_error_from_bundle_error(tip.error()));
  return Packed{std::move(*bundle), std::move(*tip)};
}

// Encrypts a bundle under the group key. The type is handed to the envelope as one byte, so
// callers must pass the same type here as the one they name in the PushRequest.
SyncResult<std::string> seal(core::ByteView key, const std::string& bundle, BundleType type) {
  auto sealed = core::seal_bundle_envelope(key, core::as_bytes(bundle), static_cast<std::uint8_t>(type), {});
  if (!sealed) return std::unexpected(SyncError::other("encryption failed: " + sealed.error().message()));
  return std::string(sealed->begin(), sealed->end());
}

}  // namespace

// One push attempt without any retry. It returns type "none" with the unchanged version when there
// is nothing new, and passes a version conflict from the backend up to push().
SyncResult<PushResult> SyncEngine::push_once() {
  auto key = group_key();
  if (!key) return std::unexpected(SyncError::password_unlock_required());
  std::uint64_t last = 0;
  std::optional<std::string> base;
  std::optional<std::string> head;
  std::string device_id;
  {
    // The lock covers just the snapshot of HEAD and state_. Packing, encrypting and the network
    // calls below work on the local copies, so they do not hold up other users of the state.
    std::lock_guard lock(state_mutex_);
    auto h = core::head_commit_id(vault_root_);
    if (!h) return std::unexpected(core::sync_error_from_bundle_error(h.error()));
    head = std::move(*h);
    last = state_.last_synced_version;
    if (is_commit_id(state_.last_synced_commit)) base = state_.last_synced_commit;
    // HEAD is already the last synced commit, so the push ends here without touching the network.
    if (head && base && *head == *base) return PushResult{last, "none", 0};
    device_id = state_.device_id;
  }
  if (base && head) {
    // After a history reset or a scrub the recorded commit is gone from HEAD's history: a bundle
    // built on it cannot be made, and none that other devices could apply. The whole history
    // goes instead, as when nothing was ever sent.
    auto kept = core::in_head_history(vault_root_, *base);
    // Failing to find out is an error and not a "no": the base is dropped only on a definite
    // answer that the commit is gone.
    if (!kept) return std::unexpected(core::sync_error_from_bundle_error(kept.error()));
    if (!*kept) {
      log::warn(kEnginePushLog,
                "[sync] the last synced commit {} is no longer in this vault's history (a history reset or "
                "scrub); sending the whole history as a snapshot",
                *base);
      base.reset();
    }
  }
  if (auto v = verify_vault_identity(); !v) return std::unexpected(v.error());

  BundleType type = BundleType::Snapshot;
  SyncResult<Packed> bundle = Packed{};
  // Three cases. A usable base gives an increment; no base but a version other than 0 gives the
  // whole history under the next number; neither means that this device has not synced yet, and
  // the server is asked first.
  if (base) {
    type = BundleType::Incremental;
    bundle = packed(core::create_incremental_bundle(vault_root_, base));
    // The commits differ, yet the increment came out empty, so no version number is used up on it.
    if (bundle && bundle->bytes.empty()) return PushResult{last, "none", 0};
  } else if (last != 0) {
    bundle = packed(core::create_bundle(vault_root_));
  } else {
    // Without a base or a version, a full snapshot could land on top of history that this device
    // has not seen. An unanswered status therefore stops the push, while an answer that holds no
    // status, or version 0, lets it go on.
    auto status = transport_->status();
    if (!status) {
      log::warn(kEnginePushLog,
                "[sync] could not verify server state before first push: {} \xE2\x80\x94 aborting "
                "for safety",
                status.error().message());
      return std::unexpected(SyncError::other("couldn't confirm server state before first push: " +
                                              status.error().message()));
    }
    if (*status && (*status)->current_version > 0) {
      const std::int64_t at = (*status)->current_version;
      log::warn(
          kEnginePushLog,
          "[sync] refusing full-snapshot push: server already at v{}, local has never synced. "
          "Use Force Push to overwrite.",
          at);
      return std::unexpected(SyncError::other(
          "server already has data (v" + std::to_string(at) +
          "). Pull the existing vault, or use Force Push if you want to overwrite the server with "
          "the current local vault."));
    }
    bundle = packed(core::create_bundle(vault_root_));
  }
  if (!bundle) return std::unexpected(bundle.error());

  if (log::enabled(log::Level::Debug, kEnginePushLog))
    log::debug(kEnginePushLog, "[sync] encrypting bundle: type={} size={} key_fp={}",
               bundle_type_debug(type), bundle->bytes.size(), key_fingerprint(key->span()));
  auto sealed = seal(key->span(), bundle->bytes, type);
  if (!sealed) return std::unexpected(sealed.error());
  // The sealed size is measured, not the bundle's, because the sealed bytes are what gets uploaded
  // and pulled.
  if (auto large = bundle_too_large(sealed->size(), backend_->max_bundle_bytes()))
    return std::unexpected(std::move(*large));

  PushRequest request;
  // With last at 7 this sends version 8 and expects the server to be at 7; a backend that finds
  // another version there can answer with a conflict.
  request.version = last + 1;
  request.expected_previous_version = static_cast<std::int64_t>(last);
  request.bundle_type = std::string(bundle_type_word(type));
  request.device_id = device_id;
  request.head_oid = bundle->tip;
  if (auto pushed = backend_->push(*sealed, request); !pushed) return std::unexpected(pushed.error());

  std::uint64_t confirmed = request.version;
  // Reaching this point means the upload was accepted. A notify that fails is passed over and the
  // requested version stands, but one that confirms a different number ends the push before
  // anything is recorded.
  if (auto v = transport_->notify(static_cast<std::int64_t>(request.version), request.bundle_type)) {
    if (*v != static_cast<std::int64_t>(request.version))
      return std::unexpected(SyncError::other("server confirmed version " + std::to_string(*v) +
                                              " for a push of version " + std::to_string(request.version)));
  }
  if (auto r = record_position(confirmed, bundle->tip); !r) return std::unexpected(r.error());
  pushed_here_.store(confirmed);
  return PushResult{confirmed, request.bundle_type, sealed->size()};
}

// Wraps push_once with one recovery step for version conflicts; other errors go straight back to
// the caller.
SyncResult<PushResult> SyncEngine::push() {
  auto first = push_once();
  if (first || first.error().kind != SyncError::Kind::VersionConflict) return first;
  const SyncError& c = first.error();
  // HostedBackend::push fills missing versions with 0, so an empty 409 answer to a push that
  // expected 7 arrives here as server 0, snapshot 0, expected 7.
  if (c.server_version == 0 && c.snapshot_version == 0 && c.expected_version > 0) {
    // A conflict that names no versions may be a proxy's empty answer: the account's copy is
    // replaced only when its manifest confirms that it is empty.
    auto manifest = backend_->manifest();
    if (manifest && manifest->current_version == 0 && manifest->bundles.empty()) {
      log::warn(kEnginePushLog,
                "[sync] the account's copy is empty while this device is at v{}; sending a fresh "
                "snapshot",
                c.expected_version);
      // The snapshot keeps this device's numbering (see force_push): other devices still at or
      // below this version then take it as their next one.
      const std::uint64_t at = with_state([](core::SyncStateV2& s) { return s.last_synced_version; });
      // Recorded without a commit before the snapshot is built, since the old commit describes a
      // copy that no longer exists. With the version at 7, upload_snapshot then sends version 8.
      if (auto r = record_position(at, std::nullopt); !r) return std::unexpected(r.error());
      return push_snapshot([](const SnapshotProgress&) {});
    }
  }
  log::warn(kEnginePushLog,
            "[sync] push conflict: server at v{} (snapshot v{}), we expected v{}. Pulling, then "
            "retrying once.",
            c.server_version, c.snapshot_version, c.expected_version);
  (void)pull();
  // Calls push_once and not push, so a second conflict goes to the caller instead of looping.
  return push_once();
}

// Packs and encrypts the whole history without changing state_ or calling the service. That lets
// replace_copy finish everything that can fail locally before it empties the account's copy.
SyncResult<SyncEngine::SealedSnapshot> SyncEngine::seal_snapshot() {
  auto key = group_key();
  if (!key) return std::unexpected(SyncError::password_unlock_required());
  auto bundle = packed(core::create_bundle(vault_root_));
  if (!bundle) return std::unexpected(bundle.error());
  auto sealed = seal(key->span(), bundle->bytes, BundleType::Snapshot);
  if (!sealed) return std::unexpected(sealed.error());
  if (auto large = bundle_too_large(sealed->size(), backend_->max_bundle_bytes()))
    return std::unexpected(std::move(*large));
  return SealedSnapshot{std::move(*sealed), std::move(bundle->tip)};
}

// Uploads a sealed snapshot with force_reset set, then records the position. The version is taken
// from state_ at this moment, so a caller that wants another number must record its position
// first.
SyncResult<PushResult> SyncEngine::upload_snapshot(const SealedSnapshot& snapshot,
                                                   const SnapshotProgressFn& progress) {
  const std::uint64_t size = snapshot.sealed.size();
  progress({"uploading", size});
  PushRequest request;
  {
    std::lock_guard lock(state_mutex_);
    request.version = state_.last_synced_version + 1;
    request.expected_previous_version = static_cast<std::int64_t>(state_.last_synced_version);
    request.device_id = state_.device_id;
  }
  request.bundle_type = "snapshot";
  // An empty tip leaves head_oid unset, and the same absent value is then recorded as the synced
  // commit.
  if (!snapshot.tip.empty()) request.head_oid = snapshot.tip;
  request.force_reset = true;
  if (auto pushed = backend_->push(snapshot.sealed, request); !pushed) return std::unexpected(pushed.error());
  progress({"recording", size});

  std::uint64_t confirmed = request.version;
  // Unlike push_once, this adopts the number that the service confirms, even if it differs from
  // the requested one. A negative answer is ignored, because the cast to unsigned would turn it
  // into a huge version.
  if (auto v = transport_->notify(static_cast<std::int64_t>(request.version), "snapshot"); v && *v >= 0)
    confirmed = static_cast<std::uint64_t>(*v);
  if (auto r = record_position(confirmed, request.head_oid); !r) return std::unexpected(r.error());
  pushed_here_.store(confirmed);
  return PushResult{confirmed, "snapshot", size};
}

// Sends the whole history as the next version without calling reset() on the backend. The key and
// the vault's identity are checked first, so a locked or wrong vault fails before the packing
// work.
SyncResult<PushResult> SyncEngine::push_snapshot(const SnapshotProgressFn& progress) {
  if (!holds_group_key()) return std::unexpected(SyncError::password_unlock_required());
  if (auto v = verify_vault_identity(); !v) return std::unexpected(v.error());
  progress({"packing", std::nullopt});
  auto snapshot = seal_snapshot();
  if (!snapshot) return std::unexpected(snapshot.error());
  return upload_snapshot(*snapshot, progress);
}

// Passes no take-in step, so versions sent by other devices are replaced without being merged
// first.
SyncResult<PushResult> SyncEngine::force_push(const SnapshotProgressFn& progress) {
  return replace_copy(progress, nullptr);
}

SyncResult<PushResult> SyncEngine::replace_copy_taking_in(const TakeIn& take_in, const SnapshotProgressFn& progress) {
  return replace_copy(progress, &take_in);
}

// Empties the account's copy and uploads this vault's history in its place. With take_in set,
// newer versions from other devices are taken in first and the history is packed again.
SyncResult<PushResult> SyncEngine::replace_copy(const SnapshotProgressFn& progress, const TakeIn* take_in) {
  progress({"clearing", std::nullopt});
  if (!holds_group_key()) return std::unexpected(SyncError::password_unlock_required());
  if (auto v = verify_vault_identity(); !v) return std::unexpected(v.error());
  // Three packings at most, with a take-in after the first and the second; if the third still
  // finds newer versions, the call gives up before the reset.
  constexpr int kTries = 3;
  for (int attempt = 1;; ++attempt) {
    // The new copy starts above every version a device of the account can stand at (none stands
    // above the service or this device). Restarting at 1 would let a device that has not pulled
    // yet push its next version onto the new copy under a number the service counts as its own,
    // and that device would never fetch the versions below it.
    const std::uint64_t position = with_state([](core::SyncStateV2& s) { return s.last_synced_version; });
    auto manifest = backend_->manifest();
    if (!manifest) return std::unexpected(manifest.error());
    // With this device at 5 and the service at 7, above is 7 and the new snapshot goes out as
    // version 8.
    const std::uint64_t above = std::max(position, manifest->current_version);
    // Packed before the account's copy is emptied: a snapshot that cannot be made, or that no
    // device could pull, leaves that copy as it was.
    progress({"packing", std::nullopt});
    auto snapshot = seal_snapshot();
    if (!snapshot) return std::unexpected(snapshot.error());
    if (take_in != nullptr) {
      // A version another device sent while the history was packed would go with the reset.
      auto again = backend_->manifest();
      if (!again) return std::unexpected(again.error());
      // Compared with this device's position and not with above: at position 5 and service version
      // 7, versions 6 and 7 are not in the packed history although above already counts them.
      if (again->current_version > position) {
        if (attempt == kTries)
          return std::unexpected(SyncError::other(
              "other devices kept sending while the history was packed; the account's copy was not replaced"));
        log::warn(kEnginePushLog,
                  "[sync] v{} came in while the history was packed (this device is at v{}); taking it in first",
                  again->current_version, position);
        if (auto r = (*take_in)(); !r) return std::unexpected(r.error());
        // The next round reads its position from state_, so the stored state must be loaded after
        // the take-in; a stale position would make the same versions look new again.
        if (auto r = reload_state(); !r) return std::unexpected(r.error());
        continue;
      }
    }
    if (auto r = backend_->reset(); !r) return std::unexpected(r.error());
    // Must come between the reset and the upload, because upload_snapshot numbers its request from
    // the recorded version.
    if (auto r = record_position(above, std::nullopt); !r) return std::unexpected(r.error());
    return upload_snapshot(*snapshot, progress);
  }
}

// Replaces the in-memory state with the stored one. Reading happens before the lock is taken, and
// a failed load or a missing state leaves state_ as it was.
SyncResult<void> SyncEngine::reload_state() {
  auto loaded = core::load_sync_state_v2(vault_root_);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return std::unexpected(SyncError::not_configured());
  std::lock_guard lock(state_mutex_);
  state_ = std::move(**loaded);
  return {};
}

}  // namespace sorvel
