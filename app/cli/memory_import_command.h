#pragma once
// `sorvel memory import`: another tool's memory export (one file, or a folder of rule files)
// read into records, duplicates dropped and repeated titles numbered on this side, then written
// with one bulk request to the namespace (or only listed with `--dry-run`).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/cli/command_tree.h"
#include "app/client/api_client.h"
#include "app/memory_import/memory_import.h"

namespace sorvel::cli {

// The `--from` value, ASCII case ignored, with its aliases (memgpt, claude, claude.md, cursor,
// cursorrules); otherwise the message naming the five formats.
std::expected<memory_import::ImportFormat, std::string> parse_import_source(std::string_view from);

// The entries of `folder` (not below it) whose extension is exactly "mdc", in path order.
std::expected<std::vector<std::filesystem::path>, std::string> list_mdc_files(
    const std::filesystem::path& folder);

// The bulk request's memories: a content seen before is dropped, the second and later records
// of a title become "{title} ({n})", the metadata and the creation time go into custom_meta.
nlohmann::ordered_json build_import_inputs(const std::vector<memory_import::ImportedMemory>& records);

std::expected<void, std::string> run_memory_import(const ApiConnection& api, const MemoryImport& command);

}  // namespace sorvel::cli
