// The client-side steps of `sorvel memory import`: the source names, the folder listing of rule
// files, and the records made ready for the bulk request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/cli/memory_import_command.h"
#include "core/util/json.h"

namespace sorvel::cli {
namespace {
namespace fs = std::filesystem;
using memory_import::ImportedMemory;
using memory_import::ImportFormat;

// Accepted names cover aliases and mixed case. The refused ones show that the match is exact apart
// from case: a leading space, an underscore for the hyphen or a space inside is enough to fail.
TEST(MemoryImportCommand, SourceNames) {
  const std::pair<const char*, ImportFormat> accepted[] = {
      {"mem0", ImportFormat::Mem0},          {"MEM0", ImportFormat::Mem0},
      {"letta", ImportFormat::Letta},        {"MEMGPT", ImportFormat::Letta},
      {"zep", ImportFormat::Zep},            {"claude", ImportFormat::ClaudeMd},
      {"Claude.MD", ImportFormat::ClaudeMd}, {"claude-md", ImportFormat::ClaudeMd},
      {"cursor", ImportFormat::CursorRules}, {"CursorRules", ImportFormat::CursorRules},
      {"cursor-rules", ImportFormat::CursorRules}};
  for (const auto& [text, format] : accepted) {
    auto got = parse_import_source(text);
    // ASSERT stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, format) << text;
  }
  // The last literal is split because "e" is a hex digit: written in one piece, the escape would
  // run on into the letters.
  for (const char* text : {"", "mem1", " mem0", "claude_md", "cursor rules", "\xc5\xbf" "ep"}) {
    auto got = parse_import_source(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), "unknown source '" + std::string(text) + "'; one of mem0, letta, zep, claude-md, cursor-rules");
  }
}

// Builds a real folder with near misses beside the rule files: another extension, capitals, a bare
// ".mdc", a backup suffix and a file one level down.
TEST(MemoryImportCommand, RuleFilesOfAFolder) {
  // mkdtemp writes the final name over the six X characters in place, so it needs a mutable
  // string.
  std::string t = (fs::temp_directory_path() / "sorvel-mdc-XXXXXX").string();
  fs::path dir = ::mkdtemp(t.data());
  for (const char* name : {"b.mdc", "a.mdc", "notes.md", "A.MDC", ".mdc", "x.mdc.bak", "a.b.mdc"})
    std::ofstream(dir / name) << "x";
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "c.mdc") << "x";
  auto files = list_mdc_files(dir);
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> names;
  for (const auto& f : *files) names.push_back(f.filename().string());
  // "a.b.mdc" sorts before "a.mdc" because the names first differ at "b" against "m".
  EXPECT_EQ(names, (std::vector<std::string>{"a.b.mdc", "a.mdc", "b.mdc"}));
  // Entries carry the folder in their path, so they can be opened without joining it again.
  EXPECT_EQ((*files)[0].parent_path(), dir);
  auto sub = list_mdc_files(dir / "sub");
  EXPECT_TRUE(sub && sub->size() == 1);
  auto missing = list_mdc_files(dir / "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot read " + (dir / "gone").string() + ": No such file or directory");
  std::error_code ec;
  // The error code overload keeps a failed cleanup from throwing.
  fs::remove_all(dir, ec);
}

// Makes a record that differs from the others just in title and content, with no creation time;
// tests change single fields afterwards.
ImportedMemory record(std::string title, std::string content) {
  return ImportedMemory{.title = std::move(title),
                        .content = std::move(content),
                        .tags = {"imported", "mem0"},
                        .meta = {{"source", "mem0"}},
                        .kind = "semantic",
                        .created_time = std::nullopt};
}

TEST(MemoryImportCommand, InputsForTheBulkWrite) {
  std::vector<ImportedMemory> records{record("Setup", "one"), record("Setup", "two"), record("Other", "one"),
                                      record("Setup", "three"), record("Setup", "One")};
  // 1714557600 seconds is 2024-05-01 10:00:00 UTC, and 500,000,000 nanoseconds add the half second
  // that appears as ".500Z" below.
  records[1].created_time = core::UtcTime{1714557600, 500'000'000};
  records[1].meta.emplace_back("file", "a.md");
  // Repeats a key the helper already set, to show that the later value wins while "source" stays
  // first in the output.
  records[1].meta.emplace_back("source", "again");
  auto inputs = build_import_inputs(records);
  // Five records go in and the second "one" is dropped, which leaves four.
  ASSERT_EQ(inputs.size(), 4u);
  // Comparing the whole text fixes the order of the keys as well as the explicit nulls.
  EXPECT_EQ(core::dump_compact(inputs[0]),
            R"({"title":"Setup","content":"one","tags":["imported","mem0"],"ttl_hours":null,)"
            R"("custom_meta":{"source":"mem0"},"kind":"semantic","valid_from":null,"valid_until":null,)"
            R"("superseded_by":null,"verified_on":null})");
  EXPECT_EQ(inputs[1]["title"], "Setup (2)");
  EXPECT_EQ(core::dump_compact(inputs[1]["custom_meta"]),
            R"({"source":"again","file":"a.md","imported_created":"2024-05-01T10:00:00.500Z"})");
  EXPECT_EQ(inputs[1]["valid_from"], "2024-05-01T10:00:00.500Z");
  // The content "one" was seen first under Setup: the later copy titled Other is gone, and the
  // numbering counts only what is kept; contents differing in case are two memories.
  EXPECT_EQ(inputs[2]["title"], "Setup (3)");
  EXPECT_EQ(inputs[3]["title"], "Setup (4)");
  EXPECT_EQ(inputs[3]["content"], "One");

  ImportedMemory bare = record("T", "c");
  bare.meta.clear();
  // Without metadata and creation time, custom_meta is still an object and not null.
  EXPECT_EQ(core::dump_compact(build_import_inputs({bare})[0]["custom_meta"]), "{}");
  EXPECT_TRUE(build_import_inputs({}).empty());
}

}  // namespace
}  // namespace sorvel::cli
