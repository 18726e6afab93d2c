/*
 * Reads CSV text one record at a time through a cursor that also counts lines for error messages,
 * and writes cells back with quotes only where needed. read_csv_records drives the reader to the
 * end and gives up all records on the first failure.
 */
#include "app/import/formats/csv.h"

#include <fmt/core.h>

namespace sorvel {

CsvReader::CsvReader(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

std::expected<bool, std::string> CsvReader::next(CsvRecord& out) {
  out.clear();
  auto at_line_end = [&](std::size_t i) { return text_[i] == '\n' || text_[i] == '\r'; };
  auto skip_line_end = [&] {
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  };
  while (pos_ < text_.size() && at_line_end(pos_)) skip_line_end();
  if (pos_ >= text_.size()) return false;
  std::string cell;
  for (;;) {
    if (pos_ < text_.size() && text_[pos_] == '"') {
      // Kept apart because line breaks inside the quotes move the counter on before a missing end
      // is noticed.
      const std::size_t opened_on = line_;
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) {
          return std::unexpected(
              fmt::format("unterminated quoted field starting on line {}", opened_on));
        }
        char c = text_[pos_++];
        if (c == '"') {
          if (pos_ < text_.size() && text_[pos_] == '"') {
            cell += '"';
            ++pos_;
            continue;
          }
          break;
        }
        // A "\r" followed by "\n" is left for the "\n" to count, so the pair is one line.
        if (c == '\n' || (c == '\r' && (pos_ >= text_.size() || text_[pos_] != '\n'))) ++line_;
        cell += c;
      }
    }
    // Unquoted text, or what follows a closing quote, runs to the separator or the line end.
    while (pos_ < text_.size() && text_[pos_] != ',' && !at_line_end(pos_)) cell += text_[pos_++];
    out.push_back(std::move(cell));
    cell.clear();
    if (pos_ >= text_.size()) return true;
    if (text_[pos_] == ',') {
      // The loop runs again even at the end of the text, so "a," gives two cells, the second
      // empty.
      ++pos_;
      continue;
    }
    skip_line_end();
    return true;
  }
}

std::expected<std::vector<CsvRecord>, std::string> read_csv_records(std::string_view text) {
  CsvReader reader(text);
  std::vector<CsvRecord> out;
  CsvRecord rec;
  for (;;) {
    auto r = reader.next(rec);
    if (!r) return std::unexpected(r.error());
    if (!*r) return out;
    // The moved-from record can be reused because next clears it first.
    out.push_back(std::move(rec));
  }
}

void append_csv_cell(std::string& out, std::string_view cell) {
  if (cell.find_first_of("\",\n\r") == std::string_view::npos) {
    out += cell;
    return;
  }
  out += '"';
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_csv_record(std::string& out, const std::vector<std::string_view>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ',';
    append_csv_cell(out, cells[i]);
  }
  out += '\n';
}

}  // namespace sorvel
