/*
 * Turns a slot and a vault id into one user name and passes reads, writes and deletes on to the
 * credential store under it. All three go through `user_of`, so a token stored for a pair is found
 * and removed by the same pair.
 */
#include "app/local_api/api_token_slots.h"

#include "app/vault/credential_store.h"

namespace sorvel {
namespace {

// Slot Cli with text "v1" gives "api-token.cli.v1". The result is the key of tokens already
// stored, so a changed spelling leaves them out of reach.
std::string user_of(ApiTokenSlot slot, std::string_view text) {
  return "api-token." + std::string(slot_entry_name(slot)) + "." + std::string(text);
}

}  // namespace

std::string_view slot_entry_name(ApiTokenSlot slot) {
  switch (slot) {
    case ApiTokenSlot::Notes:
      return "notes";
    case ApiTokenSlot::Secrets:
      return "secrets";
    case ApiTokenSlot::Legacy:
      return "legacy";
    case ApiTokenSlot::Cli:
      return "cli";
  }
  // Reached just for a value outside the enumerators; with no `default`, compilers can warn about
  // a new slot left out above.
  return "cli";
}

std::string_view slot_display_name(ApiTokenSlot slot) {
  switch (slot) {
    case ApiTokenSlot::Notes:
      return "Notes";
    case ApiTokenSlot::Secrets:
      return "Secrets";
    case ApiTokenSlot::Legacy:
      return "Legacy";
    case ApiTokenSlot::Cli:
      return "Cli";
  }
  return "Cli";
}

std::expected<std::optional<core::SecretString>, std::string> read_api_token(CredentialStore& store,
                                                                             std::string_view text,
                                                                             ApiTokenSlot slot) {
  return store.get_password(user_of(slot, text));
}

std::expected<void, std::string> store_api_token(CredentialStore& store, std::string_view text,
                                                 ApiTokenSlot slot, std::string_view token) {
  return store.set_password(user_of(slot, text), token);
}

std::expected<void, std::string> delete_api_token(CredentialStore& store, std::string_view text,
                                                  ApiTokenSlot slot) {
  auto r = store.delete_password(user_of(slot, text));
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace sorvel
