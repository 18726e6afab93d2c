#pragma once
// Local API tokens and the scope of their clients. A token is a 5-character scope prefix
// ("srvn_" Notes, "srvs_" Secrets) and the 64 lowercase hex digits of 32 bytes from the OS
// random source (69 characters). The registry keeps only a token's SHA-256 and a short hint;
// every other form of token (those of older versions) is opaque text.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/util/secret.h"

namespace sorvel {

// Notes: pages, folders, search and agent memory. Secrets: secret reads and writes as well.
enum class ClientScope : unsigned char { Notes = 0, Secrets = 1 };

std::string_view scope_name(ClientScope scope);  // "Notes" or "Secrets"
std::optional<ClientScope> parse_scope_name(std::string_view text);
// The scope words of the interface's commands: exactly "notes" or "secrets".
std::optional<ClientScope> parse_scope_word(std::string_view text);
// "unknown scope '{}' — expected notes or secrets".
std::string unknown_scope_message(std::string_view text);

// "CSPRNG fill failed" when the random source cannot deliver: no weaker source is used, as a
// guessable token would open the vault to any local process.
std::expected<core::SecretString, std::string> generate_api_token(ClientScope scope);

// The random fill that tokens are made from: the OS source, or for a test one that fails.
// nullptr puts the OS source back. Not to be changed while tokens are made on other threads.
using TokenRandomFill = bool (*)(std::span<std::uint8_t> out);
void set_token_random_fill(TokenRandomFill fill);

// The SHA-256 of the token's bytes as 64 lowercase hex digits.
std::string token_hash(std::string_view token);

// What lists show of a token: at most a quarter of it. A token of 36 characters or more shows
// its first 5 and last 4 characters around "…"; a shorter one "…" alone.
std::string token_hint(std::string_view token);

}  // namespace sorvel
