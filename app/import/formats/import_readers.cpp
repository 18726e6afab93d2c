/*
 * Routes a chosen file to the reader for its format and maps the fixed CSV layouts and the own
 * JSON export to entries. parse_import_file checks the size, loads the text and passes it on,
 * except for KeePass, whose reader takes the path itself, and Markdown, which yields nothing. CSV
 * rows pass through a header-to-cell map into map_row and keep their order, while JSON records are
 * grouped and come out sorted.
 */
#include "app/import/formats/import_readers.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

#include "app/import/formats/csv.h"
#include "app/import/formats/keepass_xml.h"
#include "core/util/json.h"

namespace sorvel {

namespace {

using Row = std::unordered_map<std::string_view, std::string_view>;

// nullopt means the column is missing or the row ended before it; an empty view means the cell is
// there but blank. title_of depends on that difference.
std::optional<std::string_view> cell(const Row& row, std::string_view column) {
  auto it = row.find(column);
  if (it == row.end()) return std::nullopt;
  return it->second;
}

void add_field(ImportEntry& e, const Row& row, std::string_view column, std::string_view key) {
  auto c = cell(row, column);
  if (c && !c->empty()) e.fields.push_back({std::string(key), std::string(*c)});
}

// A title the layout defaults only when its column is missing, or also when its cell is empty.
std::string title_of(const Row& row, std::string_view column, bool empty_is_untitled) {
  auto c = cell(row, column);
  if (!c || (empty_is_untitled && c->empty())) return "Untitled";
  return std::string(*c);
}

std::string folder_of(const Row& row, std::string_view column) {
  auto c = cell(row, column);
  return normalize_import_folder(c && !c->empty() ? *c : std::string_view("imported"));
}

// Copies what it keeps, because the views in the row last only until the next record is read.
ImportEntry map_row(const Row& row, ImportFormat format) {
  ImportEntry e;
  switch (format) {
    case ImportFormat::LastPass: {
      e.title = title_of(row, "name", true);
      e.folder = folder_of(row, "grouping");
      e.notes = std::string(cell(row, "extra").value_or(""));
      if (cell(row, "url") != std::optional<std::string_view>("http://sn")) add_field(e, row, "url", "URL");
      add_field(e, row, "username", "Username");
      add_field(e, row, "password", "Password");
      add_field(e, row, "totp", "TOTP");
      break;
    }
    case ImportFormat::OnePassword: {
      e.title = title_of(row, "Title", false);
      // This layout reads no folder column, so all its entries share one folder.
      e.folder = "imported";
      e.notes = std::string(cell(row, "Notes").value_or(""));
      add_field(e, row, "URL", "URL");
      add_field(e, row, "Username", "Username");
      add_field(e, row, "Password", "Password");
      break;
    }
    default: {  // RoboForm
      e.title = title_of(row, "Name", false);
      e.folder = folder_of(row, "Folder");
      e.notes = std::string(cell(row, "Note").value_or(""));
      add_field(e, row, "Url", "URL");
      add_field(e, row, "Login", "Login");
      add_field(e, row, "Pwd", "Password");
      break;
    }
  }
  return e;
}

// "key: value" lines of an own-export value; other lines are "Value" fields.
void fields_of_value(std::string_view text, std::vector<ImportField>& out) {
  auto trim = [](std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return std::string_view();
    std::size_t e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
  };
  std::size_t start = 0;
  // Once the last line is taken, start is set to size + 1 to end the loop. A text that ends in a
  // newline therefore gets one more pass with an empty line, which is skipped.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = trim(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    // Only the first colon splits, so "pin: 12:34" gives the key "pin" and the value "12:34". A
    // line with nothing before its colon is kept whole under "Value".
    if (colon != std::string_view::npos && !trim(line.substr(0, colon)).empty()) {
      out.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    } else {
      out.push_back({"Value", std::string(line)});
    }
  }
}

}  // namespace

FormatResult<std::vector<ImportEntry>> read_csv_layout(std::string_view text, ImportFormat format) {
  CsvReader reader(text);
  CsvRecord header;
  if (auto h = reader.next(header); !h) return std::unexpected(FormatError::parse(h.error()));
  std::vector<ImportEntry> out;
  CsvRecord rec;
  // Keys view into header and values into rec, so both must stay unchanged while a row is being
  // mapped.
  Row row;
  for (;;) {
    auto r = reader.next(rec);
    if (!r) return std::unexpected(FormatError::parse(r.error()));
    if (!*r) break;
    // Without this, a record shorter than the one before would keep that record's entries for its
    // missing columns, as views into replaced text.
    row.clear();
    // A later column of the same header text wins.
    for (std::size_t i = 0; i < header.size() && i < rec.size(); ++i) row[header[i]] = rec[i];
    ImportEntry e = map_row(row, format);
    // A row with only a title or folder is dropped.
    if (e.fields.empty() && e.notes.empty()) continue;
    out.push_back(std::move(e));
  }
  return out;
}

FormatResult<std::vector<ImportEntry>> read_own_json(std::string_view text) {
  auto doc = core::parse_ordered_json(text);
  if (!doc) return std::unexpected(FormatError::parse("invalid JSON: " + doc.error().message));
  if (!doc->is_array()) {
    return std::unexpected(FormatError::parse("invalid JSON: expected an array at the top level"));
  }
  // Grouped by (title, folder), ordered byte by byte.
  std::map<std::pair<std::string, std::string>, std::vector<ImportField>> groups;
  // Elements that are not objects are not refused: they add an empty group under "Untitled" and
  // "imported".
  for (const auto& rec : *doc) {
    std::string title = "Untitled", folder = "imported";
    std::vector<ImportField> fields;
    if (rec.is_object()) {
      if (auto p = rec.find("page"); p != rec.end() && p->is_string()) title = p->get<std::string>();
      if (auto f = rec.find("folder"); f != rec.end() && f->is_string()) folder = f->get<std::string>();
      auto fs = rec.find("fields");
      auto value = rec.find("value");
      // An object in "fields" wins even when it is empty; "value" is read only without one.
      if (fs != rec.end() && fs->is_object()) {
        for (auto it = fs->begin(); it != fs->end(); ++it) {
          // The key of a number, boolean or nested value is kept, but its text is left empty.
          fields.push_back({it.key(), it->is_string() ? it->get<std::string>() : std::string()});
        }
      } else if (value != rec.end() && value->is_string()) {
        fields_of_value(value->get_ref<const std::string&>(), fields);
      }
    }
    // The folder is normalized before grouping, so records in "F" and "f" with the same title
    // become one entry, their fields in file order.
    auto& group = groups[{std::move(title), normalize_import_folder(folder)}];
    std::ranges::move(fields, std::back_inserter(group));
  }
  std::vector<ImportEntry> out;
  out.reserve(groups.size());
  // Map keys are const, so title and folder are copied and only the fields are moved.
  for (auto& [key, fields] : groups) out.push_back(ImportEntry{key.first, key.second, std::move(fields), ""});
  return out;
}

FormatResult<std::vector<ImportEntry>> parse_import_file(
    std::string_view path, ImportFormat format,
    const std::optional<std::vector<CsvColumnMapping>>& mappings) {
  switch (format) {
    case ImportFormat::Markdown: return std::vector<ImportEntry>{};
    case ImportFormat::KeePass: return read_keepass_xml(path);
    case ImportFormat::SorvelJson: {
      // Capped like the other formats: an own export is no reason to read any size into memory.
      if (auto s = check_import_file_size(path, "JSON"); !s) return std::unexpected(s.error());
      auto text = read_import_text(path);
      // The read failure is turned into a Parse error here, so its message starts "Parse error:
      // failed to read JSON: ", whereas the CSV branch below passes the Read error on unchanged.
      if (!text) return std::unexpected(FormatError::parse("failed to read JSON: " + text.error().detail));
      return read_own_json(*text);
    }
    default: break;
  }
  // Reached by the four CSV formats. The size is checked before the read because the whole file is
  // held in memory.
  if (auto s = check_import_file_size(path, "CSV"); !s) return std::unexpected(s.error());
  auto text = read_import_text(path);
  if (!text) return std::unexpected(text.error());
  if (format == ImportFormat::GenericCsv) return read_generic_csv(*text, mappings);
  return read_csv_layout(*text, format);
}

}  // namespace sorvel
