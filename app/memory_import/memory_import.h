#pragma once
// Turns one memory export of another AI tool into memory records the agent-memory store can
// take. A pure conversion: it opens no file and keeps no state. The caller names the format;
// it is never guessed from the content.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/time.h"

namespace sorvel::memory_import {

enum class ImportFormat { Mem0, Letta, Zep, ClaudeMd, CursorRules };

// "mem0", "letta", "zep", "claude-md", "cursor-rules".
std::string_view import_format_text(ImportFormat format);

struct ImportedMemory {
  std::string title;
  std::string content;  // trimmed
  std::vector<std::string> tags;  // "imported", the format's text, then the source's tags
  std::vector<std::pair<std::string, std::string>> meta;  // ("source", the format's text) first
  std::string kind;  // "semantic" or "procedural"
  std::optional<core::UtcTime> created_time;
  friend bool operator==(const ImportedMemory&, const ImportedMemory&) = default;
};

// The records in the order of the source, duplicates included; only the JSON formats fail,
// with one message and no records. `file_name` is the last component of the file's path (or
// empty); the Markdown formats take their default title from it and note it as `file`.
std::expected<std::vector<ImportedMemory>, std::string> import_memories(ImportFormat format,
                                                                        std::string_view text,
                                                                        std::string_view file_name);

}  // namespace sorvel::memory_import
