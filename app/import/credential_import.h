#pragma once
// Credentials of an export file into pages: one page per entry, its whole body one secret
// block, sealed before it is written, with the user's choice for entries that match a page
// already in the vault. The import command runs `import_entries` on a blocking task and
// indexes and commits what it answers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/import/formats/import_readers.h"
#include "app/pages/page_files.h"
#include "core/util/secret.h"

namespace sorvel {

// The import commands' error: a failure of the import itself, or of the page store.
struct ImportError {
  enum class Kind { Import, Page };
  Kind kind;
  std::string message;
  std::string_view variant() const { return kind == Kind::Import ? "Import" : "Page"; }
  static ImportError import(std::string m) { return {Kind::Import, std::move(m)}; }
  static ImportError import(const FormatError& e) { return {Kind::Import, e.message()}; }
  static ImportError page(std::string m) { return {Kind::Page, std::move(m)}; }
  static ImportError page(const PageError& e) { return {Kind::Page, e.message()}; }
};

struct ImportCounts {
  std::uint64_t imported = 0;
  std::uint64_t skipped = 0;
  std::uint64_t total = 0;
  std::string to_json() const;  // {"imported":..,"skipped":..,"total":..}
};

struct ImportJob {
  std::string path;
  ImportFormat format = ImportFormat::GenericCsv;
  std::optional<std::vector<CsvColumnMapping>> mappings;
  std::string duplicate_strategy;
  std::filesystem::path root;
  core::SecretBytes key;                            // zeroed when the job goes
  std::function<void(const ImportCounts&)> progress;  // may be empty
};

struct ImportOutcome {
  std::vector<Page> pages;  // as written, each with its plain body as content
  ImportCounts counts;
};

// What the task wrote before it failed is kept with the error, so the caller can index it.
struct ImportFailure {
  ImportError error;
  std::vector<Page> written;
};

// The body of one imported credential: a single secret block, in plain form.
std::string imported_entry_body(const ImportEntry& entry);

std::expected<ImportOutcome, ImportFailure> import_entries(const ImportJob& job);

}  // namespace sorvel
