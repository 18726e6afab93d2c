#pragma once
// The error of the vault commands, shown by its text. These are the variants that vault
// creation and the settings file produce; the vault-access commands may add their own.

#include <expected>
#include <string>

#include "core/crypto/crypto_error.h"

namespace sorvel::core {

struct VaultError {
  enum class Kind { AlreadyExists, Crypto, Git, Io, Json };
  Kind kind;
  std::string detail;  // the "{}" of the message

  std::string message() const {
    switch (kind) {
      case Kind::AlreadyExists:
        return "vault already exists at " + detail;
      case Kind::Crypto:
        return "crypto error: " + detail;
      case Kind::Git:
        return "git error: " + detail;
      case Kind::Io:
        return "I/O error: " + detail;
      case Kind::Json:
        return "JSON error: " + detail;
    }
    return {};
  }

  static VaultError already_exists(std::string dir) {
    return {Kind::AlreadyExists, std::move(dir)};
  }
  static VaultError crypto(const CryptoError& e) { return {Kind::Crypto, e.message()}; }
  static VaultError git(std::string m) { return {Kind::Git, std::move(m)}; }
  static VaultError io(std::string m) { return {Kind::Io, std::move(m)}; }
  static VaultError json(std::string m) { return {Kind::Json, std::move(m)}; }
};

template <class T>
using VaultResult = std::expected<T, VaultError>;

}  // namespace sorvel::core
