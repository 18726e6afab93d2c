#pragma once
// Joining a vault's hosted sync from this device: completing a registration that the service put
// on hold, with the code it e-mailed. The verification writes `sync.json` and installs the
// vault's engine (without an auto-sync task, which the next rebuild starts).

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/sync/v2/api_client.h"

namespace sorvel {

struct SyncV2Managed;
struct VaultState;

// The steps of the interface's `sync_v2_verify`: refused while an engine is installed; the
// account credential from the settings; the stored device key (or a new one); the signed
// verification; `sync.json`; the engine, which needs the group key in memory. The answer's
// `device_id` is the one this device was set up with, whatever the service named.
core::SyncResult<RegisterResponse> verify_device_registration(
    SyncV2Managed& sync, VaultState& vault, std::string_view pending_device_id, std::string_view code,
    std::string_view device_id, std::string_view backend, std::string_view server_url);

// The answer of a set-up that the service put on hold until the e-mailed code is verified: what
// the interface hands back to `sync_v2_verify`.
struct SetupPending {
  RegisterPendingResponse pending;
  std::string device_id;
  std::string backend;
  std::string server_url;
};
using SetupOutcome = std::variant<RegisterResponse, SetupPending>;

// `sync_v2_setup`: a device id and key registered for the vault's id; registered at once,
// `sync.json` is written and the engine installed (no auto-sync task). Refused while an engine
// is installed or another set-up runs. The device is the one a sign-in linked
// (`linked_device_id`) when the credential store holds its key, else a new id and key, which a
// failed registration removes again.
core::SyncResult<SetupOutcome> setup_hosted_sync(SyncV2Managed& sync, VaultState& vault,
                                                 std::string_view backend, std::string_view server_url,
                                                 const std::optional<std::string>& linked_device_id = {});

// `sync_v2_disable`: stops the auto-sync task, drops the engine, deletes this device's key and
// removes `sync.json`; the settings and the service are left alone.
core::SyncResult<void> disable_hosted_sync(SyncV2Managed& sync, VaultState& vault);

// `sync_v2_devices`: the account's devices as the service lists them.
core::SyncResult<std::vector<SyncDeviceInfo>> list_sync_devices(SyncV2Managed& sync, VaultState& vault);

// `sync_v2_remove_device`: removes one device from the account (nothing local changes). The id
// travels as one percent-encoded path segment; an empty id and the dot segments are refused.
core::SyncResult<void> remove_sync_device(SyncV2Managed& sync, VaultState& vault, std::string_view device_id);

}  // namespace sorvel
