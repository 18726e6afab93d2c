/*
 * Builds the headers that authenticate a request, and creates or loads the device key behind them.
 * Both signing roads start from base_headers, which makes the time stamp and nonce, then sign a
 * message containing those same two strings and append the signature. Whether a device key is held
 * decides the road in signed_headers, while hmac_signed_headers can also be called directly. An
 * identity holds no changing state, so each call stands alone and draws its own nonce.
 */
#include "app/sync/v2/signing_identity.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "core/crypto/device_key.h"
#include "core/util/encoding.h"
#include "core/util/random.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

using core::SyncError;
using core::SyncResult;

constexpr std::string_view kHeaderRefused = "a credential holds characters a header cannot carry";

// Refuses control characters except tab, above all CR and LF, which would end the header line.
// Bytes from 0x80 up pass. The loop variable must be unsigned: as a signed char, 0xC3 would be
// -61, fall below 0x20 and be refused.
bool header_safe(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != 0x09) || c == 0x7F) return false;
  return true;
}

SyncResult<void> add_header(Headers& h, std::string name, std::string value) {
  if (!header_safe(value)) return std::unexpected(SyncError::other(std::string(kHeaderRefused)));
  h.emplace_back(std::move(name), std::move(value));
  return {};
}

// Joins the parts without separators in a fixed order that the verifying side has to repeat
// exactly. The reserve leaves 64 characters for stamp and nonce; a 13-digit stamp and 32 hex
// digits take 45.
std::string signed_message(std::string_view method, std::string_view path, std::string_view body,
                           std::string_view device_id, const BaseHeaders& base) {
  std::string m;
  m.reserve(method.size() + path.size() + body.size() + device_id.size() + 64);
  m.append(method).append(path).append(body).append(device_id).append(base.timestamp).append(base.nonce);
  return m;
}

std::string keychain_text(std::string_view store_text) {
  return "device key (keychain): " + KeychainError{std::string(store_text)}.message();
}

}  // namespace

SigningIdentity::SigningIdentity(core::SecretString account_credential, std::string device_id,
                                 std::optional<core::SecretBytes> device_key)
    : account_credential_(std::move(account_credential)),
      device_id_(std::move(device_id)),
      device_key_(std::move(device_key)) {}

SyncResult<std::optional<std::string>> SigningIdentity::public_key() const {
  if (!device_key_) return std::optional<std::string>{};
  auto pub = core::device_public_key(device_key_->span());
  if (!pub) return std::unexpected(SyncError::other("device key: " + pub.error().message()));
  return std::optional<std::string>(core::base64_encode(std::span<const std::uint8_t>(*pub)));
}

SyncResult<BaseHeaders> SigningIdentity::base_headers(const core::Clock& clock) const {
  BaseHeaders b;
  if (auto r = add_header(b.headers, "Authorization", "Bearer " + std::string(account_credential_.view())); !r)
    return std::unexpected(r.error());
  if (auto r = add_header(b.headers, "X-Device-Id", device_id_); !r) return std::unexpected(r.error());
  const core::UtcTime now = clock.now();
  // Whole milliseconds, the rest cut off: 1700000000 s and 123456789 ns give 1700000000123. A
  // clock before 1970 gives "0", so the text never carries a minus sign.
  b.timestamp = now.secs < 0 ? "0" : std::to_string(now.secs * 1000 + now.nanos / 1'000'000);
  std::array<std::uint8_t, 16> nonce{};
  if (!core::fill_random(nonce))
    return std::unexpected(SyncError::other("the system random source failed"));
  // 16 random bytes become 32 hex digits. Stamp and nonce are kept beside the headers so that the
  // signature covers the very strings that are sent.
  b.nonce = core::hex_encode(nonce);
  b.headers.emplace_back("X-Timestamp", b.timestamp);
  b.headers.emplace_back("X-Nonce", b.nonce);
  return b;
}

SyncResult<Headers> SigningIdentity::signed_headers(std::string_view method, std::string_view path,
                                                    std::string_view body,
                                                    const core::Clock& clock) const {
  // Without a device key the call still succeeds, signed by the other road. A key that is held but
  // cannot sign gives an error below and never falls back to HMAC.
  if (!device_key_) return hmac_signed_headers(method, path, body, clock);
  auto base = base_headers(clock);
  if (!base) return std::unexpected(base.error());
  const std::string message = signed_message(method, path, body, device_id_, *base);
  auto sig = core::sign_with_device_key(device_key_->span(), core::as_bytes(message));
  if (!sig) return std::unexpected(SyncError::other("device key: " + sig.error().message()));
  Headers h = std::move(base->headers);
  if (auto r = add_header(h, "X-Signature", core::base64_encode(std::span<const std::uint8_t>(*sig))); !r)
    return std::unexpected(r.error());
  // Only this road names its scheme; an HMAC request goes out without the header.
  h.emplace_back("X-Signature-Scheme", "ed25519");
  return h;
}

SyncResult<Headers> SigningIdentity::hmac_signed_headers(std::string_view method,
                                                         std::string_view path,
                                                         std::string_view body,
                                                         const core::Clock& clock) const {
  auto base = base_headers(clock);
  if (!base) return std::unexpected(base.error());
  // Without a "?" find gives npos and substr keeps the whole path; "/a?b=1" is signed as "/a".
  const std::string_view cut = path.substr(0, path.find('?'));
  const std::string message = signed_message(method, cut, core::utf8_lossy(body), device_id_, *base);
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> tag{};
  unsigned int len = 0;
  const std::string_view key = account_credential_.view();
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), tag.data(),
           &len) == nullptr)
    return std::unexpected(SyncError::other("the request could not be signed"));
  Headers h = std::move(base->headers);
  // The buffer has room for the largest digest, so only the len bytes HMAC filled are encoded: 32
  // for SHA-256, hence 64 hex digits.
  if (auto r = add_header(h, "X-Signature", core::hex_encode(std::span<const std::uint8_t>(tag.data(), len))); !r)
    return std::unexpected(r.error());
  return h;
}

SyncResult<CreatedIdentity> create_signing_identity(CredentialStore& store,
                                                    std::string_view account_credential,
                                                    std::string_view device_id) {
  auto key = core::generate_device_key();
  if (!key) return std::unexpected(SyncError::other("device key: " + key.error().message()));
  // Stored before the identity exists: if the store refuses, the caller gets an error and no
  // identity whose key would be lost at exit.
  if (auto stored = store_keyring_entry(store, device_key_entry(device_id), key->span()); !stored)
    return std::unexpected(SyncError::other(keychain_text(stored.error())));
  auto identity = std::make_shared<const SigningIdentity>(
      core::SecretString(account_credential), std::string(device_id),
      std::optional<core::SecretBytes>(std::move(*key)));
  // The key has been moved into the identity by now, so the public half is asked of the identity
  // and no longer of the local variable.
  auto pub = identity->public_key();
  if (!pub) return std::unexpected(pub.error());
  if (!*pub) return std::unexpected(SyncError::other("device key was not kept"));
  return CreatedIdentity{std::move(identity), std::move(**pub)};
}

SyncResult<IdentityHandle> load_signing_identity(CredentialStore& store,
                                                 std::string_view account_credential,
                                                 std::string_view device_id) {
  auto key = open_keyring_entry(store, device_key_entry(device_id));
  // A store that fails is an error, unlike an entry that is absent. Treating both alike would
  // quietly turn a device with a key into one that signs by HMAC.
  if (!key) return std::unexpected(SyncError::other(keychain_text(key.error())));
  return std::make_shared<const SigningIdentity>(core::SecretString(account_credential),
                                                 std::string(device_id), std::move(*key));
}

}  // namespace sorvel
