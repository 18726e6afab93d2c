#pragma once
// API tokens kept in the OS credential store, one entry per slot and text (a vault id): the
// user name "api-token.<slot>.<text>" under the application's service.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/secret.h"

namespace sorvel {

class CredentialStore;

enum class ApiTokenSlot { Notes, Secrets, Legacy, Cli };
std::string_view slot_entry_name(ApiTokenSlot slot);    // "notes", "secrets", "legacy", "cli"
std::string_view slot_display_name(ApiTokenSlot slot);  // "Notes", "Secrets", "Legacy", "Cli"

// None when there is no such entry; any other failure is the store's message.
std::expected<std::optional<core::SecretString>, std::string> read_api_token(CredentialStore& store,
                                                                             std::string_view text,
                                                                             ApiTokenSlot slot);
// Keeps `token` as the entry's secret, replacing what it held.
std::expected<void, std::string> store_api_token(CredentialStore& store, std::string_view text,
                                                 ApiTokenSlot slot, std::string_view token);
// A missing entry counts as deleted.
std::expected<void, std::string> delete_api_token(CredentialStore& store, std::string_view text,
                                                  ApiTokenSlot slot);

}  // namespace sorvel
