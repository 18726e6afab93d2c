/*
 * Implements the checks and conversions the importers share: format names, error texts, the tests
 * a chosen file must pass, and the folder slug. The file functions build on one another by order
 * of call: check_import_file judges name and type, check_import_file_size the size, and
 * read_import_text then loads everything without a limit of its own, so callers check the size
 * first.
 */
#include "app/import/formats/import_entry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/core.h>

#include "app/pages/listing.h"
#include "app/pages/page_files.h"
#include "core/util/file.h"

namespace sorvel {

namespace fs = std::filesystem;

std::string_view import_format_name(ImportFormat f) {
  // The enum value is the index, and import_format_from_name casts the index back, so a new format
  // must take the same position in the enum and in kImportFormatNames.
  return kImportFormatNames[static_cast<std::size_t>(f)];
}

std::optional<ImportFormat> import_format_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kImportFormatNames.size(); ++i) {
    if (kImportFormatNames[i] == name) return static_cast<ImportFormat>(i);
  }
  return std::nullopt;
}

std::string FormatError::message() const {
  return (kind == Kind::Read ? "Failed to read file: " : "Parse error: ") + detail;
}

namespace {

// The extension of the last component, lower-cased; empty for none (".csv" has none).
std::string extension_of(std::string_view path) {
  fs::path name = fs::path(path).filename();
  std::string n = name.string();
  if (n.empty() || n == "." || n == "..") return {};
  auto dot = n.rfind('.');
  // A dot in first place does not count: ".csv" has no extension, while "a.b.CSV" gives "csv".
  if (dot == std::string::npos || dot == 0) return {};
  return unicode_lowercase(n.substr(dot + 1));
}

bool extension_fits(ImportFormat f, std::string_view ext) {
  switch (f) {
    case ImportFormat::KeePass: return ext == "xml";
    case ImportFormat::Markdown: return ext == "md" || ext == "markdown";
    case ImportFormat::SorvelJson: return ext == "json";
    // LastPass, OnePassword, RoboForm and GenericCsv are all CSV files.
    default: return ext == "csv";
  }
}

}  // namespace

std::expected<void, std::string> check_import_file(std::string_view path, ImportFormat format) {
  std::string ext = extension_of(path);
  if (!extension_fits(format, ext)) {
    return std::unexpected(fmt::format("unexpected file extension '.{}' for {} import", ext,
                                       import_format_name(format)));
  }
  struct stat st {};
  // The path is copied into a std::string because a string_view need not end in the zero byte stat
  // requires.
  if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(std::string("file not found"));
  }
  return {};
}

FormatResult<void> check_import_file_size(std::string_view path, std::string_view label) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) {
    return std::unexpected(FormatError::read(core::IoError::from_errno(errno).message));
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  // A file of exactly 52428800 bytes passes.
  if (size > kMaxImportFileBytes) {
    return std::unexpected(FormatError::parse(
        fmt::format("{} file too large ({:.1f} MB). Maximum is {} MB.", label,
                    static_cast<double>(size) / 1048576.0, kMaxImportFileBytes / 1048576)));
  }
  return {};
}

FormatResult<std::string> read_import_text(std::string_view path) {
  auto text = core::read_utf8_file(fs::path(path));
  if (!text) return std::unexpected(FormatError::read(text.error().message));
  return std::move(*text);
}

std::string normalize_import_folder(std::string_view folder) {
  std::string s(folder);
  for (char& c : s) {
    // Done before the trimming below, so that outer backslashes are cut like outer slashes.
    if (c == '\\') c = '/';
  }
  std::size_t b = s.find_first_not_of('/');
  // Covers an empty name and one made only of slashes; past this point a last non-slash character
  // is sure to exist.
  if (b == std::string::npos) return "imported";
  std::size_t e = s.find_last_not_of('/');
  // A name with nothing to transliterate ("📧", "!!!") would give the empty folder, which the
  // page store refuses, and end the whole import at that entry.
  std::string slug = ascii_slug(std::string_view(s).substr(b, e - b + 1));
  return slug.empty() ? std::string("imported") : slug;
}

}  // namespace sorvel
