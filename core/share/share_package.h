#pragma once
// The share package: the compact JSON record that the share service stores, whose payload (a
// page or one secret block, as compact JSON) is sealed with AES-256-GCM under a key derived
// with Argon2id from an access code and a fresh 16-byte salt. The service never sees the code.
// Sealing and reading hold no state; the derived key is zeroed on every path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/aead.h"
#include "core/pages/secret_field.h"
#include "core/share/share_error.h"
#include "core/util/time.h"

namespace sorvel::core {

struct RecordSchema;
class Clock;

inline constexpr std::uint32_t kShareFormatVersion = 1;
inline constexpr std::size_t kShareSaltLen = 16;
inline constexpr std::size_t kMinAccessCodeBytes = 8;
inline constexpr std::string_view kPageShare = "page";
inline constexpr std::string_view kSecretShare = "secret";

struct SharePackage {
  std::uint32_t sorvel_share = kShareFormatVersion;
  std::string type;  // "page" or "secret"; other words are kept as read
  UtcTime created_at;
  std::optional<UtcTime> expires_at;
  std::string title;    // readable by the service
  std::string salt;     // standard Base64 of the salt bytes
  std::string payload;  // standard Base64 of nonce | ciphertext | tag
  static const RecordSchema& record_schema();
};

struct PagePayload {
  std::string title;
  std::vector<std::string> tags;
  std::string folder;
  std::string content;
  std::optional<UtcTime> expires_at;
  static const RecordSchema& record_schema();
};

struct SecretPayload {
  std::string label;
  std::vector<SecretField> fields;
  std::optional<UtcTime> expires_at;
  static const RecordSchema& record_schema();
};

// Compact JSON, keys in format order; `expires_at` only when set; instants with "Z".
std::string share_package_json(const SharePackage& p);
std::string page_payload_json(const PagePayload& p);
std::string secret_payload_json(const SecretPayload& p);

// Strict reading: every key but `expires_at` required, a key given twice refused, unknown
// keys skipped, nothing but white space after the object. The text is the reader's message.
std::expected<SharePackage, std::string> read_share_package(std::string_view text);
std::expected<PagePayload, std::string> read_page_payload(std::string_view text);
std::expected<SecretPayload, std::string> read_secret_payload(std::string_view text);

// Derives the key from the code's UTF-8 bytes and a fresh salt, seals `payload` and builds the
// package with `created_at` taken from `clock`.
ShareResult<SharePackage> seal_share_package(std::string_view type, std::string_view title,
                                             std::string_view access_code, ByteView payload,
                                             std::optional<UtcTime> expiry, const Clock& clock);
// PasswordTooShort for a code under 8 bytes, checked before anything else.
ShareResult<SharePackage> seal_page_share(std::string_view access_code, std::string_view title,
                                          const std::vector<std::string>& tags,
                                          std::string_view folder, std::string_view content,
                                          std::optional<UtcTime> expiry, const Clock& clock);
ShareResult<SharePackage> seal_secret_share(std::string_view access_code, std::string_view label,
                                            const std::vector<SecretField>& fields,
                                            std::optional<UtcTime> expiry, const Clock& clock);

// 32 random bytes as URL-safe Base64 without padding (43 characters); Encryption "random
// generation failed" when the random source fails.
ShareResult<SecretString> generate_access_code();

}  // namespace sorvel::core
