#pragma once
// Turning one Markdown file of the inbox into a page: a small front matter read by hand
// (`title`, `folder`, `tags`), a title found when none is given, the secret blocks sealed
// under the master key, the page created and tagged, handed to the index and to the batched
// commit, the interface told, and the source removed. A file whose secret blocks cannot be
// sealed is moved to the inbox's `failed` folder instead. Every outcome is logged under
// "sorvel_lib::inbox"; nothing is returned.
//
// The source is opened without following links and must be a regular file once open. A
// source that became a page but could not be removed is remembered on this device
// (app/inbox/imported_sources.h) and never imported twice.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/secret.h"
#include "core/util/file.h"

namespace sorvel {

class GitState;
struct Page;

// What an inbox file asks for.
struct InboxDraft {
  std::optional<std::string> title;  // from the front matter, an empty one included
  std::string folder = "general";
  std::vector<std::string> tags;
  std::string body;  // everything after the front matter, or the whole text
};

// Splits and reads the front matter (no YAML: only the three keys, line by line).
InboxDraft parse_inbox_text(std::string_view text);
// The front matter's title, else the first "# " heading of the body, else the file's stem,
// else "Untitled".
std::string inbox_title(const InboxDraft& draft, const std::filesystem::path& source);

// The source's text, opened without following a link (ELOOP for one, so a file swapped for a
// link after it was checked is never read) and only when it is a regular file once open.
core::IoResult<std::string> read_inbox_source(const std::filesystem::path& source);

struct InboxImportEnv {
  std::filesystem::path root;
  MasterKey key;
  // Receives the new page with its content in plain text; empty: not indexed.
  std::function<void(const Page&)> index;
  GitState* git = nullptr;                     // none: not handed to the batched commit
  std::function<void(std::string_view)> emit;  // the interface's events; empty: none
};

void import_inbox_file(const std::filesystem::path& source, const InboxImportEnv& env);

}  // namespace sorvel
