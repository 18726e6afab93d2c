#pragma once
// A folder tree of Markdown files into pages of a vault folder, mirroring its sub-folders:
// each file one new page, titled from its front matter's `title:` line, its first-line
// heading or its name, its secret blocks sealed. Shared by the folder import and the ZIP
// import, which runs it over the extracted archive.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/page_files.h"
#include "app/pages/secret.h"

namespace sorvel {

struct FolderImportResult {
  std::uint64_t imported = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> errors;
  std::vector<Page> pages;  // as written, each with its plain body as content (not answered)
  std::string to_json() const;
};

// Appends the Markdown files below `folder` (links followed, dot-folders passed over, a folder
// already walked never walked again); a folder that cannot be read fails the walk.
PageResult<void> collect_markdown_files(const std::filesystem::path& folder,
                                        std::vector<std::filesystem::path>& out);

struct FolderFileText {
  std::string title;
  std::string body;
};
// The title and body of one file's text; `stem` is the fallback title.
FolderFileText folder_file_title_and_body(std::string_view text, std::string_view stem);

// What was written before a failure that ended the import stays with the error, for the
// caller to index.
struct FolderImportFailure {
  PageError error;
  std::vector<Page> written;
};

std::expected<FolderImportResult, FolderImportFailure> import_markdown_folder(const std::filesystem::path& root, MasterKey key,
                                                      const std::filesystem::path& source,
                                                      std::string_view target);

}  // namespace sorvel
