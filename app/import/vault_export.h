#pragma once
// The vault's pages out of the vault: every page opened (whole-body encryption and secret
// blocks), written into one ZIP archive outside the vault, with a password sealed with AES-256.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/page_files.h"
#include "app/pages/secret.h"

namespace sorvel {

struct ExportSummary {
  std::uint64_t pages_exported = 0;
  std::uint64_t secrets_exported = 0;
  std::string file_path;  // as the caller gave it
  std::string to_json() const;
};

// One page as the exports see it: its whole body and its blocks opened where they open.
struct ExportPage {
  std::string path;  // vault-relative, "/"-separated
  PageMeta meta;
  std::string opened;
  std::string stored_body;
};
// The pages of the vault (hidden names and "_media" left out below the root), each opened;
// pages that cannot be read or whose front matter does not parse are passed over. `on_page`
// answers false to stop.
void for_each_export_page(const std::filesystem::path& root, MasterKey key, std::stop_token stop,
                          const std::function<bool(const ExportPage&)>& on_page);

// Writes the archive at `file_path` (which must lie outside the vault). Any write failure
// fails the export and removes the file; the archive is synced before the answer.
PageResult<ExportSummary> export_vault_archive(const std::filesystem::path& root, MasterKey key,
                                               const std::string& file_path, std::string_view password);

}  // namespace sorvel
