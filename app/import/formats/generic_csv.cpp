/*
 * Turns a CSV text of unknown layout into entries by fixing one role per column from the header
 * row and then sorting every data row's cells by those roles. A role comes from the user's mapping
 * at the same position or, past the end of that list, from the header word. detect_csv_columns
 * runs only the header half and writes its guesses in the shape read_column_mappings accepts, so
 * its output can be edited and handed back as mappings.
 */
#include "app/import/formats/generic_csv.h"

#include <array>
#include <utility>

#include "app/import/formats/csv.h"
#include "app/pages/listing.h"
#include "core/pages/text.h"
#include "core/util/json.h"

namespace sorvel {

using Kind = ColumnRole::Kind;

const core::RecordSchema& CsvColumnMapping::record_schema() {
  using T = CsvColumnMapping;
  static const core::RecordSchema s{
      "struct CsvColumnMapping", {core::field<&T::header>("header"), core::field<&T::role>("role")}, true};
  return s;
}

namespace {

// Read in both directions, by mapping_role and column_role_word, so a word written for a role
// reads back as the same role. Kind::Field is left out on purpose of the fallbacks: both functions
// treat whatever is not listed as a custom field.
constexpr std::array<std::pair<std::string_view, Kind>, 9> kRoleWords = {{
    {"title", Kind::Title},
    {"username", Kind::Username},
    {"password", Kind::Password},
    {"email", Kind::Email},
    {"url", Kind::Url},
    {"otp", Kind::Otp},
    {"notes", Kind::Notes},
    {"folder", Kind::Folder},
    {"skip", Kind::Skip},
}};

struct DetectRow {
  std::initializer_list<std::string_view> words;
  Kind kind;
};

// Words must be lower case, since they are compared with a lower-cased header, and a word listed
// in two rows would go to the earlier one.
const DetectRow kDetect[] = {
    {{"title", "name", "entry", "account"}, Kind::Title},
    {{"username", "user", "login"}, Kind::Username},
    {{"password", "pass", "pwd"}, Kind::Password},
    {{"email", "e-mail"}, Kind::Email},
    {{"url", "site", "website"}, Kind::Url},
    {{"totp", "otp", "2fa", "otpauth"}, Kind::Otp},
    {{"notes", "note", "extra", "comment", "comments", "description"}, Kind::Notes},
    {{"folder", "group", "grouping", "category", "type"}, Kind::Folder},
};

// The match is exact, so "password" is a role but "Password" makes a custom field keyed by the
// mapping's header.
ColumnRole mapping_role(const CsvColumnMapping& m) {
  for (const auto& [word, kind] : kRoleWords) {
    if (word == m.role) return ColumnRole{kind, {}};
  }
  return ColumnRole{Kind::Field, m.header};
}

// Kinds without a fixed key give an empty view. read_generic_csv handles those in cases of their
// own first; a new kind that falls to its default branch needs a key here.
std::string_view field_key(Kind k) {
  switch (k) {
    case Kind::Username: return "Username";
    case Kind::Password: return "Password";
    case Kind::Email: return "Email";
    case Kind::Url: return "URL";
    case Kind::Otp: return "OTP";
    default: return {};
  }
}

}  // namespace

std::string_view column_role_word(const ColumnRole& role) {
  for (const auto& [word, kind] : kRoleWords) {
    if (kind == role.kind) return word;
  }
  return "field";
}

ColumnRole detect_column_role(std::string_view header) {
  std::string_view trimmed = core::trim_unicode(header);
  std::string lower = unicode_lowercase(trimmed);
  for (const DetectRow& row : kDetect) {
    for (std::string_view w : row.words) {
      if (w == lower) return ColumnRole{row.kind, {}};
    }
  }
  return ColumnRole{Kind::Field, std::string(trimmed)};
}

std::expected<std::optional<std::vector<CsvColumnMapping>>, std::string> read_column_mappings(
    const nlohmann::json* value) {
  // Absent, null and, further down, an empty array all end as nullopt, so callers have a single
  // "no mappings" state.
  if (value == nullptr || value->is_null()) return std::nullopt;
  auto r = core::read_json_value<std::vector<CsvColumnMapping>>(*value);
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return std::nullopt;
  return std::optional(std::move(*r));
}

FormatResult<std::vector<ImportEntry>> read_generic_csv(
    std::string_view text, const std::optional<std::vector<CsvColumnMapping>>& mappings) {
  CsvReader reader(text);
  CsvRecord header;
  auto h = reader.next(header);
  if (!h) return std::unexpected(FormatError::parse(h.error()));
  std::vector<ColumnRole> roles;
  roles.reserve(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) {
    // The mapping is chosen by index alone and its header is not compared with the file's. Surplus
    // mappings are ignored.
    roles.push_back(mappings && i < mappings->size() ? mapping_role((*mappings)[i])
                                                     : detect_column_role(header[i]));
  }
  std::vector<ImportEntry> out;
  CsvRecord row;
  for (;;) {
    auto r = reader.next(row);
    // A malformed row fails the whole import; entries already collected are discarded with it.
    if (!r) return std::unexpected(FormatError::parse(r.error()));
    if (!*r) break;
    std::optional<std::string> title, notes, folder;
    std::vector<ImportField> fields;
    // A short row leaves its remaining columns unset, and cells beyond the header have no role to
    // go by.
    for (std::size_t i = 0; i < row.size() && i < roles.size(); ++i) {
      std::string& cell = row[i];
      // Skipping empty cells before the switch lets a later title, notes or folder column fill in
      // for an empty earlier one.
      if (cell.empty()) continue;
      const ColumnRole& role = roles[i];
      switch (role.kind) {
        case Kind::Title:
          if (!title) title = std::move(cell);
          break;
        case Kind::Notes:
          if (!notes) notes = std::move(cell);
          break;
        case Kind::Folder:
          if (!folder) folder = std::move(cell);
          break;
        case Kind::Skip: break;
        case Kind::Field: fields.push_back({role.field, std::move(cell)}); break;
        default: fields.push_back({std::string(field_key(role.kind)), std::move(cell)}); break;
      }
    }
    // A title or folder alone is not worth an entry; it takes at least one field or a note.
    if (fields.empty() && !notes) continue;
    out.push_back(ImportEntry{title.value_or("Untitled"), normalize_import_folder(folder.value_or("imported")),
                              std::move(fields), notes.value_or("")});
  }
  return out;
}

std::expected<std::string, std::string> detect_csv_columns(std::string_view path) {
  // Name and type are checked first, then size, and only then is the file read, so an oversized
  // one is refused before it fills memory.
  if (auto c = check_import_file(path, ImportFormat::GenericCsv); !c) return std::unexpected(c.error());
  auto fail = [](const FormatError& e) { return std::unexpected(e.message()); };
  if (auto s = check_import_file_size(path, "CSV"); !s) return fail(s.error());
  auto text = read_import_text(path);
  if (!text) return fail(text.error());
  CsvReader reader(*text);
  CsvRecord header;
  if (auto h = reader.next(header); !h) return fail(FormatError::parse(h.error()));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const std::string& cell : header) {
    nlohmann::ordered_json m;
    // The header is trimmed just as detect_column_role trims a custom key, so passing this mapping
    // back yields the same key: " Pin " gives "Pin" with the role "field".
    m["header"] = std::string(core::trim_unicode(cell));
    m["role"] = std::string(column_role_word(detect_column_role(cell)));
    out.push_back(std::move(m));
  }
  return core::dump_compact(out);
}

}  // namespace sorvel
