#pragma once
// Every secret block of the vault, opened, into one CSV or JSON file outside the vault. The
// JSON form is what the own-format import reads.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/vault_export.h"

namespace sorvel {

struct SecretExportRow {
  std::string page, folder, label, value;
};

bool is_known_field_name(std::string_view lower_key);
// An apostrophe before a field that a spreadsheet would take for a formula.
std::string guard_csv_field(std::string_view field);

std::string secrets_csv(const std::vector<SecretExportRow>& rows);
std::string secrets_json(const std::vector<SecretExportRow>& rows);
// The rows of one opened page text, in order.
std::vector<SecretExportRow> secret_rows(std::string_view opened, const PageMeta& meta);

PageResult<ExportSummary> export_secrets_file(const std::filesystem::path& root, MasterKey key,
                                              const std::string& file_path, std::string_view format);

}  // namespace sorvel
