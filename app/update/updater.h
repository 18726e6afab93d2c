#pragma once
// The self-updater's trust check: a downloaded update is installed only when its minisign
// signature (Ed25519, plain or over the BLAKE2b-512 hash of the file) verifies against the
// updater's public key, and the key id of the signature is that of the key. The key is a
// setting whose default is the compiled-in release key of the application context.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace sorvel::shell {

struct UpdaterSettings {
  std::string endpoint;  // with "{{target}}" and "{{arch}}"
  std::string pubkey;    // Base64 of the two-line minisign public key text
};

// The endpoint with the operating-system target and the architecture filled in.
std::string update_check_url(const UpdaterSettings& s, std::string_view target, std::string_view arch);

// Verifies `data` against `signature`: the text of a minisign signature file, or its Base64.
// Gives the trusted comment on success.
std::expected<std::string, std::string> verify_update_signature(std::string_view pubkey_setting,
                                                                std::span<const std::uint8_t> data,
                                                                std::string_view signature);

// Verifies, then replaces `target` atomically (sibling ".tmp", synced, renamed) keeping its mode.
// Nothing is written when the signature does not verify.
std::expected<void, std::string> install_update(const UpdaterSettings& s, std::span<const std::uint8_t> data,
                                                std::string_view signature, const std::filesystem::path& target);

}  // namespace sorvel::shell
