#pragma once
// The two vault walks (a sorted list of summaries for page lists, every whole page for
// whole-vault work), the short preview of a body, and the JSON records in which pages travel
// to the user interface and to local API clients.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/page_files.h"

namespace sorvel {

struct PageSummary {
  PageMeta meta;
  std::string path;     // vault-relative, "/"-separated
  std::string snippet;  // "[Encrypted page]" for an encrypted page, else page_snippet
};

enum class PageWalkSkip {
  HiddenAndMedia,  // names beginning with "." and "_media", with their subtrees
  MediaOnly,       // only "_media" (the agent-memory walk)
};

// The pages below `start`, depth first (`start` itself is followed when it is a link; links
// below it are not followed into folders). A page is a regular file (a link to one counts)
// whose extension is "md" in lower case, that reads as UTF-8 and has readable front matter;
// `on_page` gets its path relative to `root`, "/"-separated, and its split text. Anything
// that cannot be read (a folder removed meanwhile, a name too long, no permission, a bad
// file) is skipped and the walk goes on.
void walk_pages(const std::filesystem::path& root, const std::filesystem::path& start,
                PageWalkSkip skip, const std::function<void(std::string, SplitPage)>& on_page);

// Pinned first, then newest `updated_at` first (stable). Never fails: unreadable entries and
// files without readable front matter are skipped; hidden names and "_media" are never visited.
std::vector<PageSummary> walk_vault_pages(const std::filesystem::path& root);
// Every page with its whole body as stored, in the order the directories list them.
std::vector<Page> load_all_pages(const std::filesystem::path& root);

// At most 200 bytes of body text; secret-block lines never reach it.
std::string page_snippet(std::string_view body);

// Compact JSON with the fixed key order; absent optional keys are left out.
void write_page_meta_json(std::string& out, const PageMeta& meta);
void write_page_json(std::string& out, const Page& page);
void write_page_summary_json(std::string& out, const PageSummary& summary);
std::string page_json(const Page& page);
std::string page_summaries_json(const std::vector<PageSummary>& list);

// The "custom_meta" member of a response object: a separating comma when a member precedes
// it, the key and an object of string values in the map's order.
void write_custom_meta_json(std::string& out, bool after_member, const core::CustomMeta& map);

// Appends `s` as a JSON string (standard escapes; invalid UTF-8 becomes U+FFFD).
void write_json_string(std::string& out, std::string_view s);

// The answer of a user-interface command whose result is a page: its JSON, or the error's
// display text.
std::expected<std::string, std::string> resolve_with_page(const PageResult<Page>& result);

}  // namespace sorvel
