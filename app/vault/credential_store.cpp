/*
 * Keeps secrets under a user name, either in the desktop's Secret Service or in a vector in
 * memory. The keyring functions at the end work on whichever store they are given: they turn bytes
 * into Base64 text on the way in and back on the way out, and wipe the intermediate buffers. A
 * missing entry comes back as an empty optional or as false, while a store failure travels up as
 * text.
 */
#include "app/vault/credential_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <vector>

#include "core/util/encoding.h"

namespace sorvel {

namespace {

const SecretSchema* schema() {
  // DONT_MATCH_NAME: entries stored by other clients (secret-tool, older builds) carry
  // another schema name but the same attributes.
  static const SecretSchema s = {"net.sorvel.vault.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, {}}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes ownership of the error and frees it, so the message is copied out first and the caller
// must not touch err again. A null error still gives a usable text.
std::string take_error(GError* err) {
  std::string text = err && err->message ? err->message : "unknown credential store error";
  if (err) g_error_free(err);
  return text;
}

class SecretServiceStore : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

  std::expected<std::optional<core::SecretString>, std::string> get_password(
      std::string_view user) override {
    // libsecret wants null-terminated strings, which a string_view does not promise.
    std::string u(user);
    GError* err = nullptr;
    // The attribute list is variadic: name and value pairs that must match the schema, closed by a
    // null pointer.
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", service_.c_str(),
                                            "username", u.c_str(), nullptr);
    if (err) {
      if (pw) secret_password_free(pw);
      return std::unexpected(take_error(err));
    }
    // Null without an error means that no entry matched.
    if (!pw) return std::optional<core::SecretString>{};
    core::SecretString out(pw);
    secret_password_free(pw);  // wipes the buffer
    return std::optional<core::SecretString>(std::move(out));
  }

  std::expected<void, std::string> set_password(std::string_view user,
                                                std::string_view password) override {
    std::string u(user);
    // A terminated copy of the password, held in the secret type rather than in a plain string.
    core::SecretString pw(password);
    // The label is what keyring managers display; lookups go by the two attributes and ignore it.
    std::string label = service_ + " " + u;
    GError* err = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             pw.c_str(), nullptr, &err, "service", service_.c_str(),
                                             "username", u.c_str(), nullptr);
    // Either sign of failure is enough; if err is null, take_error supplies its fallback text.
    if (!ok || err) return std::unexpected(take_error(err));
    return {};
  }

  std::expected<bool, std::string> delete_password(std::string_view user) override {
    std::string u(user);
    GError* err = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &err, "service",
                                                  service_.c_str(), "username", u.c_str(), nullptr);
    // The error has to be looked at first, because FALSE alone also means that there was nothing
    // to delete.
    if (err) return std::unexpected(take_error(err));
    return removed != FALSE;
  }

 private:
  std::string service_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::string service) {
  return std::make_unique<SecretServiceStore>(std::move(service));
}

std::expected<std::optional<core::SecretString>, std::string> MemoryCredentialStore::get_password(
    std::string_view user) {
  if (fail_with) return std::unexpected(*fail_with);
  // Hands out a clone, so the stored entry stays intact whatever the caller does with the result.
  for (const auto& e : entries_)
    if (e.user == user) return std::optional<core::SecretString>(e.password.clone());
  return std::optional<core::SecretString>{};
}

std::expected<void, std::string> MemoryCredentialStore::set_password(std::string_view user,
                                                                     std::string_view password) {
  if (fail_with) return std::unexpected(*fail_with);
  // Overwrites an existing entry in place, which keeps user names unique; the lookup and the
  // deletion stop at the first match and rely on that.
  for (auto& e : entries_)
    if (e.user == user) {
      e.password = core::SecretString(password);
      return {};
    }
  entries_.push_back({std::string(user), core::SecretString(password)});
  return {};
}

std::expected<bool, std::string> MemoryCredentialStore::delete_password(std::string_view user) {
  if (fail_with) return std::unexpected(*fail_with);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.user == user; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

std::expected<std::optional<core::SecretBytes>, std::string> open_keyring_entry(
    CredentialStore& store, std::string_view user) {
  auto pw = store.get_password(user);
  if (!pw) return std::unexpected(pw.error());
  // The outer layer is the store's success, the inner one whether the entry exists.
  if (!*pw) return std::optional<core::SecretBytes>{};
  auto decoded = core::base64_decode((*pw)->view());
  if (!decoded) return std::unexpected("base64 decode: " + decoded.error());
  core::SecretBytes out(*decoded);
  // Wipes the decoded bytes before the buffer is freed, leaving them in the returned secret alone.
  core::secure_zero(decoded->data(), decoded->size());
  return std::optional<core::SecretBytes>(std::move(out));
}

std::expected<void, std::string> store_keyring_entry(CredentialStore& store, std::string_view user,
                                                     std::span<const std::uint8_t> bytes) {
  // A 32-byte key becomes 44 characters: 11 groups of up to 3 bytes, 4 characters each.
  std::string text = core::base64_encode(bytes);
  auto r = store.set_password(user, text);
  // The encoded text is as sensitive as the key, so it is wiped whether or not the store accepted
  // it.
  core::secure_zero(text.data(), text.size());
  return r;
}

std::expected<void, KeychainError> delete_keyring_entry(CredentialStore& store, std::string_view user) {
  // Just the error matters; a result of false, for an absent entry, passes as success.
  if (auto d = store.delete_password(user); !d) return std::unexpected(KeychainError{d.error()});
  return {};
}

}  // namespace sorvel
