#pragma once
// What every import reader and import command shares: the format the user chose, one
// imported credential, the readers' error, the checks run on a chosen file, and the folder
// rule that turns a source's group or folder name into a vault folder.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

enum class ImportFormat { LastPass, OnePassword, RoboForm, KeePass, GenericCsv, Markdown, SorvelJson };

// The seven names in declaration order, as the interface writes them.
inline constexpr std::array<std::string_view, 7> kImportFormatNames = {
    "LastPass", "OnePassword", "RoboForm", "KeePass", "GenericCsv", "Markdown", "SorvelJson"};
std::string_view import_format_name(ImportFormat f);
std::optional<ImportFormat> import_format_from_name(std::string_view name);

struct ImportField {
  std::string key;
  std::string value;
  friend bool operator==(const ImportField&, const ImportField&) = default;
};

struct ImportEntry {
  std::string title;
  std::string folder;  // already through normalize_import_folder
  std::vector<ImportField> fields;
  std::string notes;
  friend bool operator==(const ImportEntry&, const ImportEntry&) = default;
};

struct FormatError {
  enum class Kind { Read, Parse };
  Kind kind;
  std::string detail;
  std::string message() const;  // "Failed to read file: {}" / "Parse error: {}"
  static FormatError read(std::string m) { return {Kind::Read, std::move(m)}; }
  static FormatError parse(std::string m) { return {Kind::Parse, std::move(m)}; }
};
template <class T>
using FormatResult = std::expected<T, FormatError>;

// The largest export file the readers take.
inline constexpr std::uint64_t kMaxImportFileBytes = 50ull * 1048576;

// The extension fits the format and the path (links followed) is a regular file; else the
// message of the import error.
std::expected<void, std::string> check_import_file(std::string_view path, ImportFormat format);
// Refuses a file above kMaxImportFileBytes; `label` names the kind of file ("CSV", "XML").
FormatResult<void> check_import_file_size(std::string_view path, std::string_view label);
// The whole file as UTF-8 text; an unreadable or non-UTF-8 file is Read.
FormatResult<std::string> read_import_text(std::string_view path);

// "\" as "/", outer "/" removed, then the ASCII slug; "imported" when either leaves nothing.
std::string normalize_import_folder(std::string_view folder);

}  // namespace sorvel
