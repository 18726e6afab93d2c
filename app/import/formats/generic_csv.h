#pragma once
// CSV files of no known layout: each column gets a role, guessed from its header word or
// given by the user's mappings (by position), and each data row becomes one entry.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/import/formats/import_entry.h"
#include "core/util/record.h"

namespace sorvel {

struct CsvColumnMapping {
  std::string header;
  std::string role;
  friend bool operator==(const CsvColumnMapping&, const CsvColumnMapping&) = default;
  static const core::RecordSchema& record_schema();
};

struct ColumnRole {
  enum class Kind { Title, Username, Password, Email, Url, Otp, Notes, Folder, Skip, Field };
  Kind kind = Kind::Field;
  std::string field;  // the key of a custom field
  friend bool operator==(const ColumnRole&, const ColumnRole&) = default;
};

// The role word of a role ("field" for a custom field).
std::string_view column_role_word(const ColumnRole& role);
ColumnRole detect_column_role(std::string_view header);

// The argument `columnMappings`: null or absent is none; else an array of {"header","role"}
// objects or [header, role] pairs. The failure is the reader's text.
std::expected<std::optional<std::vector<CsvColumnMapping>>, std::string> read_column_mappings(
    const nlohmann::json* value);

FormatResult<std::vector<ImportEntry>> read_generic_csv(
    std::string_view text, const std::optional<std::vector<CsvColumnMapping>>& mappings);

// The header row of a CSV file with the role detected for each cell, as the JSON array of
// mappings; the text of the failure is already the import error's.
std::expected<std::string, std::string> detect_csv_columns(std::string_view path);

}  // namespace sorvel
