#pragma once
// The operating system's credential store, entries addressed by (service, user name) where
// the service is always the application identifier. Byte strings are stored as padded
// Base64 text. A missing entry is no error; every other failure travels as the store's text.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/secret.h"

namespace sorvel {

// Must equal the application identifier of the compiled-in context.
inline constexpr std::string_view kCredentialService = "net.sorvel.vault";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // None when the store has no entry for `user`.
  virtual std::expected<std::optional<core::SecretString>, std::string> get_password(
      std::string_view user) = 0;
  virtual std::expected<void, std::string> set_password(std::string_view user,
                                                        std::string_view password) = 0;
  // False when there was nothing to delete.
  virtual std::expected<bool, std::string> delete_password(std::string_view user) = 0;
};

// The Secret Service on the D-Bus session bus (libsecret), attributes "service" and
// "username". Entries written by other Secret Service clients with those attributes are found.
std::unique_ptr<CredentialStore> make_secret_service_store(
    std::string service = std::string(kCredentialService));

// The given store, or the Secret Service opened when first needed (none was given).
class LazyCredentialStore {
 public:
  explicit LazyCredentialStore(std::shared_ptr<CredentialStore> given) : store_(std::move(given)) {}
  CredentialStore& get() {
    std::lock_guard lock(mutex_);
    if (!store_) store_ = make_secret_service_store();
    return *store_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<CredentialStore> store_;  // guarded by mutex_
};

// A store in memory, for tests; `fail_with` makes every call fail with that text.
class MemoryCredentialStore : public CredentialStore {
 public:
  std::expected<std::optional<core::SecretString>, std::string> get_password(
      std::string_view user) override;
  std::expected<void, std::string> set_password(std::string_view user,
                                                std::string_view password) override;
  std::expected<bool, std::string> delete_password(std::string_view user) override;
  std::optional<std::string> fail_with;

 private:
  struct Entry {
    std::string user;
    core::SecretString password;
  };
  std::vector<Entry> entries_;
};

// The byte string kept under `user`: none when missing, "base64 decode: {}" when the stored
// text is not strict Base64, or the store's error text.
std::expected<std::optional<core::SecretBytes>, std::string> open_keyring_entry(
    CredentialStore& store, std::string_view user);
// Stores `bytes` under `user` as Base64 text (for the subsystems that own such entries).
std::expected<void, std::string> store_keyring_entry(CredentialStore& store, std::string_view user,
                                                     std::span<const std::uint8_t> bytes);

// A failure of the credential store, shown as "keychain error: {the store's text}".
struct KeychainError {
  std::string detail;
  std::string message() const { return "keychain error: " + detail; }
};
// Deletes the entry of `user`; an entry that is not there counts as deleted.
std::expected<void, KeychainError> delete_keyring_entry(CredentialStore& store, std::string_view user);

}  // namespace sorvel
