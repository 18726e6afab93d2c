#pragma once
// Linking a new computer to a hosted-sync account before any vault exists on it: the service
// e-mails a code for a fresh device id, and the device confirms the link with that code and the
// public key of a device key it stores for the id. The two calls are unsigned, carry no
// credential and have no overall time limit (the user may take a while to read the mail).

#include <string>
#include <string_view>

#include "app/sync/v2/api_client.h"
#include "app/vault/credential_store.h"

namespace sorvel {

// 16 bytes of the OS random source as 32 lowercase hex digits. A failing random source ends the
// process: no weaker id may ever be handed out.
std::string new_device_id();

// POST /api/v2/account/link; answers {"pending_id", "email_hint", "device_id"} as compact JSON.
core::SyncResult<std::string> account_link(std::string_view email, std::string_view server_url,
                                           const SyncClientOptions& options = {});

// Stores a new device key for `device_id`, then POST /api/v2/account/link/verify with the code
// and its public key; answers the service's reply unchanged (compact JSON). The key is deleted
// again when sending fails or the service refuses the code.
core::SyncResult<std::string> account_link_verify(CredentialStore& store, std::string_view pending_id,
                                                  std::string_view code, std::string_view server_url,
                                                  std::string_view device_id,
                                                  const SyncClientOptions& options = {});

// The options the link commands (which have no state of their own) use: plain http to a
// loopback host only when a test allows it.
SyncClientOptions account_link_options();
void allow_loopback_http_for_account_link(bool allow);

}  // namespace sorvel
