/*
 * Publishes two wrapped copies, each key sealed under the other: one a committed file in the vault
 * folder, one sent to the service. Each road first checks whether its copy is current, the file by
 * opening it and the service copy by a tag in the sync state, so once both have succeeded, further
 * calls with the same keys write, commit and send nothing. The combined call tries the second road
 * even when the first one failed.
 */
#include "app/sync/v2/restore_keys.h"

#include <cerrno>
#include <system_error>

#include "app/git/git_state.h"
#include "app/git/staging.h"
#include "core/crypto/key_file.h"
#include "core/crypto/sealed.h"
#include "core/util/encoding.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/vault/atomic_write.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using core::SyncError;
using core::SyncResult;

constexpr std::string_view kRestoreKeysLog = "sorvel_lib::sync::v2::restore_keys";
constexpr std::string_view kCommandsTarget = "sorvel_lib::commands::sync";

// The folder of the file, made when missing; it must resolve inside the vault, so a link placed
// there cannot carry the write elsewhere.
SyncResult<void> make_restore_key_folder(const fs::path& root) {
  const fs::path folder = vault_restore_key_path(root).parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(SyncError::io(ec.message()));
  // The root is resolved as well as the folder: a vault that is itself reached through a link
  // would otherwise never match its own resolved subfolder.
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(SyncError::io(ec.message()));
  const fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return std::unexpected(SyncError::io(ec.message()));
  // The folder sits directly under the root, so its resolved parent must be the resolved root.
  // With root /v and .sorvel linked to /other/x, the parent comes out as /other and the write is
  // refused.
  if (real_folder.parent_path() != real_root)
    return std::unexpected(SyncError::io(vault_restore_key_path(root).string() + " leads out of the vault"));
  return {};
}

}  // namespace

fs::path vault_restore_key_path(const fs::path& root) { return root / ".sorvel" / "master-key.wrapped"; }

SyncResult<std::optional<std::string>> read_vault_restore_key(const fs::path& root) {
  auto bytes = core::read_whole_file(vault_restore_key_path(root));
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // Only a missing file counts as "none". Any other read failure stays an error, so the writer
  // stops there instead of replacing a file it could not read.
  if (bytes.error().code == ENOENT) return std::optional<std::string>{};
  return std::unexpected(SyncError::io(bytes.error().message));
}

SyncResult<bool> write_vault_restore_key(const fs::path& root, core::ByteView master_key,
                                         core::ByteView group_key, GitState* git) {
  auto existing = read_vault_restore_key(root);
  if (!existing) return std::unexpected(existing.error());
  if (*existing && (*existing)->size() >= 32 && (*existing)->starts_with(core::kWrappedKeyMagic)) {
    // A file that does not open under this group key, or opens to a different master key, is not
    // an error here: control falls through and the file is written anew.
    auto opened = core::open_wrapped_key(group_key, core::as_bytes(**existing));
    if (opened && core::constant_time_eq(opened->span(), master_key)) return false;
  }
  auto wrapped = core::wrap_key(group_key, master_key);
  if (!wrapped) return std::unexpected(SyncError::other("wrap master key: " + wrapped.error().message()));
  if (auto folder = make_restore_key_folder(root); !folder) return std::unexpected(folder.error());
  // Replaced whole: the file travels to every device, and a torn one would break their restores.
  if (auto w = core::atomic_write(vault_restore_key_path(root), std::span<const std::uint8_t>(*wrapped)); !w)
    return std::unexpected(SyncError::io(w.error().message));
  // The lambda bounds the lock: the guard is held until commit_all has returned and is released
  // before the result is looked at. Without a GitState there is no lock to take.
  GitResult<std::optional<std::string>> committed = [&] {
    if (git == nullptr) return commit_all(root, "Restore key");
    auto guard = git->shared().commit_lock.lock();
    return commit_all(root, "Restore key");
  }();
  if (!committed) return std::unexpected(SyncError::other("commit restore key: " + committed.error().message()));
  log::info(kRestoreKeysLog, "[sync] restore key published in the vault history");
  return true;
}

SyncResult<void> publish_server_restore_key(const SyncApiClient& client, core::ByteView master_key,
                                            core::ByteView group_key, core::SyncStateV2& state,
                                            const fs::path& root) {
  const std::string tag = core::recovery_check_tag(group_key);
  if (state.restore_key_published == tag) return {};
  // The arguments are the reverse of the vault file's: here the master key does the wrapping and
  // the group key is the content.
  auto wrapped = core::wrap_key(master_key, group_key);
  if (!wrapped) return std::unexpected(SyncError::other("wrap group key: " + wrapped.error().message()));
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["restore_key"] = core::base64_encode(std::span<const std::uint8_t>(*wrapped));
  auto sent = client.send_json_expecting_success("PUT", "/api/v2/sync/restore-key", core::dump_compact(body));
  if (!sent) return sent;
  // Recorded only after the service accepted the request, so a failed one is tried again on the
  // next call.
  state.restore_key_published = tag;
  if (auto w = core::write_sync_state(root, state); !w) return w;
  log::info(kRestoreKeysLog, "[sync] restore key published to the server for this group key");
  return {};
}

void publish_restore_keys(const SyncApiClient& client, const fs::path& root, core::ByteView master_key,
                          core::ByteView group_key, core::SyncStateV2& state, GitState* git) {
  if (auto w = write_vault_restore_key(root, master_key, group_key, git); !w)
    log::warn(kCommandsTarget, "[sync] restore key not written to the vault: {}", w.error().message());
  if (auto p = publish_server_restore_key(client, master_key, group_key, state, root); !p)
    log::warn(kCommandsTarget, "[sync] restore key not sent to the server: {}", p.error().message());
}

}  // namespace sorvel
