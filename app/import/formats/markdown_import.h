#pragma once
// One Markdown file from outside the vault: what an import would make of it (title, folder,
// tags, a few facts and warnings), and its body without the file's own front matter.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/formats/import_entry.h"

namespace sorvel {

struct MarkdownSplit {
  bool has_frontmatter = false;
  std::string_view frontmatter;
  std::string_view body;
};
// The block opens with a "---" line and closes at the first line feed followed by "---".
MarkdownSplit split_markdown_frontmatter(std::string_view text);

struct MarkdownImportPreview {
  std::string title;
  std::string suggested_folder;
  std::vector<std::string> tags;
  bool has_frontmatter = false;
  bool has_secrets = false;
  bool has_media_refs = false;
  std::uint64_t word_count = 0;
  std::string content_preview;
  std::vector<std::string> warnings;
  bool duplicate_exists = false;
  std::string to_json() const;
};

inline constexpr std::uint64_t kMaxMarkdownPreviewBytes = 5ull * 1048576;

// Everything but the duplicate test (and its warning), which needs the vault.
FormatResult<MarkdownImportPreview> read_markdown_preview(std::string_view path);
// Sets `duplicate_exists` and adds its warning.
void mark_markdown_duplicate(MarkdownImportPreview& preview, bool duplicate);

}  // namespace sorvel
