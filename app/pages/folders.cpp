/*
 * Creates, renames, removes and lists the vault's folders on disk. Rename and removal take the
 * working-tree lock and ask the judge before they change the tree, then gather the pages below the
 * folder and send them one by one through write_page or the trash. Those page writes run under a
 * copy of the caller's context that says the lock is already held. Nothing is rolled back: an
 * error partway leaves the steps before it in place.
 */
#include "app/pages/folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <system_error>

#include "app/pages/listing.h"
#include "app/pages/safe_path.h"
#include "app/pages/trash.h"
#include "core/pages/text.h"
#include "core/sync/working_tree_lock.h"
#include "core/util/file.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMovePrefix = "move_pages:";

std::string trimmed(std::string_view s) { return std::string(core::trim_unicode(s)); }

bool is_default(std::string_view name) { return name == "general"; }

// The trimmed name, checked, and its directory.
PageResult<std::pair<std::string, fs::path>> existing_folder(const fs::path& root,
                                                             std::string_view name) {
  // The trimmed name is what gets checked, joined to the root and returned, so callers must go on
  // with it and not with their raw input.
  std::string n = trimmed(name);
  if (auto v = validate_folder_path(n); !v) return std::unexpected(v.error());
  auto dir = safe_join_pages(root, n);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  // Links are followed, so a link to a directory counts as a folder. A path that cannot be read
  // also ends as FolderNotFound, because the error code is not looked at.
  if (!fs::is_directory(*dir, ec))
    return std::unexpected(PageError{PageError::Kind::FolderNotFound, n});
  return std::pair{std::move(n), std::move(*dir)};
}

PageError judge_refused() { return PageError::invalid_content("the folder change was refused"); }

// lstat looks at the entry itself, so a dangling link still counts as taken; a check that follows
// links would call that place free.
bool exists_at(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Every page file below `dir`, links not followed, hidden ones and attachments' folders
// included (whatever the folder holds goes before it does): vault-relative paths.
std::vector<std::string> pages_below(const fs::path& root, const fs::path& dir) {
  // The full list is built before the caller acts on it, so moving or trashing pages cannot
  // disturb a walk in progress.
  std::vector<std::string> out;
  walk_page_files(root, dir, PageWalkSkip::Nothing, [&](const fs::path& p, std::string rel) {
    std::error_code ec;
    if (!fs::is_symlink(p, ec) && !ec) out.push_back(std::move(rel));
  });
  return out;
}

}  // namespace

// Makes missing parents too: "a/b" creates "a" when needed. A file, folder or link already at the
// path gives FolderExists.
PageResult<std::string> create_folder_dir(const fs::path& root, std::string_view name) {
  std::string n = trimmed(name);
  if (auto v = validate_folder_path(n); !v) return std::unexpected(v.error());
  auto dir = safe_join_pages(root, n);
  if (!dir) return std::unexpected(dir.error());
  if (exists_at(*dir)) return std::unexpected(PageError{PageError::Kind::FolderExists, n});
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(PageError::io(ec));
  return n;
}

// Moves the directory in one step, then rewrites the pages at their new paths. Errors up to the
// move are returned; after it the call succeeds, and a page's failure can show only in `failure`.
PageResult<RenamedFolder> rename_folder_pages(const PageWriteContext& ctx,
                                              std::string_view old_name, std::string_view new_name,
                                              const std::optional<MemoryWriter>& writer,
                                              const FolderJudge& judge) {
  const fs::path& root = ctx.root;
  const std::string o = trimmed(old_name), n = trimmed(new_name);
  // Folders below the default one are refused here as well, while the removal compares the exact
  // name "general".
  if (o == "general" || o.starts_with("general/"))
    return std::unexpected(PageError{PageError::Kind::DefaultFolderProtected, {}});
  if (auto v = validate_folder_path(o); !v) return std::unexpected(v.error());
  if (auto v = validate_folder_path(n); !v) return std::unexpected(v.error());
  // The whole rename, so no page is written into the old place meanwhile and lost.
  std::lock_guard tree_lock(core::working_tree_mutex());
  if (judge && !judge(o)) return std::unexpected(judge_refused());
  auto old_dir = existing_folder(root, o);
  if (!old_dir) return std::unexpected(old_dir.error());
  auto new_dir = safe_join_pages(root, n);
  if (!new_dir) return std::unexpected(new_dir.error());
  // Needed before the move, since a POSIX rename silently replaces an empty directory at the
  // destination.
  if (exists_at(*new_dir)) return std::unexpected(PageError{PageError::Kind::FolderExists, n});
  std::error_code ec;
  // The rename needs an existing parent: moving "a" to "x/y" first creates "x".
  fs::create_directories(new_dir->parent_path(), ec);
  if (ec) return std::unexpected(PageError::io(ec));
  fs::rename(old_dir->second, *new_dir, ec);
  if (ec) return std::unexpected(PageError::io(ec));
  // The changes go into a copy, so the caller's context keeps its sink and its lock flag.
  PageWriteContext held = ctx;
  held.sink = nullptr;
  held.tree_locked_by_caller = true;
  RenamedFolder out;
  for (const std::string& page : pages_below(root, *new_dir)) {
    // The folder is the page's path up to its last slash: "a/b/note.md" gives "a/b", and a page
    // directly in the root gives an empty name.
    const std::size_t slash = page.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : page.substr(0, slash);
    const bool stamped = writer && is_memory_folder(folder);
    auto w = write_page(held, ExistingPage{page}, {}, [&](PageDraft& draft) {
      draft.meta.folder = folder;
      draft.stamp_updated_at = stamped;
      if (stamped) stamp_memory_writer(draft.meta, writer);
      return true;
    });
    // A page that cannot be read or written keeps its old `folder`; the rename stands.
    if (w) {
      out.pages.push_back(std::move(w->opened));
    } else if (stamped && !out.failure) {
      // Keeps the first failure among the stamped pages. A page error passes through unchanged;
      // other kinds are wrapped as an I/O error with their message.
      out.failure = w.error().kind == PageWriteError::Kind::Page
                        ? w.error().page
                        : PageError::io(w.error().message());
    }
  }
  return out;
}

// Empties the folder page by page, then deletes the directory with whatever is left in it.
// `ctx.clock` must be set even when pages are moved, as it is dereferenced at the start.
PageResult<RemovedFolder> remove_folder_with_pages(const PageWriteContext& ctx,
                                                   std::string_view name, std::string_view action,
                                                   std::uint32_t retention_days,
                                                   const std::optional<MemoryWriter>& writer,
                                                   const FolderJudge& judge) {
  const fs::path& root = ctx.root;
  const core::Clock& clock = *ctx.clock;
  const std::string n = trimmed(name);
  if (is_default(n)) return std::unexpected(PageError{PageError::Kind::DefaultFolderProtected, {}});
  std::optional<std::string> target;
  // "move_pages: notes " gives the target "notes". A bare "move_pages:" gives an empty target that
  // is still set, so it goes to the name check and is not taken for a deletion.
  if (action.starts_with(kMovePrefix)) {
    target = trimmed(action.substr(kMovePrefix.size()));
  } else if (action != "delete_pages") {
    return std::unexpected(PageError::invalid_folder_name("unknown action: " + std::string(action)));
  }
  // The whole removal: a page written into the folder after its pages were gathered would
  // go with the directory.
  std::lock_guard tree_lock(core::working_tree_mutex());
  if (judge && !judge(n)) return std::unexpected(judge_refused());
  auto dir = existing_folder(root, n);
  if (!dir) return std::unexpected(dir.error());
  if (target) {
    // The target is settled before the first page moves. With "a" being removed, "a" and "a/b" are
    // refused but "ab" is accepted, because the slash is part of the prefix compared.
    if (auto v = validate_folder_path(*target); !v) return std::unexpected(v.error());
    if (auto t = safe_join_pages(root, *target); !t) return std::unexpected(t.error());
    // The pages would be moved into the directory removed next.
    if (*target == n || target->starts_with(n + "/"))
      return std::unexpected(PageError::invalid_folder_name(
          "cannot move the pages into the folder being deleted: " + *target));
  }
  PageWriteContext held = ctx;
  held.sink = nullptr;
  held.tree_locked_by_caller = true;
  RemovedFolder out;
  for (const std::string& page : pages_below(root, dir->second)) {
    if (target) {
      auto moved = write_page(held, ExistingPage{page}, {}, [&](PageDraft& draft) {
        draft.move_to(*target);
        if (is_memory_folder(*target)) stamp_memory_writer(draft.meta, writer);
        return true;
      });
      // Returning here keeps the directory: going on to remove_all would delete the page that
      // could not be moved. Pages moved earlier stay in the target.
      if (!moved) {
        if (moved.error().kind == PageWriteError::Kind::Page)
          return std::unexpected(moved.error().page);
        return std::unexpected(PageError::io(moved.error().message()));
      }
      out.moved_from.push_back(page);
      out.moved.push_back(std::move(moved->opened));
    } else {
      std::string id;
      // The id has to be read while the page is still at this path. An unreadable page is trashed
      // all the same, but no id is reported for it.
      if (auto p = read_page_file(root, page)) id = p->meta.id;
      if (auto t = move_to_trash(root, page, retention_days, clock); !t) return std::unexpected(t.error());
      if (!id.empty()) out.trashed_ids.push_back(std::move(id));
    }
  }
  std::error_code ec;
  if (fs::exists(dir->second, ec)) {
    // Takes what pages_below did not list, such as other files and linked pages; for links, the
    // link goes and its target stays.
    fs::remove_all(dir->second, ec);
    if (ec) return std::unexpected(PageError::io(ec));
  }
  return out;
}

PageResult<std::vector<std::string>> collect_folders(const fs::path& root) {
  std::vector<std::string> out;
  std::set<std::pair<dev_t, ino_t>> seen;  // a linked folder leading back is walked once
  std::function<PageResult<void>(const fs::path&)> walk = [&](const fs::path& dir) -> PageResult<void> {
    struct stat st {};
    // Device and inode identify a directory whatever path led to it. A link back to a walked
    // folder is listed by its parent's loop but not entered again. A directory that cannot be
    // examined adds nothing, so a missing root gives an empty list.
    if (::stat(dir.c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) return {};
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(PageError::io(ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return std::unexpected(PageError::io(ec));
      const std::string name = it->path().filename().string();
      if (name.starts_with('.') || name == "_media") continue;
      std::error_code te;
      // An entry whose type cannot be read is skipped and does not fail the listing.
      if (!it->is_directory(te) || te) continue;
      out.push_back(path_to_slash_string(it->path().lexically_relative(root)));
      if (auto r = walk(it->path()); !r) return r;
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop, so the
    // error has to be picked up here.
    if (ec) return std::unexpected(PageError::io(ec));
    return {};
  };
  if (auto r = walk(root); !r) return std::unexpected(r.error());
  // Keys are lower-cased once per folder, not at every comparison. The sort is stable, so names
  // differing only in case keep the order of the walk.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(out.size());
  for (auto& f : out) keyed.emplace_back(unicode_lowercase(f), std::move(f));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.clear();
  for (auto& [k, f] : keyed) out.push_back(std::move(f));
  return out;
}

}  // namespace sorvel
