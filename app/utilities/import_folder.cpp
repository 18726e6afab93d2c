/*
 * Imports a tree of Markdown files as new pages below a vault folder. The walk gathers the whole
 * file list first, the list is sorted, and each file is then read, split into title and body, and
 * written to the folder that mirrors its place in the source. Trouble with a single file is noted
 * in the result and the loop goes on, while a failure of the walk or of creating a folder ends the
 * import and hands back the pages written so far.
 */
#include "app/utilities/import_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/core.h>

#include "app/pages/page_write.h"
#include "app/pages/safe_path.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/utf8.h"

namespace sorvel {

namespace fs = std::filesystem;

// Leaves out `pages`, whose contents are plain bodies; callers take those from the struct.
std::string FolderImportResult::to_json() const {
  nlohmann::ordered_json o;
  o["imported"] = imported;
  o["skipped"] = skipped;
  o["errors"] = errors;
  return core::dump_compact(o);
}

namespace {

// The last dot decides and case counts: "a.markdown" passes, while "a.MD" and "a.md.txt" do not. A
// name whose only dot comes first, such as ".md", has no stem and is refused.
bool markdown_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  return ext == "md" || ext == "markdown";
}

using Visited = std::set<std::pair<dev_t, ino_t>>;

// Depth-first walk that shares `visited` across all levels. A folder is known by device and inode
// together, since inode numbers are unique only within one file system, so a folder reached again
// through a link is recognised under its other path. If stat fails, the iterator below gets to
// report the error.
PageResult<void> import_folder_collect(const fs::path& folder, std::vector<fs::path>& out,
                                       Visited& visited) {
  struct stat self {};
  // A link loop would otherwise be walked until the stack runs out.
  if (::stat(folder.c_str(), &self) == 0 && !visited.insert({self.st_dev, self.st_ino}).second) return {};
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return std::unexpected(PageError::io(ec));
  for (; it != end; it.increment(ec)) {
    const fs::path p = it->path();
    const std::string name = p.filename().string();
    std::error_code sec;
    // Follows links, so a linked folder is walked. A status error counts as "not a folder": a
    // dangling link named x.md is still listed, and the import later records it as a read error.
    // The separate `sec` keeps such an error from ending the walk.
    const bool dir = fs::is_directory(fs::status(p, sec));
    if (dir && !sec) {
      if (name.starts_with('.')) continue;
      if (auto r = import_folder_collect(p, out, visited); !r) return r;
    } else if (markdown_name(name)) {
      out.push_back(p);
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished;
  // only this check tells a broken listing from a complete one.
  if (ec) return std::unexpected(PageError::io(ec));
  return {};
}

std::string_view trim_ws(std::string_view s) { return core::trim_unicode(s); }

std::string_view strip_leading_line_feeds(std::string_view s) {
  while (s.starts_with('\n')) s.remove_prefix(1);
  return s;
}

// Leading and trailing runs of `q` removed.
std::string_view strip_char(std::string_view s, char q) {
  while (!s.empty() && s.front() == q) s.remove_prefix(1);
  while (!s.empty() && s.back() == q) s.remove_suffix(1);
  return s;
}

}  // namespace

// Each call starts with an empty visited set. Files arrive in directory order, which is
// unspecified, so a caller that needs a stable order must sort.
PageResult<void> collect_markdown_files(const fs::path& folder, std::vector<fs::path>& out) {
  Visited visited;
  return import_folder_collect(folder, out, visited);
}

// Front matter, once opened and closed, settles the title alone: without a usable `title:` line
// the stem is taken, even if the body starts with a heading. An opening line that is never closed
// counts as ordinary text and stays in the body.
FolderFileText folder_file_title_and_body(std::string_view text, std::string_view stem) {
  FolderFileText out;
  const bool opens = text.size() > 3 && (text.starts_with("---\n") || text.starts_with("---\r\n"));
  // Searching from 3 lets the line feed of the opening line also begin the closing one, so
  // "---\n---" is empty front matter with close at 3. That case is why the length below is
  // guarded: close - 4 would wrap around.
  std::size_t close = opens ? text.find("\n---", 3) : std::string_view::npos;
  if (close != std::string_view::npos) {
    // For "---\ntitle: X\n---\nbody", close is 12, the front matter is the 8 characters "title:
    // X", and the body is what follows offset 16. With CRLF the slice starts at a line feed, which
    // merely yields an empty first line.
    std::string_view fm = close >= 4 ? text.substr(4, close - 4) : std::string_view();
    out.body = std::string(strip_leading_line_feeds(text.substr(close + 4)));
    while (!fm.empty()) {
      std::size_t nl = fm.find('\n');
      std::string_view line = fm.substr(0, nl);
      fm = nl == std::string_view::npos ? std::string_view() : fm.substr(nl + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      std::string_view t = trim_ws(line);
      if (!t.starts_with("title:")) continue;
      std::string_view v = strip_char(strip_char(trim_ws(t.substr(6)), '"'), '\'');
      // An empty title does not end the search; a later `title:` line may still supply one.
      if (!v.empty()) {
        out.title = std::string(v);
        return out;
      }
    }
    out.title = std::string(stem);
    return out;
  }
  std::size_t nl = text.find('\n');
  std::string_view first = text.substr(0, nl);
  if (first.ends_with('\r')) first.remove_suffix(1);
  if (first.starts_with("# ")) {
    out.title = std::string(trim_ws(first.substr(2)));
    // What follows the line's own characters: a carriage return before its line feed stays.
    out.body = std::string(strip_leading_line_feeds(text.substr(first.size())));
    return out;
  }
  out.title = std::string(stem);
  out.body = std::string(text);
  return out;
}

std::expected<FolderImportResult, FolderImportFailure> import_markdown_folder(const fs::path& root, MasterKey key,
                                                                             const fs::path& source,
                                                                             std::string_view target) {
  FolderImportResult result;
  // Moves the pages out of `result`, so it may only be used in a return.
  auto fail = [&result](PageError e) {
    return std::unexpected(FolderImportFailure{std::move(e), std::move(result.pages)});
  };
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    return fail(PageError::not_found(fmt::format("Source folder not found: {}", source.string())));
  }
  if (auto v = validate_folder_path(target); !v) return fail(v.error());
  auto target_dir = safe_join_pages(root, target);
  if (!target_dir) return fail(target_dir.error());
  fs::create_directories(*target_dir, ec);
  if (ec) return fail(PageError::io(ec));
  std::vector<fs::path> files;
  // The list is complete before the first page is written, so pages this import creates inside the
  // source tree are not picked up by it.
  if (auto c = collect_markdown_files(source, files); !c) return fail(c.error());
  // Component by component, each bytewise: a folder's files come right after its own name.
  std::ranges::sort(files, [](const fs::path& a, const fs::path& b) {
    // Comparing whole strings would put "a-b/x.md" before "a/x.md", because '-' sorts below '/';
    // by component, "a" comes before "a-b".
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
  });
  for (const fs::path& file : files) {
    if (!file.has_stem()) {
      ++result.skipped;
      continue;
    }
    const std::string stem = core::utf8_lossy(file.stem().string());
    auto text = core::read_utf8_file(file);
    if (!text) {
      result.errors.push_back(fmt::format("{}: {}", stem, text.error().message));
      continue;
    }
    FolderFileText page = folder_file_title_and_body(*text, stem);
    std::string rel = path_to_slash_string(file.parent_path().lexically_relative(source));
    // With target "notes" and source "/in", "/in/a/b.md" goes to "notes/a", while "/in/b.md" has
    // the relative path "." and goes to "notes" itself.
    std::string folder = rel.empty() || rel == "." ? std::string(target) : fmt::format("{}/{}", target, rel);
    auto dir = safe_join_pages(root, folder);
    if (!dir) {
      result.errors.push_back(fmt::format("{}: {}", page.title, dir.error().message()));
      continue;
    }
    // Unlike a refused path above, a folder that cannot be created ends the whole import.
    if (!fs::is_directory(*dir, ec)) {
      fs::create_directories(*dir, ec);
      if (ec) return fail(PageError::io(ec));
    }
    PageWriteContext ctx;
    ctx.root = root;
    ctx.key = key;
    // The title is copied because the error messages below still need it; the body is moved out
    // and must not be read afterwards.
    auto created = write_page(ctx, NewPage{page.title, folder}, {}, [&](PageDraft& draft) {
      draft.set_plain_body(std::move(page.body));
      return true;
    });
    if (!created) {
      const PageWriteError& e = created.error();
      if (e.kind == PageWriteError::Kind::Page && e.page.kind == PageError::Kind::Crypto)
        result.errors.push_back(
            fmt::format("{}: failed to encrypt secrets: {}", page.title, e.message()));
      else
        result.errors.push_back(fmt::format("{}: {}", page.title, e.message()));
      continue;
    }
    result.pages.push_back(std::move(created->opened));
    ++result.imported;
  }
  return result;
}

}  // namespace sorvel
