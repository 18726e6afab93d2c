#pragma once
// The WebAuthn encodings of the vault's software authenticator: base64url byte strings, the
// client data, the authenticator data, the test that an origin belongs to a relying party, the
// P-256 key pair of a private scalar and the deterministic ES256 signature. Pure functions,
// safe on any thread; key material lives in SecretBytes and is wiped on every path.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/secret.h"

namespace sorvel::passkeys {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kAssertionFlags = 0x1D;     // UP, UV, BE, BS
inline constexpr std::uint8_t kRegistrationFlags = 0x5D;  // the same and AT

std::string encode_base64url(ByteView bytes);
// Trailing "=" dropped, then strictly the URL-safe alphabet; "not base64url".
std::expected<Bytes, std::string> decode_base64url(std::string_view text);

// {"type":…,"challenge":…,"origin":…,"crossOrigin":…} without white space, strings escaped
// only as JSON requires ("/" and non-ASCII written as they are).
std::string build_client_data_json(std::string_view type, std::string_view challenge,
                                   std::string_view origin, bool cross_origin);

struct AttestedCredentialData {
  ByteView credential_id;
  ByteView cose_public_key;
};

// SHA-256 of the id's bytes as given, the flags, a zero counter, and at registration the
// attested credential data (zero AAGUID, id length, id, COSE key).
Bytes build_authenticator_data(std::string_view rp_id, std::uint8_t flags,
                               const std::optional<AttestedCredentialData>& attested);

// The origin parses as an absolute URL with a host that is the id or lies below it; https, or
// http for "localhost" and its subdomains. Never fails.
bool origin_within_rp_id(std::string_view origin, std::string_view rp_id);

struct SigningKey {
  core::SecretBytes scalar;  // d, 32 bytes big-endian
  std::array<std::uint8_t, 32> x{};
  std::array<std::uint8_t, 32> y{};
};

// Whether 32 big-endian bytes are a P-256 private scalar (1 <= d <= n-1).
bool valid_p256_scalar(ByteView d);
// The key pair of a scalar that passed `valid_p256_scalar`.
SigningKey signing_key_from_scalar(ByteView d);

// ECDSA P-256 over SHA-256(authenticator data || SHA-256(client data)) with the RFC 6979 nonce
// (HMAC-SHA-256), s as computed (no low-s), DER Ecdsa-Sig-Value; empty only when OpenSSL
// cannot allocate the thread's working numbers.
Bytes sign_es256(const SigningKey& key, ByteView authenticator_data, ByteView client_data);
// The same over a digest already made (the RFC's own test vectors sign digests).
Bytes sign_es256_digest(ByteView scalar, ByteView digest);

// SubjectPublicKeyInfo DER of the public point (91 bytes).
Bytes p256_spki_der(const SigningKey& key);

}  // namespace sorvel::passkeys
