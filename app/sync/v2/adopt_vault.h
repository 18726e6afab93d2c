#pragma once
// Giving the local vault the account's vault id at the owner's request, after a check of the
// master password: the settings and `sync.json` take the new id, the biometric-unlock entries
// follow it, the group key is derived for it, the engine is rebuilt and the account's copy is
// replaced by a fresh snapshot of this vault. Each stage is reported as it starts.
//
// Blocks (key derivations, requests): the command runs it on the blocking pool.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/sync/sync_error.h"

namespace sorvel {

struct SyncV2Managed;
struct VaultState;

// A stage name, with the byte count of the snapshot stages that have one.
using IdentityProgress = std::function<void(std::string_view stage, std::optional<std::uint64_t> bytes)>;

struct AdoptAnswer {
  std::optional<std::string> previous_vault_id;
  std::string vault_id;
  std::string biometric;  // "moved", "none" or "off"
  std::optional<std::uint64_t> pushed_version;
  std::optional<std::string> push_error;
};

core::SyncResult<AdoptAnswer> adopt_account_vault(SyncV2Managed& sync, VaultState& vault, std::string_view password,
                                                  const IdentityProgress& progress);

}  // namespace sorvel
