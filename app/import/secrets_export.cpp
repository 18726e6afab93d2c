#include "app/import/secrets_export.h"

#include <openssl/crypto.h>

#include <array>
#include <map>

#include "app/import/formats/csv.h"
#include "app/vault/vault_paths.h"
#include "core/pages/text.h"
#include "core/util/ascii.h"
#include "core/util/json.h"
#include "core/vault/atomic_write.h"

namespace sorvel {

namespace {

nlohmann::ordered_json entry_json(const SecretExportRow& r) {
  nlohmann::ordered_json o;
  o["page"] = r.page;
  o["folder"] = r.folder;
  o["label"] = r.label;
  std::map<std::string, std::string> fields;
  std::size_t other = 0;
  for (std::string_view line : core::split_lines(r.value)) {
    line = core::trim_unicode(line);
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      ++other;
      continue;
    }
    std::string key(core::trim_unicode(line.substr(0, colon)));
    bool field = (!key.empty() && key.find(' ') == std::string::npos) || is_known_field_name(core::ascii_lower(key));
    if (!field) {
      ++other;
      continue;
    }
    fields[key] = std::string(core::trim_unicode(line.substr(colon + 1)));
  }
  if (fields.empty() || other > fields.size()) {
    o["value"] = r.value;
  } else {
    nlohmann::ordered_json f = nlohmann::ordered_json::object();
    for (auto& [k, v] : fields) f[k] = v;
    o["fields"] = std::move(f);
  }
  return o;
}

}  // namespace

bool is_known_field_name(std::string_view k) {
  static constexpr std::array<std::string_view, 25> kNames = {
      "url",    "2fa",    "pin",     "host",    "port",    "totp",     "name",     "email",      "token",
      "notes",  "phone",  "secret",  "server",  "api key", "api_key",  "account",  "address",    "ssh key",
      "username", "password", "database", "recovery", "2fa backup", "access key", "secret key"};
  for (std::string_view n : kNames)
    if (n == k) return true;
  return false;
}

std::string guard_csv_field(std::string_view field) {
  if (!field.empty() && std::string_view("\t\r+-=@").find(field.front()) != std::string_view::npos) {
    // g++ 12 -Wrestrict: a false report (memcpy overlap, char_traits.h) for literal + string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    return "'" + std::string(field);
#pragma GCC diagnostic pop
  }
  return std::string(field);
}

std::string secrets_csv(const std::vector<SecretExportRow>& rows) {
  std::string out;
  append_csv_record(out, {"page", "folder", "label", "value"});
  for (const SecretExportRow& r : rows) {
    std::string p = guard_csv_field(r.page), f = guard_csv_field(r.folder), l = guard_csv_field(r.label),
                v = guard_csv_field(r.value);
    append_csv_record(out, {p, f, l, v});
    OPENSSL_cleanse(v.data(), v.size());
  }
  return out;
}

std::string secrets_json(const std::vector<SecretExportRow>& rows) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const SecretExportRow& r : rows) arr.push_back(entry_json(r));
  return core::dump_pretty(arr);
}

std::vector<SecretExportRow> secret_rows(std::string_view opened, const PageMeta& meta) {
  std::vector<SecretExportRow> out;
  visit_secret_blocks(opened, [&](const SecretBlockSpan& b) {
    if (!b.closed) return false;
    std::string value(core::trim_unicode(b.body));
    if (!value.empty()) out.push_back({meta.title, meta.folder, b.label, std::move(value)});
    return true;
  });
  return out;
}

PageResult<ExportSummary> export_secrets_file(const std::filesystem::path& root, MasterKey key,
                                              const std::string& file_path, std::string_view format) {
  if (auto inside = ensure_export_outside_vault(root, file_path); !inside) return std::unexpected(inside.error());
  ExportSummary summary;
  summary.file_path = file_path;
  std::vector<SecretExportRow> rows;
  for_each_export_page(root, key, {}, [&](const ExportPage& p) {
    auto page_rows = secret_rows(p.opened, p.meta);
    if (!page_rows.empty()) ++summary.pages_exported;
    std::ranges::move(page_rows, std::back_inserter(rows));
    return true;
  });
  summary.secrets_exported = rows.size();
  std::string bytes;
  if (format == "json") {
    bytes = secrets_json(rows);
  } else if (format == "csv") {
    bytes = secrets_csv(rows);
  } else {
    return std::unexpected(PageError::invalid_frontmatter("unknown export format: " + std::string(format)));
  }
  for (SecretExportRow& r : rows) OPENSSL_cleanse(r.value.data(), r.value.size());
  auto w = core::atomic_write(file_path, std::string_view(bytes));
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!w) return std::unexpected(PageError::io("I/O error: " + w.error().message));
  return summary;
}

}  // namespace sorvel
