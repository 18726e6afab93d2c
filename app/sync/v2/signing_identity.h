#pragma once
// This device's credentials towards the hosted sync service: the account credential, the device
// id and the Ed25519 device key kept in the OS credential store ("device-key.<id>"). An identity
// never changes once made and is shared by every client built on it; releasing the last holder
// zeroes the credential and the key.
//
// Every request carries the account credential and a fresh signature over the method, the path,
// the body, the device id, a millisecond time stamp and a random nonce: by the device key when
// the identity holds one (path with its query), else an HMAC keyed by the account credential
// (path before "?").

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/vault/credential_store.h"
#include "core/sync/sync_error.h"
#include "core/util/clock.h"
#include "core/util/secret.h"

namespace sorvel {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct BaseHeaders {
  Headers headers;  // Authorization, X-Device-Id, X-Timestamp, X-Nonce
  std::string timestamp;
  std::string nonce;
};

class SigningIdentity {
 public:
  SigningIdentity(core::SecretString account_credential, std::string device_id,
                  std::optional<core::SecretBytes> device_key);
  SigningIdentity(const SigningIdentity&) = delete;
  SigningIdentity& operator=(const SigningIdentity&) = delete;

  std::string_view account_credential() const { return account_credential_.view(); }
  const std::string& device_id() const { return device_id_; }
  bool has_device_key() const { return device_key_.has_value(); }

  // The raw 32-byte Ed25519 public key in padded Base64 (44 characters); none without a key.
  core::SyncResult<std::optional<std::string>> public_key() const;

  core::SyncResult<BaseHeaders> base_headers(const core::Clock& clock = core::SystemClock::instance()) const;
  // The device-key road when a key is held, else the HMAC road.
  core::SyncResult<Headers> signed_headers(std::string_view method, std::string_view path,
                                           std::string_view body,
                                           const core::Clock& clock = core::SystemClock::instance()) const;
  core::SyncResult<Headers> hmac_signed_headers(std::string_view method, std::string_view path,
                                                std::string_view body,
                                                const core::Clock& clock = core::SystemClock::instance()) const;

 private:
  core::SecretString account_credential_;
  std::string device_id_;
  std::optional<core::SecretBytes> device_key_;  // the 83-byte PKCS#8 document
};

using IdentityHandle = std::shared_ptr<const SigningIdentity>;

inline std::string device_key_entry(std::string_view device_id) {
  return "device-key." + std::string(device_id);
}

struct CreatedIdentity {
  IdentityHandle identity;
  std::string public_key;
};

// Makes a new device key, stores it (replacing any key the entry held) and answers the identity
// holding it with its public key.
core::SyncResult<CreatedIdentity> create_signing_identity(CredentialStore& store,
                                                          std::string_view account_credential,
                                                          std::string_view device_id);
// The identity with the stored key of the device id, or without a key when none is stored.
core::SyncResult<IdentityHandle> load_signing_identity(CredentialStore& store,
                                                       std::string_view account_credential,
                                                       std::string_view device_id);

}  // namespace sorvel
