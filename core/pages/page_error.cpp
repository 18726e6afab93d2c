/*
 * Turns a page error into the text shown to the user by putting a fixed prefix, chosen by kind,
 * before detail. VaultNotOpen and DefaultFolderProtected ignore detail, and InvalidContent shows
 * it bare.
 */
#include "core/pages/page_error.h"

namespace sorvel::core {

std::string PageError::message() const {
  switch (kind) {
    case Kind::NotFound: return "page not found: " + detail;
    case Kind::VaultNotOpen: return "vault not open";
    case Kind::InvalidFrontmatter: return "invalid frontmatter: " + detail;
    case Kind::Io: return "I/O error: " + detail;
    case Kind::Yaml: return "YAML error: " + detail;
    case Kind::Trash: return "trash error: " + detail;
    case Kind::Crypto: return "crypto error: " + detail;
    case Kind::FolderExists: return "folder already exists: " + detail;
    case Kind::InvalidFolderName: return "invalid folder name: " + detail;
    case Kind::DefaultFolderProtected: return "cannot modify default folder";
    case Kind::FolderNotFound: return "folder not found: " + detail;
    case Kind::InvalidMedia: return "invalid media: " + detail;
    case Kind::SecretBlockFailure: return "secret block error: " + detail;
    case Kind::InvalidContent:
      return detail;
  }
  // The switch has no default, so compilers can warn when a new Kind lacks a case; only a value
  // outside the enumerators gets here.
  return detail;
}

}  // namespace sorvel::core
