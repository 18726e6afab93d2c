#pragma once
// A ZIP archive into a private temporary folder of the vault's device-local area, for the
// folder import to read from: unsafe names are passed over, the extracted data is held to a
// budget, and the folder goes again with everything in it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/pages/page_files.h"

namespace sorvel {

inline constexpr std::uint64_t kZipImportBudget = 256ull * 1048576;

// A folder "import-XXXXXX" below `.zuzovidodod/tmp` (0700), removed when this goes.
class ImportTempDir {
 public:
  static PageResult<ImportTempDir> create(const std::filesystem::path& root);
  ImportTempDir(ImportTempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ImportTempDir& operator=(ImportTempDir&&) = delete;
  ~ImportTempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ImportTempDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

// Extracts every safe entry of the archive below `dest`. An empty or absent password opens
// no encrypted entry.
PageResult<void> extract_zip_archive(const std::filesystem::path& zip, std::optional<std::string_view> password,
                                     const std::filesystem::path& dest,
                                     std::uint64_t budget = kZipImportBudget);

}  // namespace sorvel
