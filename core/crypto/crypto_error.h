#pragma once
// The one error of every cryptographic operation. Its display text reaches the user interface
// and the local API as it stands, so the texts are fixed.

#include <expected>
#include <string>

namespace sorvel::core {

struct CryptoError {
  enum class Kind { KeyDerivation, Encryption, Decryption, InvalidVaultKey, Io, Base64 };
  Kind kind;
  std::string detail;  // the "{}" of the message; empty for Decryption

  std::string message() const;  // display form
  std::string debug() const;    // variant name, then the payload quoted in parentheses

  static CryptoError key_derivation(std::string d) { return {Kind::KeyDerivation, std::move(d)}; }
  static CryptoError encryption(std::string d) { return {Kind::Encryption, std::move(d)}; }
  static CryptoError decryption() { return {Kind::Decryption, {}}; }
  static CryptoError invalid_vault_key(std::string d) {
    return {Kind::InvalidVaultKey, std::move(d)};
  }
  static CryptoError io(std::string d) { return {Kind::Io, std::move(d)}; }
  static CryptoError base64(std::string d) { return {Kind::Base64, std::move(d)}; }
};

template <class T>
using CryptoResult = std::expected<T, CryptoError>;

}  // namespace sorvel::core
