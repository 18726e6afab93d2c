/*
 * Turns vault-relative texts into paths or open files and refuses those that break the path rules.
 * The path functions are layered: resolve_page_path judges the names and calls safe_join_pages,
 * which calls safe_join for the ".." and link tests and then adds the protected folders.
 * open_page_without_links does not use these layers; it walks down by descriptors and answers with
 * an invalid one instead of an error. validate_folder_path looks at the text alone and never at
 * the file system.
 */
#include "app/pages/safe_path.h"

#include <fcntl.h>

#include <vector>

#include <fmt/core.h>

#include "core/pages/text.h"
#include "core/sync/device_local.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace fs = std::filesystem;
using core::PageError;
using core::PageResult;

namespace {

// The loop runs one step past the end to add the last piece, so the result is never empty: ""
// gives one empty piece and "a//b" gives "a", "" and "b". The pieces are views and live only as
// long as the text.
std::vector<std::string_view> split_any_slash(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/' || s[i] == '\\') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool safe_path_is_control(char c) {
  // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass as below 0x20
  // without the cast.
  auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

bool has_control(std::string_view s) {
  for (char c : s)
    if (safe_path_is_control(c)) return true;
  return false;
}

// The segment for a message, its control characters written as "\u00XX".
std::string shown(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += safe_path_is_control(c) ? fmt::format("\\u{:04X}", static_cast<unsigned char>(c))
                                   : std::string(1, c);
  }
  return out;
}

// The one wording for a control character, shared by safe_join and validate_folder_path.
PageError control_in(std::string_view segment) {
  return PageError::invalid_folder_name("invalid segment in path: " + shown(segment));
}

// A name that leads exactly one level down when appended to a folder.
bool ordinary(const fs::path& name) {
  return !name.empty() && name != "." && name != "..";
}

// Compares whole components, not characters, so "/v-outside" is not within "/v". Both paths must
// be canonical, since links and ".." are not resolved here.
bool within(const fs::path& test, const fs::path& root) {
  auto t = test.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (t == test.end() || *t != *r) return false;
  }
  return true;
}

}  // namespace

PageResult<fs::path> safe_join(const fs::path& root, std::string_view path) {
  // Backslashes split too, although POSIX takes them as part of a name, so "..\x.md" is refused
  // like "../x.md".
  for (auto piece : split_any_slash(path)) {
    if (piece == "..") return std::unexpected(PageError::not_found(std::string(path)));
    if (has_control(piece)) return std::unexpected(control_in(piece));
  }
  if (path.empty()) return root;
  // An absolute right side replaces the root in this join; "/etc/passwd" stays as it is and is
  // left to the within test at the end.
  fs::path full = root / fs::path(std::string(path));
  std::error_code ec;
  // The root may itself lie behind a link, so it is resolved as well; otherwise a resolved path
  // would not begin with it.
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(PageError::io(ec));

  // Trailing separators name the same entry; drop them for the tests below.
  std::string text = full.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  fs::path probe(text);

  fs::path test;
  // symlink_status looks at the link and not at its target, so a dangling link counts as present
  // and takes the first branch.
  auto st = fs::symlink_status(probe, ec);
  if (!ec && st.type() != fs::file_type::not_found) {
    // A link whose target is missing cannot be canonicalised and is refused here, so no
    // write can follow it out of the vault.
    test = fs::canonical(probe, ec);
    if (ec) return std::unexpected(PageError::io(ec));
  } else {
    // Nothing is there yet, so the deepest existing ancestor is resolved and the missing names are
    // put back on it. For "new/sub/x.md" in an empty vault the leaf is "x.md", missing becomes
    // "sub", "new", and the ancestor is the root.
    fs::path leaf = probe.filename();
    if (!ordinary(leaf)) return std::unexpected(PageError::not_found(std::string(path)));
    std::vector<fs::path> missing;
    fs::path anc = probe.parent_path();
    while (true) {
      if (anc.empty()) return std::unexpected(PageError::not_found(std::string(path)));
      auto ast = fs::symlink_status(anc, ec);
      if (!ec && ast.type() != fs::file_type::not_found) break;
      fs::path name = anc.filename();
      // A "." or ".." below a missing folder is not resolved but refused: "new/./x.md" fails while
      // "new" does not exist.
      if (!ordinary(name)) return std::unexpected(PageError::not_found(std::string(path)));
      missing.push_back(name);
      fs::path up = anc.parent_path();
      // The parent of "/" is "/" itself, so without this test the walk could go on for ever.
      if (up == anc) return std::unexpected(PageError::not_found(std::string(path)));
      anc = up;
    }
    test = fs::canonical(anc, ec);
    if (ec) return std::unexpected(PageError::io(ec));
    // The names were collected from the deepest up, so they go back in reverse order.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) test /= *it;
    test /= leaf;
  }
  // Only the resolved path can be judged: "notes/out/x.md" looks inside until the link "out" is
  // followed.
  if (!within(test, canon_root)) return std::unexpected(PageError::not_found(std::string(path)));
  return full;
}

PageResult<fs::path> safe_join_pages(const fs::path& root, std::string_view path) {
  auto full = safe_join(root, path);
  // Asked only after safe_join has succeeded; its refusals go back with their own error.
  if (full && core::resolves_into_protected_folder(root, *full))
    return std::unexpected(PageError::not_found(std::string(path)));
  return full;
}

PageResult<fs::path> resolve_page_path(const fs::path& root, std::string_view path) {
  auto pieces = split_any_slash(path);
  // The test on the first character also covers "." and "..", so "notes/./a.md" is no page path
  // although safe_join takes it.
  for (auto piece : pieces)
    if (!piece.empty() && piece.front() == '.')
      return std::unexpected(PageError::not_found(std::string(path)));
  std::string_view last = pieces.back();
  std::size_t dot = last.rfind('.');
  // The length test comes first and keeps both indexes in range: in "a.MD" the dot is at 1 and 4 -
  // 1 = 3. The bit 0x20 turns an ASCII capital into its small letter.
  bool md = dot != std::string_view::npos && dot > 0 && last.size() - dot == 3 &&
            (last[dot + 1] | 0x20) == 'm' && (last[dot + 2] | 0x20) == 'd';
  if (!md) return std::unexpected(PageError::not_found(std::string(path)));
  return safe_join_pages(root, path);
}

core::UniqueFd open_page_without_links(const fs::path& root, std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos || has_control(path))
    return {};
  const std::size_t slash = path.rfind('/');
  const std::string_view last = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || last.size() - dot != 3 ||
      (last[dot + 1] | 0x20) != 'm' || (last[dot + 2] | 0x20) != 'd')
    return {};
  core::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));  // as canonical(root)
  std::string name;
  // Each name is opened relative to the folder before it: "notes/sub/a.md" opens "notes", then
  // "sub" in it, then the file. A folder that fails to open ends the loop through dir.valid().
  for (std::size_t at = 0; dir.valid();) {
    const std::size_t end = path.find('/', at);
    name.assign(path.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    // Empty and hidden names ("." and ".." among them) are the full check's to judge.
    if (name.empty() || name.front() == '.') return {};
    // O_NOFOLLOW refuses a link as the last name, and O_NONBLOCK keeps the open from waiting for a
    // writer when the name is a FIFO.
    if (end == std::string_view::npos)
      return core::UniqueFd(::openat(dir.get(), name.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // The new folder is opened through the old descriptor before the assignment replaces it.
    dir = core::UniqueFd(
        ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    at = end + 1;
  }
  return {};
}

PageResult<void> validate_folder_path(std::string_view folder) {
  std::string_view t = core::trim_unicode(folder);
  if (t.empty()) return std::unexpected(PageError::invalid_folder_name("path cannot be empty"));
  // front() and back() need the test for empty text above.
  if (t.find('\\') != std::string_view::npos || t.front() == '/' || t.back() == '/' ||
      t.find("//") != std::string_view::npos)
    return std::unexpected(
        PageError::invalid_folder_name("invalid folder path: " + std::string(t)));
  std::size_t start = 0;
  while (start <= t.size()) {
    std::size_t slash = t.find('/', start);
    // Segments are trimmed for judging only, so " .x " is refused as ".x".
    std::string_view seg =
        core::trim_unicode(t.substr(start, slash == std::string_view::npos ? t.size() - start
                                                                           : slash - start));
    if (seg.empty() || seg == ".." || seg.front() == '.' || seg == "_media")
      return std::unexpected(
          PageError::invalid_folder_name("invalid segment in path: " + std::string(seg)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Looked for in the text as passed: callers go on with it untrimmed, so a line feed at an end
  // would become part of a folder name.
  for (auto seg : split_any_slash(folder))
    if (has_control(seg)) return std::unexpected(control_in(seg));
  return {};
}

std::string path_to_slash_string(const fs::path& rel) {
  std::string out;
  for (const auto& c : rel) {
    // Iterating over an absolute path gives "/" as a component, and a trailing separator gives an
    // empty one; neither is a name.
    if (!ordinary(c) || c == "/" || c == rel.root_name()) continue;
    if (!out.empty()) out += '/';
    out += core::utf8_lossy(c.native());
  }
  return out;
}

}  // namespace sorvel
