#pragma once
// The one error of the page store: front matter, page files, listings, secret blocks, trash,
// media and the image pipeline. Each variant shows a fixed text around what it carries.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "core/util/file.h"

namespace sorvel::core {

struct PageError {
  enum class Kind {
    NotFound,
    VaultNotOpen,
    InvalidFrontmatter,
    Io,
    Yaml,
    Trash,
    Crypto,
    FolderExists,
    InvalidFolderName,
    DefaultFolderProtected,
    FolderNotFound,
    InvalidMedia,
    SecretBlockFailure,
    InvalidContent,  // a text no page may hold; shown as it stands
  };
  Kind kind;
  std::string detail;  // the "{}" of the shown text; empty for the variants that carry nothing

  std::string message() const;

  static PageError not_found(std::string path) { return {Kind::NotFound, std::move(path)}; }
  static PageError vault_not_open() { return {Kind::VaultNotOpen, {}}; }
  static PageError invalid_frontmatter(std::string m) {
    return {Kind::InvalidFrontmatter, std::move(m)};
  }
  static PageError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
  static PageError io(std::string m) { return {Kind::Io, std::move(m)}; }
  static PageError io(const IoError& e) { return {Kind::Io, e.message}; }
  static PageError yaml(std::string m) { return {Kind::Yaml, std::move(m)}; }
  static PageError trash(std::string m) { return {Kind::Trash, std::move(m)}; }
  static PageError crypto(std::string m) { return {Kind::Crypto, std::move(m)}; }
  static PageError invalid_folder_name(std::string m) {
    return {Kind::InvalidFolderName, std::move(m)};
  }
  static PageError invalid_media(std::string m) { return {Kind::InvalidMedia, std::move(m)}; }
  static PageError invalid_content(std::string m) { return {Kind::InvalidContent, std::move(m)}; }
};

// What every writer of a page answers for content holding U+0000, which git would take for a
// binary file.
inline constexpr std::string_view kNulContentMessage = "content holds a NUL character";

template <class T>
using PageResult = std::expected<T, PageError>;

}  // namespace sorvel::core
