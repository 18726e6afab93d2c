#pragma once
// bcrypt-pbkdf, the key derivation of passphrase-protected OpenSSH private keys, with its
// expensive-key-schedule Blowfish core. Written here because no packaged library exposes it.

#include <cstdint>
#include <span>

namespace sorvel::core {

// Fills `out` from the passphrase, the salt and the round count. False (and `out` zeroed) for
// an empty passphrase or salt, zero rounds, or an output of 0 or more than 1,024 bytes.
bool bcrypt_pbkdf(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                  std::uint32_t rounds, std::span<std::uint8_t> out);

}  // namespace sorvel::core
