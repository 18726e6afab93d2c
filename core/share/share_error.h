#pragma once
// The one error of sharing: every sharing command hands it to the user interface, in the JSON
// form the interface reads (a variant without text as its name, one with text as an object of
// one member). The variant names and their order are part of that interface.

#include <expected>
#include <string>
#include <string_view>

namespace sorvel::core {

struct CryptoError;
struct PageError;

struct ShareError {
  enum class Kind {
    PasswordTooShort,
    Encryption,
    Decryption,
    InvalidPackage,
    Expired,
    VaultLocked,
    PageNotFound,
    SecretNotFound,
    Server,
    Io,
    OpenedAlready,  // this process fetched the share, no longer keeps it, and the service has it no more
  };
  Kind kind;
  std::string text;  // empty for the variants that carry nothing

  std::string_view variant() const;  // "PasswordTooShort", "Server", ...
  bool carries_text() const;

  static ShareError password_too_short() { return {Kind::PasswordTooShort, {}}; }
  static ShareError encryption(std::string t) { return {Kind::Encryption, std::move(t)}; }
  static ShareError decryption() { return {Kind::Decryption, {}}; }
  static ShareError invalid_package(std::string t) { return {Kind::InvalidPackage, std::move(t)}; }
  static ShareError expired() { return {Kind::Expired, {}}; }
  static ShareError vault_locked() { return {Kind::VaultLocked, {}}; }
  static ShareError page_not_found(std::string path) { return {Kind::PageNotFound, std::move(path)}; }
  static ShareError secret_not_found(std::string label) {
    return {Kind::SecretNotFound, std::move(label)};
  }
  static ShareError server(std::string t) { return {Kind::Server, std::move(t)}; }
  static ShareError io(std::string t) { return {Kind::Io, std::move(t)}; }
  static ShareError opened_already() {
    return {Kind::OpenedAlready, "this share was opened already and is gone from the service"};
  }

  // A failed decryption is Decryption; every other crypto failure Encryption with its text.
  static ShareError from_crypto_error(const CryptoError& e);
  // Not found: PageNotFound with the requested path; "vault not open": VaultLocked; else Io.
  static ShareError from_page_error(const PageError& e);
  // The reader's message (with its line and column where it has them).
  static ShareError from_json_error(std::string message) { return invalid_package(std::move(message)); }

  friend bool operator==(const ShareError&, const ShareError&) = default;
};

template <class T>
using ShareResult = std::expected<T, ShareError>;

}  // namespace sorvel::core
