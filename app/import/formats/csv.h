#pragma once
// The one CSV reader of the import and the one CSV writer of the exports. Reading: "," between
// cells, double quotes around a cell (a doubled quote inside is one quote; separators and line
// breaks inside belong to the cell), records ending at "\r\n", "\n" or "\r", a UTF-8
// byte-order mark at the very start skipped, blank lines skipped, any number of cells per
// record, nothing trimmed. Writing: a cell is quoted only when it holds a quote, a ",", a
// line break or a carriage return, with its quotes doubled.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

using CsvRecord = std::vector<std::string>;

class CsvReader {
 public:
  explicit CsvReader(std::string_view text);
  // True with the next record in `out`, false at the end, or the failure text (an
  // unterminated quoted cell names the line it began on).
  std::expected<bool, std::string> next(CsvRecord& out);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

// Every record of the text; the first is the header row when the caller says so.
std::expected<std::vector<CsvRecord>, std::string> read_csv_records(std::string_view text);

void append_csv_cell(std::string& out, std::string_view cell);
// The cells joined with "," and ended with "\n".
void append_csv_record(std::string& out, const std::vector<std::string_view>& cells);

}  // namespace sorvel
