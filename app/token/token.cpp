/*
 * Makes local API tokens, hashes them and converts client scopes to and from text.
 * generate_api_token fills 32 bytes from the OS source, or from the function set by
 * set_token_random_fill, and puts the scope's prefix before their hex form.
 */
#include "app/token/token.h"

#include <openssl/sha.h>

#include <array>
#include <atomic>

#include "core/crypto/openssl.h"
#include "core/util/encoding.h"
#include "core/util/log.h"
#include "core/util/random.h"

namespace sorvel {

std::string_view scope_name(ClientScope scope) {
  return scope == ClientScope::Notes ? "Notes" : "Secrets";
}

std::optional<ClientScope> parse_scope_name(std::string_view text) {
  if (text == "Notes") return ClientScope::Notes;
  if (text == "Secrets") return ClientScope::Secrets;
  return std::nullopt;
}

// Case decides between the two parsers: "notes" is accepted here and "Notes" only by
// parse_scope_name.
std::optional<ClientScope> parse_scope_word(std::string_view text) {
  if (text == "notes") return ClientScope::Notes;
  if (text == "secrets") return ClientScope::Secrets;
  return std::nullopt;
}

std::string unknown_scope_message(std::string_view text) {
  return "unknown scope '" + std::string(text) + "' \u2014 expected notes or secrets";
}

namespace {
std::atomic<TokenRandomFill> token_fill{nullptr};
}  // namespace

void set_token_random_fill(TokenRandomFill fill) { token_fill.store(fill); }

std::expected<core::SecretString, std::string> generate_api_token(ClientScope scope) {
  std::array<std::uint8_t, 32> bytes{};
  // Loaded once, so the null check and the call use the same pointer.
  const TokenRandomFill fill = token_fill.load();
  if (!(fill ? fill(bytes) : core::fill_random(bytes))) {
    // A failed fill may have written some of the bytes, so they are wiped on this path too.
    core::secure_zero(bytes.data(), bytes.size());
    return std::unexpected(std::string("CSPRNG fill failed"));
  }
  std::string text = scope == ClientScope::Notes ? "srvn_" : "srvs_";
  text += core::hex_encode(bytes);
  // The raw bytes are as secret as the token, since their hex form is all of it but the prefix.
  core::secure_zero(bytes.data(), bytes.size());
  return core::SecretString::take(text);
}

std::string token_hash(std::string_view token) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  // Every request's token is hashed: the digest is the one fetched once.
  SORVEL_INVARIANT(EVP_Digest(token.data(), token.size(), digest.data(), nullptr,
                              core::ossl::sha256_md(), nullptr) == 1,
                   "assertion failed: SHA-256 of a token");
  return core::hex_encode(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

}  // namespace sorvel
