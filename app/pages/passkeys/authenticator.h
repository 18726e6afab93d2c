#pragma once
// The vault's software WebAuthn authenticator: registration makes an ES256 credential and
// keeps it as a passkey block, authentication signs an assertion with the one passkey the
// request names; and the listing and deletion of the user interface. Vault work on the
// caller's thread; the master key is the caller's copy.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/pages/passkeys/passkey_store.h"
#include "app/pages/passkeys/webauthn.h"
#include "core/util/record.h"

namespace sorvel::passkeys {

// The minimal CBOR of the COSE key and the attestation object: definite lengths, map pairs in
// the order given.
struct CborValue {
  enum class Kind { Unsigned, Negative, Bytes, Text, Map };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  std::vector<std::uint8_t> bytes;
  std::string text;
  std::vector<std::pair<CborValue, CborValue>> map;
};
void write_cbor_head(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint64_t argument);
std::vector<std::uint8_t> encode_cbor(const CborValue& value);

struct RelyingParty {
  std::string id;
  std::string name;
  static const core::RecordSchema& record_schema();
};

struct PasskeyUser {
  std::string id;
  std::string name;
  std::string display_name;
  static const core::RecordSchema& record_schema();
};

struct RegisterRequest {
  std::string origin;
  bool cross_origin = false;
  RelyingParty rp;
  PasskeyUser user;
  std::string challenge;
  std::vector<std::int64_t> pub_key_cred_params;
  std::vector<std::string> exclude_credentials;
  static const core::RecordSchema& record_schema();
};

struct RegisterPasskeyResponse {
  std::string credential_id;
  std::string client_data_json;
  std::string attestation_object;
  std::string authenticator_data;
  std::string public_key;
};
// {credential_id, client_data_json, attestation_object, authenticator_data, public_key,
// public_key_algorithm: -7}
nlohmann::ordered_json register_response_json(const RegisterPasskeyResponse& r);

struct PasskeyRegistered {
  RegisterPasskeyResponse response;
  Page page;  // the passkey page as written
};

core::PageResult<PasskeyRegistered> register_passkey(
    const std::filesystem::path& root, MasterKey key, const RegisterRequest& request,
    const core::Clock& clock = core::SystemClock::instance(), const PasskeyPageSource& pages = {});

struct AuthenticateRequest {
  std::string rp_id;
  std::string challenge;
  std::string origin;
  std::vector<std::string> allow_credentials;
  bool cross_origin = false;
  static const core::RecordSchema& record_schema();
};

struct AuthenticatePasskeyResponse {
  std::string credential_id;
  std::string client_data_json;
  std::string authenticator_data;
  std::string signature;
  std::string user_handle;
};
nlohmann::ordered_json authenticate_response_json(const AuthenticatePasskeyResponse& r);

AuthenticatePasskeyResponse make_assertion(const SigningKey& key, ByteView credential_id,
                                           ByteView user_handle, std::string_view rp_id,
                                           std::string_view challenge, std::string_view origin,
                                           bool cross_origin);

// Signs with the one passkey the request leaves, then stamps its `last_used` on the page that
// holds it (a failed stamp is ignored). "no passkey for {} in the vault" is the "page not
// found" kind; "{n} passkeys for {}; choose one ..." a secret-block error.
core::PageResult<AuthenticatePasskeyResponse> authenticate_passkey(
    const std::filesystem::path& root, MasterKey key, const AuthenticateRequest& request,
    const core::Clock& clock = core::SystemClock::instance(), const PasskeyPageSource& pages = {});

// Every passkey of the vault (a block needs `type` and `credential_id` only), newest `created`
// first.
core::PageResult<std::vector<StoredPasskey>> list_all_passkeys(
    const std::filesystem::path& root, MasterKey key, const PasskeyPageSource& pages = {});

struct PasskeyDeleted {
  Page page;          // the page as saved
  std::string rp_id;  // the removed block's `rp_id`, or the page's title when it has none
};

// Removes the passkey block of that credential id from the page (the block matched, by its
// position), seals again and saves.
core::PageResult<PasskeyDeleted> delete_passkey(const std::filesystem::path& root, MasterKey key,
                                      std::string_view page_path, std::string_view credential_id,
                                      const core::Clock& clock = core::SystemClock::instance());

}  // namespace sorvel::passkeys
