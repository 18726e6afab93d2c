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

#include <cstdint>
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

// The largest inbox file read: a larger one stays in the inbox, unread.
inline constexpr std::uint64_t kMaxInboxFileBytes = 10u << 20;  // 10 MiB

// The source's text, opened without following a link (ELOOP for one, so a file swapped for a
// link after it was checked is never read) and only when it is a regular file once open with
// one name only (EMLINK for a hard link, which may be a file from anywhere), of at most
// kMaxInboxFileBytes (EFBIG, checked before anything is read), valid UTF-8 without a NUL
// (EILSEQ).
core::IoResult<std::string> read_inbox_source(const std::filesystem::path& source);

struct InboxImportEnv {
  std::filesystem::path root;
  MasterKey key;
  // Receives the new page with its content in plain text; empty: not indexed.
  std::function<void(const Page&)> index;
  GitState* git = nullptr;                     // none: not handed to the batched commit
  std::function<void(std::string_view)> emit;  // the interface's events; empty: none
};

// The page is stored the way create_page stores one: secret blocks sealed, or the whole body
// encrypted when the plaintext-secret guard finds a credential outside them. Never throws:
// whatever fails is logged and the source left where it is.
void import_inbox_file(const std::filesystem::path& source, const InboxImportEnv& env) noexcept;

}  // namespace sorvel
