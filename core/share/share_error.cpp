/*
 * Names each sharing error, tells whether it carries a text, and converts crypto and page errors
 * into sharing errors. The conversions keep the kinds that have a direct counterpart and fold the
 * rest into one general kind with the full message.
 */
#include "core/share/share_error.h"

#include "core/crypto/crypto_error.h"
#include "core/pages/page_error.h"

namespace sorvel::core {

std::string_view ShareError::variant() const {
  switch (kind) {
    case Kind::PasswordTooShort: return "PasswordTooShort";
    case Kind::Encryption: return "Encryption";
    case Kind::Decryption: return "Decryption";
    case Kind::InvalidPackage: return "InvalidPackage";
    case Kind::Expired: return "Expired";
    case Kind::VaultLocked: return "VaultLocked";
    case Kind::PageNotFound: return "PageNotFound";
    case Kind::SecretNotFound: return "SecretNotFound";
    case Kind::Server: return "Server";
    case Kind::Io: return "Io";
    case Kind::OpenedAlready: return "OpenedAlready";
  }
  return "Io";
}

bool ShareError::carries_text() const {
  switch (kind) {
    case Kind::PasswordTooShort:
    case Kind::Decryption:
    case Kind::Expired:
    case Kind::VaultLocked:
      return false;
    // A kind added later counts as carrying text unless it is listed above.
    default:
      return true;
  }
}

ShareError ShareError::from_crypto_error(const CryptoError& e) {
  // The message is dropped here, in line with carries_text, which is false for Decryption.
  if (e.kind == CryptoError::Kind::Decryption) return decryption();
  return encryption(e.message());
}

ShareError ShareError::from_page_error(const PageError& e) {
  // Passes the bare detail, not message(), which would add the "page not found: " prefix.
  if (e.kind == PageError::Kind::NotFound) return page_not_found(e.detail);
  if (e.kind == PageError::Kind::VaultNotOpen) return vault_locked();
  return io(e.message());
}

}  // namespace sorvel::core
