#pragma once
// A ZIP archive into a private temporary folder of the vault's device-local area (an
// ImportTempDir), for the folder import to read from: unsafe names are passed over and the
// extracted data is held to a budget.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/pages/page_files.h"
#include "app/vault/import_temp.h"

namespace sorvel {

inline constexpr std::uint64_t kZipImportBudget = 256ull * 1048576;

// Extracts every safe entry of the archive below `dest`. An empty or absent password opens
// no encrypted entry.
PageResult<void> extract_zip_archive(const std::filesystem::path& zip, std::optional<std::string_view> password,
                                     const std::filesystem::path& dest,
                                     std::uint64_t budget = kZipImportBudget);

}  // namespace sorvel
