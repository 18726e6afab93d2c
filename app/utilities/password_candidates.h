#pragma once
// The password-like values of a page whose secret blocks have been opened, for the breach
// check, the health scan and (its block scan only) the duplicate finder. The blocks are those
// the sealer seals (visit_secret_blocks); an unclosed block counts for nothing.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/secret.h"
#include "core/util/secret.h"

namespace sorvel {

// Every closed block in order: its label (unescaped) and every line between its opener and its
// closing line, as they stand.
void for_each_closed_block(
    std::string_view text,
    const std::function<void(std::string_view label, const std::vector<std::string_view>& body)>& on_block);

struct PasswordCandidate {
  std::string label;
  core::SecretString value;
};

// A body of one line without ":" is one candidate (trimmed, unless empty); otherwise each
// "key: value" line whose key, trimmed and lower-cased, is password, pass, pwd, secret, token,
// key, apikey, api_key or api-key, with a value not empty once trimmed.
std::vector<PasswordCandidate> collect_password_candidates(std::string_view decrypted);

// decrypt_secret_blocks, the opened text held as a secret.
core::SecretString open_secret_blocks(std::string_view content, MasterKey key);

// Trimmed and lower-cased with full Unicode case rules (ASCII without a detour).
std::string lower_key(std::string_view key);

}  // namespace sorvel
