#include "core/sync/local_changes.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "core/sync/checkout.h"
#include "core/sync/device_local.h"
#include "core/sync/git_support.h"
#include "core/util/utf8.h"

namespace sorvel::core {
namespace {

bool counts(const char* path) { return path != nullptr && is_valid_utf8(path) && !is_device_local_path(path); }

bool same_time(const git_index_time& t, const struct timespec& s) {
  // An index written by a library without nanoseconds holds none: only seconds can match then.
  return t.seconds == static_cast<std::int32_t>(s.tv_sec) &&
         (t.nanoseconds == 0 || t.nanoseconds == static_cast<std::uint32_t>(s.tv_nsec));
}

bool not_before(const git_index_time& a, const git_index_time& b) {
  return a.seconds > b.seconds || (a.seconds == b.seconds && a.nanoseconds >= b.nanoseconds);
}

// Whether an index entry's stat data still prove its file unchanged: the same type, executable
// bit, size, times and inode, and written before the index was (an entry of the index's own
// second may have changed again unseen).
bool proven_unchanged(const git_index_entry& e, const struct stat& st, const git_index_time& index_written) {
  if (GIT_INDEX_ENTRY_STAGE(&e) != 0 || (e.flags_extended & (GIT_INDEX_ENTRY_INTENT_TO_ADD | GIT_INDEX_ENTRY_SKIP_WORKTREE)))
    return false;
  const std::uint32_t type = e.mode & 0170000;
  if (type == 0100000) {
    if (!S_ISREG(st.st_mode) || ((e.mode & 0100) != 0) != ((st.st_mode & S_IXUSR) != 0)) return false;
  } else if (type != 0120000 || !S_ISLNK(st.st_mode)) {
    return false;
  }
  return e.file_size == static_cast<std::uint32_t>(st.st_size) && same_time(e.mtime, st.st_mtim) &&
         same_time(e.ctime, st.st_ctim) && e.ino == static_cast<std::uint32_t>(st.st_ino) &&
         !not_before(e.mtime, index_written);
}

// The index entries whose files their stat data no longer prove unchanged, looked at by a few
// threads at once.
std::vector<std::string> suspect_entries(git_index* index, const std::string& workdir,
                                         const git_index_time& index_written) {
  std::vector<const git_index_entry*> entries;
  for (std::size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (e != nullptr && counts(e->path)) entries.push_back(e);
  }
  std::vector<char> suspect(entries.size(), 0);
  std::atomic<std::size_t> next{0};
  constexpr std::size_t kChunk = 256;
  auto work = [&] {
    std::string path = workdir;
    for (std::size_t from; (from = next.fetch_add(kChunk)) < entries.size();) {
      for (std::size_t i = from; i < std::min(from + kChunk, entries.size()); ++i) {
        path.resize(workdir.size());
        path += entries[i]->path;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !proven_unchanged(*entries[i], st, index_written)) suspect[i] = 1;
      }
    }
  };
  const std::size_t threads = entries.size() < 4 * kChunk ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (suspect[i]) out.emplace_back(entries[i]->path);
  return out;
}

// The tracked files among `paths` (all of them when none is given) whose working-tree copy
// differs from the index, by libgit2's own reading. A walk of them all writes the stat data it
// refreshed back to the index, so the next look reads none of those files again; for a few the
// rewrite of the whole index would cost more than reading them again.
BundleResult<std::vector<std::string>> changed_in_working_tree(git_repository* repo,
                                                               const std::vector<std::string>* paths) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
  opts.flags = 0;
  std::vector<char*> ptrs;
  if (paths != nullptr) {
    for (const std::string& p : *paths) ptrs.push_back(const_cast<char*>(p.c_str()));
    opts.pathspec = git_strarray{ptrs.data(), ptrs.size()};
    opts.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
  } else {
    opts.flags |= GIT_STATUS_OPT_UPDATE_INDEX;
  }
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, repo, &opts); rc < 0) return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_status_list> list(raw);
  std::vector<std::string> out;
  for (std::size_t i = 0, n = git_status_list_entrycount(list.get()); i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    if (e == nullptr || !is_tracked_change(e->status) || e->index_to_workdir == nullptr) continue;
    const git_diff_delta* d = e->index_to_workdir;
    const char* path = d->new_file.path ? d->new_file.path : d->old_file.path;
    if (counts(path)) out.emplace_back(path);
  }
  return out;
}

// Paths that differ between HEAD's tree and the index: changes staged but not committed.
BundleResult<std::vector<std::string>> staged(git_repository* repo, git_tree* head_tree, git_index* index) {
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
  git_diff* raw = nullptr;
  if (int rc = git_diff_tree_to_index(&raw, repo, head_tree, index, &opts); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_diff> diff(raw);
  std::vector<std::string> out;
  for (std::size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    const char* path = d->new_file.path ? d->new_file.path : d->old_file.path;
    if (counts(path)) out.emplace_back(path);
  }
  return out;
}

// The file paths the incoming tree brings where HEAD's tree (none: an unborn HEAD) has no file
// of that kind: where a checkout may write over something local that is not tracked.
BundleResult<std::vector<std::pair<std::string, git_oid>>> arriving_files(git_repository* repo, git_tree* head_tree,
                                                                          git_tree* incoming) {
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
  git_diff* raw = nullptr;
  if (int rc = git_diff_tree_to_tree(&raw, repo, head_tree, incoming, &opts); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_diff> diff(raw);
  std::vector<std::pair<std::string, git_oid>> out;
  for (std::size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    if (d->status != GIT_DELTA_ADDED && d->status != GIT_DELTA_TYPECHANGE) continue;
    if (counts(d->new_file.path)) out.emplace_back(d->new_file.path, d->new_file.id);
  }
  return out;
}

bool tracked(git_index* index, const std::string& path) {
  std::size_t at = 0;
  return git_index_find(&at, index, path.c_str()) == 0;
}

// The local files, not tracked, that a checkout of `arriving` would replace or delete.
std::vector<std::string> collisions(git_index* index, const std::string& workdir,
                                    const std::vector<std::pair<std::string, git_oid>>& arriving) {
  namespace fs = std::filesystem;
  std::set<std::string> out;
  std::set<std::string> folders_seen;
  for (const auto& [path, blob] : arriving) {
    // A local file where the incoming tree needs a folder.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      std::string folder = path.substr(0, slash);
      if (!folders_seen.insert(folder).second) continue;
      struct stat st {};
      if (::lstat((workdir + folder).c_str(), &st) != 0) break;
      if (S_ISDIR(st.st_mode)) continue;
      if (!tracked(index, folder)) out.insert(std::move(folder));
      break;
    }
    struct stat st {};
    const std::string full = workdir + path;
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A local folder where a file comes: checking it out deletes the folder with what is in it.
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(full, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->is_directory(ec)) continue;
        std::string inside = path + "/" + fs::relative(it->path(), full, ec).generic_string();
        if (!ec && counts(inside.c_str()) && !tracked(index, inside)) out.insert(std::move(inside));
      }
      continue;
    }
    if (tracked(index, path)) continue;
    git_oid local;
    // Same bytes on both sides: the checkout would write what is already there.
    if (git_odb_hashfile(&local, full.c_str(), GIT_OBJECT_BLOB) == 0 && git_oid_equal(&local, &blob)) continue;
    out.insert(path);
  }
  return {out.begin(), out.end()};
}

}  // namespace

bool is_tracked_change(unsigned status_flags) {
  constexpr unsigned kChanged = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED |
                                GIT_STATUS_INDEX_RENAMED | GIT_STATUS_INDEX_TYPECHANGE | GIT_STATUS_WT_MODIFIED |
                                GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED;
  return (status_flags & kChanged) != 0;
}

BundleResult<LocalObstacles> local_obstacles(git_repository* repo, const git_oid& commit, bool has_head) {
  LocalObstacles out;
  const char* workdir_text = git_repository_workdir(repo);
  if (workdir_text == nullptr) return out;
  const std::string workdir = workdir_text;
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo); rc < 0) return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_index> index(raw_index);
  if (int rc = git_index_read(index.get(), false); rc < 0) return std::unexpected(BundleError::last_git(rc));
  auto incoming = commit_tree(repo, commit);
  if (!incoming) return std::unexpected(incoming.error());

  git::Ptr<git_tree> head_tree;
  if (has_head) {
    git_oid head;
    if (int rc = git_reference_name_to_id(&head, repo, "HEAD"); rc < 0)
      return std::unexpected(BundleError::last_git(rc));
    auto t = commit_tree(repo, head);
    if (!t) return std::unexpected(t.error());
    head_tree = std::move(*t);

    std::set<std::string> changed;
    auto in_index = staged(repo, head_tree.get(), index.get());
    if (!in_index) return std::unexpected(in_index.error());
    changed.insert(in_index->begin(), in_index->end());
    git_index_time written{};
    struct stat st {};
    if (::stat((std::string(git_repository_path(repo)) + "index").c_str(), &st) == 0)
      written = {static_cast<std::int32_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    std::vector<std::string> suspects = suspect_entries(index.get(), workdir, written);
    if (!suspects.empty()) {
      // Many at once (the first look after a large checkout): one walk costs less than a list.
      const bool walk = suspects.size() * 4 > git_index_entrycount(index.get());
      auto in_tree = changed_in_working_tree(repo, walk ? nullptr : &suspects);
      if (!in_tree) return std::unexpected(in_tree.error());
      changed.insert(in_tree->begin(), in_tree->end());
    }
    out.changed.assign(changed.begin(), changed.end());
  }

  auto arriving = arriving_files(repo, head_tree.get(), incoming->get());
  if (!arriving) return std::unexpected(arriving.error());
  out.collisions = collisions(index.get(), workdir, *arriving);
  return out;
}

}  // namespace sorvel::core
