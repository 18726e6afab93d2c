#pragma once
// The master-key file `vault.key` (77 bytes): 0x01 | salt (16) | nonce (12) | the 32-byte
// master key sealed under Argon2id(password, salt) (48), no associated data. Also the recovery
// key (padded Base64 of the master key) and its check value `master_key_verify`.
// Writes of one key file must not overlap (see atomic_write).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/aead.h"

namespace sorvel::core {

inline constexpr std::size_t kKeyFileLen = 77;

// Fresh salt and nonce on every call.
CryptoResult<void> write_key_file(std::string_view password, ByteView master_key,
                                  const std::filesystem::path& path);
// "file too short" (<= 44 bytes) and "unsupported version: {}" are checked before any
// derivation; a wrong password is Decryption.
CryptoResult<SecretBytes> read_key_file(std::string_view password,
                                        const std::filesystem::path& path);
// A new master key, written under `password`.
CryptoResult<SecretBytes> create_key_file(std::string_view password,
                                          const std::filesystem::path& path);

std::string recovery_key_text(ByteView master_key);
// Lowercase hex of SHA-256(master key | fixed 13-byte suffix), 64 characters.
std::string recovery_check_tag(ByteView master_key);

// Answers whether a candidate master key opens data of this vault (for instance one sealed
// value of its pages). Vaults created before the check value existed have nothing else by
// which a recovery key can be recognised.
using RecoveryKeyProof = std::function<bool(ByteView candidate_key)>;

// Rewrites the key file around the key of `recovery_key` under `new_password` and returns that
// key. With a stored check value the key must match it; without one, `prove` must accept the
// key (an empty `prove` refuses), and the first such recovery keeps the old file as
// "<key file>.recovery.bak" (never overwritten later).
CryptoResult<SecretBytes> recover_key_file(std::string_view recovery_key,
                                           std::string_view new_password,
                                           const std::filesystem::path& path,
                                           std::optional<std::string_view> stored_check,
                                           const RecoveryKeyProof& prove);

}  // namespace sorvel::core
