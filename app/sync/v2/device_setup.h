#pragma once
// Joining a vault's hosted sync from this device: completing a registration that the service put
// on hold, with the code it e-mailed. The verification writes `sync.json` and installs the
// vault's engine (without an auto-sync task, which the next rebuild starts).

#include <string_view>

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

}  // namespace sorvel
