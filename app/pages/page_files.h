#pragma once
// The file layer of the page store: reading a page file, the text write used for every page
// file, and the names of new pages. Pages are written through write_page (page_write.h), which
// seals, writes with these, and hands the change on.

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
#include "core/util/file_stamp.h"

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

PageResult<Page> read_page_file(const std::filesystem::path& root, std::string_view path);
// The same from the page's file already open (as open_page_without_links gives it), read from
// where the descriptor stands; `path` is the page's path.
PageResult<Page> read_open_page_file(int fd, std::string_view path);

// A page file read for a rewrite: where it lies, what it holds, and its stamp when read.
struct LoadedPageFile {
  std::filesystem::path full;
  SplitPage page;
  core::FileStamp stamp;
};
// "page not found" when the file is not there.
PageResult<LoadedPageFile> load_page_file(const std::filesystem::path& root, std::string_view path);
// The same of a file the caller resolved itself; `path` names it in errors.
PageResult<LoadedPageFile> load_page_file_at(const std::filesystem::path& file,
                                             std::string_view path);

// Writes through a hidden temporary sibling of its own (".sorvel-<random>.tmp", created
// exclusively), data-synced before it is renamed over the target. The parent directory must
// exist. On failure the target is untouched and the sibling gone.
PageResult<void> write_text_atomic(const std::filesystem::path& full, std::string_view text);
// The same, with `still_current` asked right before the rename: when it answers false nothing
// is written and the answer is false.
PageResult<bool> write_text_atomic_if(const std::filesystem::path& full, std::string_view text,
                                      const std::function<bool()>& still_current);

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
