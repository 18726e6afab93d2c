/*
 * Renders a CryptoError in two ways: a sentence for display, and a compact variant form whose
 * payload is quoted and escaped. Both leave out the detail of a Decryption error.
 */
#include "core/crypto/crypto_error.h"

#include <cstdio>

namespace sorvel::core {

std::string CryptoError::message() const {
  switch (kind) {
    case Kind::KeyDerivation:
      return "key derivation failed: " + detail;
    case Kind::Encryption:
      return "encryption failed: " + detail;
    // One text serves both causes, because a failed authentication does not tell a wrong key from
    // altered data.
    case Kind::Decryption:
      return "decryption failed \u2014 wrong password or corrupted data";
    case Kind::InvalidVaultKey:
      return "invalid vault key file: " + detail;
    case Kind::Io:
      return "I/O error: " + detail;
    case Kind::Base64:
      return "base64 decode error: " + detail;
  }
  // Reached only if kind holds a value outside its enumerators.
  return {};
}

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative, pass
  // the c < 0x20 test and be escaped. Here UTF-8 text passes through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string CryptoError::debug() const {
  switch (kind) {
    case Kind::KeyDerivation:
      return "KeyDerivation(" + quoted(detail) + ")";
    case Kind::Encryption:
      return "Encryption(" + quoted(detail) + ")";
    case Kind::Decryption:
      return "Decryption";
    case Kind::InvalidVaultKey:
      return "InvalidVaultKey(" + quoted(detail) + ")";
    case Kind::Io:
      return "Io(" + quoted(detail) + ")";
    case Kind::Base64:
      return "Base64(" + quoted(detail) + ")";
  }
  return {};
}

}  // namespace sorvel::core
