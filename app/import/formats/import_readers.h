#pragma once
// One export file into entries, by the reader of the format the user chose: the LastPass,
// 1Password and RoboForm CSV layouts, generic CSV, KeePass XML and the system's own JSON
// secrets export. Files only: no vault state is touched.

#include <optional>
#include <string_view>
#include <vector>

#include "app/import/formats/generic_csv.h"
#include "app/import/formats/import_entry.h"

namespace sorvel {

// The mappings are read by GenericCsv only. Markdown gives no entry and opens nothing.
FormatResult<std::vector<ImportEntry>> parse_import_file(
    std::string_view path, ImportFormat format,
    const std::optional<std::vector<CsvColumnMapping>>& mappings);

// The layouts of the text of a file, for the readers above.
FormatResult<std::vector<ImportEntry>> read_csv_layout(std::string_view text, ImportFormat format);
FormatResult<std::vector<ImportEntry>> read_own_json(std::string_view text);

}  // namespace sorvel
