#pragma once
// PBKDF2-HMAC-SHA1, the key derivation of ZIP archives' AES entries. An archive derives one
// key set per entry (1,000 iterations over a fresh salt each time), so this runs thousands of
// times per export: where the processor has the SHA extensions, the hash blocks are computed
// here, four output blocks side by side; elsewhere OpenSSL's own PBKDF2 does the work.

#include <cstdint>
#include <span>
#include <string_view>

namespace sorvel::core {

// Fills `out` with the derived bytes; false only when the fallback derivation fails.
bool pbkdf2_hmac_sha1(std::string_view password, std::span<const std::uint8_t> salt,
                      std::uint32_t iterations, std::span<std::uint8_t> out);

// The same through OpenSSL alone: the reference the fast path is checked against.
bool pbkdf2_hmac_sha1_reference(std::string_view password, std::span<const std::uint8_t> salt,
                                std::uint32_t iterations, std::span<std::uint8_t> out);

// Whether pbkdf2_hmac_sha1 takes the fast path on this processor.
bool pbkdf2_sha1_accelerated();

}  // namespace sorvel::core
