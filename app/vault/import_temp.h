#pragma once
// The private folders an archive is extracted into before its pages are imported: one
// "import-XXXXXX" folder (0700) below `.zuzovidodod/tmp` (0700) per import, removed when the
// import ends. A crash or a kill leaves one behind with plain text in it; the sweep removes
// those that no import of this process holds.

#include <filesystem>

#include "core/pages/page_error.h"

namespace sorvel {

class ImportTempDir {
 public:
  static core::PageResult<ImportTempDir> create(const std::filesystem::path& root);
  ImportTempDir(ImportTempDir&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  ImportTempDir& operator=(ImportTempDir&&) = delete;
  ~ImportTempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ImportTempDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

// Removes every `.zuzovidodod/tmp/import-*` of the vault that no ImportTempDir of this process
// holds; a link of that name goes itself, nothing is followed. Failures are passed over.
void remove_stale_import_temp_dirs(const std::filesystem::path& root);

}  // namespace sorvel
