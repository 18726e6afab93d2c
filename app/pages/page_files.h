#pragma once
// The file layer of the page store: creating a page file with a fresh id and a dated unique
// name, rewriting its tags or body, reading it, and the text write used for every page file.
// Nothing here seals or opens secret blocks, indexes or commits: callers do that.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pages/frontmatter.h"
#include "core/pages/frontmatter_writer.h"
#include "core/pages/page_error.h"
#include "core/pages/page_meta.h"
#include "core/util/clock.h"

namespace sorvel {

using core::CustomMeta;
using core::PageError;
using core::PageMeta;
using core::PageResult;
using core::serialize_frontmatter;
using core::split_frontmatter;
using core::SplitPage;

struct Page {
  PageMeta meta;
  std::string content;  // the body as stored: secret blocks sealed
  std::string path;     // vault-relative, "/"-separated
};

// Makes `folder`/<stamp>-<slug>.md (a free "-2", "-3"... name when taken) with a new id.
PageResult<Page> create_page_file(const std::filesystem::path& root, std::string_view title,
                                  std::string_view folder, std::string_view content,
                                  bool encrypted,
                                  const core::Clock& clock = core::SystemClock::instance());
// The same, for a body that the plaintext-secret guard had encrypted (`auto_encrypted`).
PageResult<Page> create_page_file(const std::filesystem::path& root, std::string_view title,
                                  std::string_view folder, std::string_view content, bool encrypted,
                                  bool auto_encrypted, const core::Clock& clock);

// Replaces the tags of an existing page and stamps `updated_at`; the body stays as stored.
PageResult<Page> update_page_file(const std::filesystem::path& root, std::string_view path,
                                  const std::vector<std::string>& tags,
                                  const core::Clock& clock = core::SystemClock::instance());

// Replaces the body of an existing page, keeping its front matter but `updated_at`.
PageResult<Page> save_page(const std::filesystem::path& root, std::string_view path,
                           std::string_view content,
                           const core::Clock& clock = core::SystemClock::instance());

PageResult<Page> read_page_file(const std::filesystem::path& root, std::string_view path);
// The same from the page's file already open (as open_page_without_links gives it), read from
// where the descriptor stands; `path` is the page's path.
PageResult<Page> read_open_page_file(int fd, std::string_view path);

// Reads the page at `path`, lets `edit` change its front matter and body as stored, sets
// `updated_at` to now and writes it back; answers the page as stored.
PageResult<Page> edit_page_file(const std::filesystem::path& root, std::string_view path,
                                const std::function<void(PageMeta&, std::string& body)>& edit,
                                const core::Clock& clock = core::SystemClock::instance());
// The front-matter edits the page commands and the local API share.
PageResult<Page> set_page_pinned(const std::filesystem::path& root, std::string_view path,
                                 const core::Clock& clock = core::SystemClock::instance());
PageResult<Page> set_page_archived(const std::filesystem::path& root, std::string_view path,
                                   const core::Clock& clock = core::SystemClock::instance());
PageResult<Page> set_page_title(const std::filesystem::path& root, std::string_view path,
                                std::string_view title,
                                const core::Clock& clock = core::SystemClock::instance());

// Writes through a hidden temporary sibling of its own (".sorvel-<random>.tmp", created
// exclusively), data-synced before it is renamed over the target. The parent directory must
// exist. On failure the target is untouched and the sibling gone.
PageResult<void> write_text_atomic(const std::filesystem::path& full, std::string_view text);

// "<%Y-%m-%d-%H%M%S>-<slug>.md" for a title made at `t`.
std::string page_file_name(std::string_view title, core::UtcTime t);
// a-z and 0-9 of the text (transliterated to ASCII), other runs as one "-" between them.
std::string ascii_slug(std::string_view text);
// ascii_slug of the title, at most 60 bytes.
std::string title_slug(std::string_view title);

// A random version 4 UUID, lower-case and hyphenated.
std::string new_page_id();

// First free name in `dir`: `name`, then "<stem>-2.md", "<stem>-3.md", ... up to
// kMaxPageNameNumber; past it an Io error.
inline constexpr std::uint32_t kMaxPageNameNumber = 10000;
PageResult<std::string> free_page_name(const std::filesystem::path& dir, const std::string& name);

}  // namespace sorvel
