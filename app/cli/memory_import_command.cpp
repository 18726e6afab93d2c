/*
 * Imports memories exported by another tool in stages that each finish before the next: the source
 * name picks a format, the path becomes a list of files, the files become records, and the records
 * become the JSON entries of one bulk request. Errors in any of these stages return before the
 * request, so a bad file leaves the namespace untouched. The order of files and records matters
 * throughout, because the first copy of a content is the one kept and repeated titles are numbered
 * as they come.
 */
#include "app/cli/memory_import_command.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "app/client/namespace.h"
#include "core/util/ascii.h"
#include "core/util/file.h"
#include "core/util/utf8.h"

namespace sorvel::cli {
namespace fs = std::filesystem;
using memory_import::ImportedMemory;
using memory_import::ImportFormat;
using Json = nlohmann::ordered_json;

namespace {

std::string memory_import_command_cannot_read(const fs::path& path, std::string_view why) {
  return "cannot read " + path.string() + ": " + std::string(why);
}

// The last component as text; "." and ".." name no file.
std::string file_name_of(const fs::path& path) {
  // A path ending in a slash has an empty filename, so it gives an empty name just as ".." does.
  std::string name = path.filename().string();
  if (name == "." || name == "..") return {};
  // File names may hold bytes that are not UTF-8; from here on the name is handled as text.
  return core::utf8_lossy(name);
}

// Reads the files in the given order and appends their records to one list. The first file that
// cannot be read or parsed ends the whole import, and the records gathered so far are dropped.
std::expected<std::vector<ImportedMemory>, std::string> read_records(ImportFormat format,
                                                                     const std::vector<fs::path>& files) {
  std::vector<ImportedMemory> records;
  for (const auto& file : files) {
    auto text = core::read_utf8_file(file);
    if (!text)
      return std::unexpected(memory_import_command_cannot_read(file, text.error().message));
    auto found = memory_import::import_memories(format, *text, file_name_of(file));
    if (!found) return std::unexpected(file.string() + ": " + found.error());
    // The strings are moved out of `found`, which is not used again.
    std::move(found->begin(), found->end(), std::back_inserter(records));
  }
  return records;
}

}  // namespace

std::expected<ImportFormat, std::string> parse_import_source(std::string_view from) {
  static const std::pair<std::string_view, ImportFormat> kSources[] = {
      {"mem0", ImportFormat::Mem0},           {"letta", ImportFormat::Letta},
      {"memgpt", ImportFormat::Letta},        {"zep", ImportFormat::Zep},
      {"claude", ImportFormat::ClaudeMd},     {"claude-md", ImportFormat::ClaudeMd},
      {"claude.md", ImportFormat::ClaudeMd},  {"cursor", ImportFormat::CursorRules},
      {"cursorrules", ImportFormat::CursorRules}, {"cursor-rules", ImportFormat::CursorRules}};
  // The lowered copy serves the comparison alone; the error message repeats the name as the user
  // typed it.
  const std::string lower = core::ascii_lower(from);
  // Names in the table must be in lower case, since an entry with a capital could never equal the
  // lowered input.
  for (const auto& [name, format] : kSources)
    if (lower == name) return format;
  return std::unexpected("unknown source '" + std::string(from) +
                         "'; one of mem0, letta, zep, claude-md, cursor-rules");
}

std::expected<std::vector<fs::path>, std::string> list_mdc_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(memory_import_command_cannot_read(folder, ec.message()));
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A name that is just ".mdc" has no extension for std::filesystem and is passed over, while
    // "a.b.mdc" has the extension ".mdc" and is taken.
    if (it->path().extension() == ".mdc") files.push_back(it->path());
  }
  // Directory iteration has no specified order; sorting makes the choice among duplicates and the
  // title numbers the same on each run.
  std::sort(files.begin(), files.end());
  return files;
}

Json build_import_inputs(const std::vector<ImportedMemory>& records) {
  // Both containers hold views into `records`, so the records must not change while the loop runs.
  std::unordered_set<std::string_view> contents;
  std::unordered_map<std::string_view, unsigned> titles;
  Json out = Json::array();
  for (const auto& r : records) {
    // This comes before the title is counted, so a dropped duplicate uses up no number. Contents
    // one, two, one under the title Setup give "Setup" and "Setup (2)".
    if (!contents.insert(r.content).second) continue;
    unsigned count = ++titles[r.title];
    Json meta = Json::object();
    // A key that occurs twice keeps its first position and takes the last value.
    for (const auto& [key, value] : r.meta) meta[key] = value;
    Json valid_from = nullptr;
    if (r.created_time) {
      valid_from = core::format_rfc3339(*r.created_time);
      // Set after the record's own metadata, so it replaces an entry of the same name. It copies
      // valid_from, which is moved into the input further down.
      meta["imported_created"] = valid_from;
    }
    Json input = Json::object();
    input["title"] = count == 1 ? r.title : r.title + " (" + std::to_string(count) + ")";
    input["content"] = r.content;
    input["tags"] = r.tags;
    input["ttl_hours"] = nullptr;
    input["custom_meta"] = std::move(meta);
    input["kind"] = r.kind;
    input["valid_from"] = std::move(valid_from);
    input["valid_until"] = nullptr;
    input["superseded_by"] = nullptr;
    input["verified_on"] = nullptr;
    out.push_back(std::move(input));
  }
  return out;
}

std::expected<void, std::string> run_memory_import(const ApiConnection& api, const MemoryImport& command) {
  auto format = parse_import_source(command.from);
  if (!format) return std::unexpected(format.error());
  const std::string ns = command.ns ? *command.ns : resolve_namespace().namespace_;
  std::vector<fs::path> files{command.path};
  std::error_code ec;
  // With the error code overload a missing path counts as no directory instead of throwing;
  // read_records then reports it.
  if (fs::is_directory(command.path, ec)) {
    if (*format != ImportFormat::CursorRules)
      return std::unexpected(std::string("a directory is only accepted for --from cursor-rules"));
    auto listed = list_mdc_files(command.path);
    if (!listed) return std::unexpected(listed.error());
    files = std::move(*listed);
  }
  auto records = read_records(*format, files);
  if (!records) return std::unexpected(records.error());
  Json memories = build_import_inputs(*records);
  // Reached for an empty folder or files without records; no request is sent and the command
  // succeeds.
  if (memories.empty()) {
    std::fputs("Nothing to import.\n", stdout);
    return {};
  }
  if (command.dry_run) {
    std::string out = "Would write " + std::to_string(memories.size()) + " memories to '" + ns + "':\n";
    for (const auto& m : memories) {
      // Reading these keys from a const element requires that they exist, which
      // build_import_inputs ensures. A line looks like "  Setup (2)  [imported, mem0]".
      out += "  " + m["title"].get<std::string>() + "  [";
      for (std::size_t i = 0; i < m["tags"].size(); ++i) out += (i ? ", " : "") + m["tags"][i].get<std::string>();
      out += "]\n";
    }
    std::fputs(out.c_str(), stdout);
    return {};
  }
  Json body = Json::object();
  // Copied rather than moved, because the size of `memories` may still be needed for the count
  // below.
  body["memories"] = memories;
  auto reply = api_post_json(api, "/api/memory/" + percent_encode_component(ns) + "/bulk", body);
  if (!reply) return std::unexpected(reply.error());
  // An array reply is counted by its elements; for any other reply the number of memories sent is
  // reported.
  std::size_t written = reply->is_array() ? reply->size() : memories.size();
  std::string out = "Imported " + std::to_string(written) + " memories into '" + ns + "'.\n";
  std::fputs(out.c_str(), stdout);
  return {};
}

}  // namespace sorvel::cli
