/*
 * Converts one export text into memory records, either by reading JSON or by cutting Markdown.
 * import_memories picks the reader from the format: the JSON formats share one reader, which finds
 * the list of records and turns its strings and objects into records, while each Markdown format
 * has its own. The helpers at the top split lines, derive titles and read times. Nothing is shared
 * between calls, and the records own their strings although the helpers pass views into the input.
 */
#include "app/memory_import/memory_import.h"

#include <charconv>
#include <initializer_list>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/pages/memory_pages.h"
#include "core/pages/text.h"
#include "core/util/json.h"
#include "core/util/utf8.h"

namespace sorvel::memory_import {
namespace {

using Json = nlohmann::ordered_json;
using core::trim_unicode;

bool blank(std::string_view s) { return trim_unicode(s).empty(); }

// Pieces between line feeds, a carriage return before the line feed dropped; a final line
// feed ends the last line rather than starting an empty one. Unlike the page text's lines, a
// lone carriage return is no line end here.
std::vector<std::string_view> lf_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\n\nb\r" gives "a", "" and "b\r":
  // the last carriage return stays because no line feed follows it.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// "dir.v1.md" gives "dir.v1"; ".rules" stays whole, since cutting at a leading dot would leave
// nothing. An empty name gives no stem, so each caller supplies its own fallback title.
std::optional<std::string_view> stem_of(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Years 0001 to 9999, the range the RFC 3339 form can write.
bool representable(std::int64_t secs) {
  static const std::int64_t first = core::days_from_civil(1, 1, 1) * 86400;
  static const std::int64_t last = core::days_from_civil(10000, 1, 1) * 86400 - 1;
  return secs >= first && secs <= last;
}

// Seconds since the epoch, or milliseconds once the value passes 100,000,000,000.
std::optional<core::UtcTime> time_of_integer(std::int64_t value) {
  // 1714557600999 becomes 1714557600, dropping the milliseconds, while 99999999999 is still
  // seconds and lands in year 5138. Negative values are not divided.
  if (value > 100'000'000'000) value /= 1000;
  if (!representable(value)) return std::nullopt;
  return core::UtcTime{value, 0};
}

std::optional<core::UtcTime> time_of_text(std::string_view text) {
  std::string rfc(text);
  // Accepts "2024-05-01 12:00:00+02:00" by putting the T where the RFC 3339 parser is given one.
  if (rfc.size() > 10 && rfc[10] == ' ') rfc[10] = 'T';
  if (auto t = core::parse_rfc3339(rfc); t && representable(t->secs)) return *t;
  // A signed decimal integer: one optional sign, digits only.
  std::string_view digits = text;
  // from_chars takes a minus sign but no plus, so the plus is removed by hand; without the second
  // check "+-5" would pass as -5.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Requiring the end to be reached rejects trailing text, and a leading space or an overflow
  // shows up in `ec`.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return time_of_integer(value);
}

// Earlier keys win and values that are not strings are passed over. The result points into
// `object`, or is null when no key holds a string.
const Json* first_string(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) return &*it;
  }
  return nullptr;
}

std::optional<core::UtcTime> created_time_of(const Json& object) {
  if (const Json* text = first_string(object, {"created_at", "createdAt", "timestamp", "created"})) {
    const auto& s = text->get_ref<const std::string&>();
    // Blank or unreadable text falls through to a numeric created_at: with created_at 1714557600
    // and createdAt "soon", the number is used.
    if (!blank(s))
      if (auto t = time_of_text(s)) return t;
  }
  auto it = object.find("created_at");
  if (it == object.end()) return std::nullopt;
  // The library reports unsigned numbers as integers too, so they are excluded here and checked
  // against the signed limit below. Floating-point values match neither branch and give no time.
  if (it->is_number_integer() && !it->is_number_unsigned()) return time_of_integer(it->get<std::int64_t>());
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return time_of_integer(static_cast<std::int64_t>(it->get<std::uint64_t>()));
  return std::nullopt;
}

std::string json_title(std::string_view content) {
  std::string_view line;
  for (std::string_view l : lf_lines(content))
    if (!blank(l)) {
      line = l;
      break;
    }
  // The first trim exposes the leading # marks, the second removes the gap behind them: "#  #x"
  // becomes "#x".
  line = trim_unicode(line);
  while (line.starts_with('#')) line.remove_prefix(1);
  line = trim_unicode(line);
  // Only the first non-blank line counts, so "###\nbody" is titled "memory" and not "body".
  if (line.empty()) return "memory";
  std::size_t at = 0;
  // Steps over whole characters so the cut never splits one: 63 two-byte letters are cut at byte
  // 120. A line of exactly 60 ends at its size and gets no ellipsis.
  for (int count = 0; count < 60 && at < line.size(); ++count) at += core::decode_utf8(line, at).size;
  if (at == line.size()) return std::string(line);
  return std::string(line.substr(0, at)) + "\u2026";
}

ImportedMemory json_record(ImportFormat format, std::string_view content) {
  std::string source(import_format_text(format));
  return ImportedMemory{.title = json_title(content),
                        .content = std::string(trim_unicode(content)),
                        .tags = {"imported", source},
                        .meta = {{"source", source}},
                        .kind = "semantic",
                        .created_time = std::nullopt};
}

std::optional<ImportedMemory> object_record(ImportFormat format, const Json& object) {
  const Json* content = first_string(object, {"memory", "text", "content", "fact", "data", "summary"});
  // The first string key decides alone: {"memory": "   ", "text": "hello"} gives no record. A bare
  // blank string in the list skips this check and does give one, with empty content.
  if (!content || blank(content->get_ref<const std::string&>())) return std::nullopt;
  ImportedMemory record = json_record(format, content->get_ref<const std::string&>());
  record.created_time = created_time_of(object);
  // Tags follow this key order, not the order in the object, and empty strings are kept.
  for (const char* key : {"user_id", "agent_id", "run_id", "session_id"})
    if (auto it = object.find(key); it != object.end() && it->is_string())
      record.tags.push_back(it->get<std::string>());
  if (auto it = object.find("categories"); it != object.end() && it->is_array())
    for (const auto& c : *it)
      if (c.is_string()) record.tags.push_back(c.get<std::string>());
  if (auto it = object.find("metadata"); it != object.end() && it->is_object())
    for (const auto& [key, value] : it->items())
      if (value.is_string()) record.tags.push_back(key + ":" + value.get<std::string>());
  return record;
}

std::expected<std::vector<ImportedMemory>, std::string> import_json(ImportFormat format,
                                                                    std::string_view text) {
  // An export is another tool's file: a repeated key or an out-of-range number is no reason to
  // lose all of it, so those are read leniently; the depth bound stays.
  core::JsonReadOptions options;
  options.allow_duplicate_keys = true;
  options.saturate_numbers = true;
  auto doc = core::parse_ordered_json(text, options);
  if (!doc) return std::unexpected("not JSON: " + doc.error().message);
  const Json* list = nullptr;
  if (doc->is_array()) {
    list = &*doc;
  } else if (doc->is_object()) {
    // The order of this list decides, not the order in the document. `list` points into `doc`, so
    // `doc` must stay alive and unchanged through the loop below.
    for (const char* key : {"results", "memories", "passages", "facts", "data", "items", "messages", "nodes"})
      if (auto it = doc->find(key); it != doc->end() && it->is_array()) {
        list = &*it;
        break;
      }
    if (!list) return std::unexpected(std::string("JSON object has no array of records under a known key"));
  } else {
    return std::unexpected(std::string("JSON is neither an array nor an object"));
  }
  std::vector<ImportedMemory> records;
  // Numbers, booleans, nulls and nested arrays are skipped without an error, so a list of nothing
  // else succeeds with no records.
  for (const auto& element : *list) {
    if (element.is_string()) {
      records.push_back(json_record(format, element.get_ref<const std::string&>()));
    } else if (element.is_object()) {
      if (auto record = object_record(format, element)) records.push_back(std::move(*record));
    }
  }
  return records;
}

std::vector<ImportedMemory> import_claude_md(std::string_view text, std::string_view file_name) {
  std::vector<ImportedMemory> records;
  auto add = [&](std::string title, std::string_view part) {
    std::string body;
    // Rebuilding the part line by line turns CRLF into LF in the stored content.
    for (std::string_view line : lf_lines(part)) {
      body += line;
      body += '\n';
    }
    std::string_view content = trim_unicode(body);
    // A heading with nothing under it, or a blank preamble, leaves no memory.
    if (content.empty()) return;
    records.push_back(
        ImportedMemory{.title = std::move(title),
                       .content = std::string(content),
                       .tags = {"imported", "claude-md"},
                       .meta = {{"source", "claude-md"}, {"file", std::string(file_name)}},
                       .kind = "procedural",
                       .created_time = std::nullopt});
  };
  // Cut where a memory page's sections are cut: a "## " line inside a fence or a secret block
  // starts no memory, so a block is never split between two.
  const MemorySections parts = split_memory_sections(text);
  add(std::string(stem_of(file_name).value_or("notes")) + " \u2014 overview", parts.preamble);
  for (const std::string& section : parts.sections) {
    const std::vector<core::TextLine> lines = core::split_lines_with_ends(section);
    // Skips the three bytes of "## "; the heading becomes the title and only the text after its
    // line is the content. A heading without text gives an empty title.
    add(std::string(trim_unicode(lines.front().text.substr(3))),
        std::string_view(section).substr(lines.front().after()));
  }
  return records;
}

std::string_view strip_all(std::string_view s, char c) {
  while (s.starts_with(c)) s.remove_prefix(1);
  while (s.ends_with(c)) s.remove_suffix(1);
  return s;
}

std::vector<ImportedMemory> import_cursor_rules(std::string_view text, std::string_view file_name) {
  ImportedMemory record{.title = std::string(stem_of(file_name).value_or("cursor-rules")),
                        .content = {},
                        .tags = {"imported", "cursor-rules"},
                        .meta = {{"source", "cursor-rules"}, {"file", std::string(file_name)}},
                        .kind = "procedural",
                        .created_time = std::nullopt};
  std::string_view body = text;
  if (text.size() >= 4 && text.starts_with("---\n")) {
    // The search starts behind the opening marker, so "---\n---\nz" has no closing one and stays
    // body as a whole. Text with CRLF line ends does not match the opening marker and is also all
    // body.
    std::size_t close = text.substr(4).find("\n---");
    if (close != std::string_view::npos) {
      std::string_view front = text.substr(4, close);
      // The first 4 is the opening marker, the second the length of "\n---". For "---\n\n---tail",
      // `close` is 0 and the body is "tail".
      body = text.substr(4 + close + 4);
      while (body.starts_with('\n')) body.remove_prefix(1);
      for (std::string_view line : lf_lines(front)) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = trim_unicode(line.substr(0, colon));
        // Double quotes go first, then single ones, so "'a'" loses both pairs while '"a"' keeps
        // its double quotes.
        std::string_view value = strip_all(strip_all(trim_unicode(line.substr(colon + 1)), '"'), '\'');
        if (value.empty()) continue;
        // Keys match by exact case. A repeated description replaces the title, but a repeated
        // globs adds another meta entry.
        if (key == "description")
          record.title = std::string(value);
        else if (key == "globs" || key == "alwaysApply")
          record.meta.emplace_back(std::string(key), std::string(value));
      }
    }
  }
  record.content = std::string(trim_unicode(body));
  // Front matter alone makes no record.
  if (record.content.empty()) return {};
  return {std::move(record)};
}

}  // namespace

std::string_view import_format_text(ImportFormat format) {
  switch (format) {
    case ImportFormat::Mem0:
      return "mem0";
    case ImportFormat::Letta:
      return "letta";
    case ImportFormat::Zep:
      return "zep";
    case ImportFormat::ClaudeMd:
      return "claude-md";
    case ImportFormat::CursorRules:
      return "cursor-rules";
  }
  return "mem0";
}

std::expected<std::vector<ImportedMemory>, std::string> import_memories(ImportFormat format,
                                                                        std::string_view text,
                                                                        std::string_view file_name) {
  switch (format) {
    case ImportFormat::ClaudeMd:
      return import_claude_md(text, file_name);
    case ImportFormat::CursorRules:
      return import_cursor_rules(text, file_name);
    // Mem0, Letta and Zep are read alike; the format only sets the source tag and meta value.
    default:
      return import_json(format, text);
  }
}

}  // namespace sorvel::memory_import
