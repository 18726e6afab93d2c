#include "core/sync/checkout.h"

#include <set>

#include "core/sync/git_support.h"
#include "core/util/utf8.h"

namespace sorvel::core {
namespace {

struct TreeFiles {
  std::vector<std::pair<std::string, git_oid>> files;  // blob entries, pre-order
};

int collect_blob(const char* root, const git_tree_entry* entry, void* payload) {
  if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;
  auto* out = static_cast<TreeFiles*>(payload);
  out->files.emplace_back(std::string(root) + git_tree_entry_name(entry), *git_tree_entry_id(entry));
  return 0;
}

BundleResult<git::Ptr<git_tree>> commit_tree(git_repository* repo, const git_oid& commit) {
  git_commit* raw_commit = nullptr;
  if (int rc = git_commit_lookup(&raw_commit, repo, &commit); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_commit> c(raw_commit);
  git_tree* raw_tree = nullptr;
  if (int rc = git_commit_tree(&raw_tree, c.get()); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  return git::Ptr<git_tree>(raw_tree);
}

}  // namespace

bool is_device_local_path(std::string_view path) {
  return path == ".zuzovidodod" || path.starts_with(".zuzovidodod/");
}

BundleResult<void> checkout_preserving_internals(git_repository* repo, const git_oid& commit) {
  auto tree = commit_tree(repo, commit);
  if (!tree) return std::unexpected(tree.error());
  if (git_repository_workdir(repo) == nullptr)
    return std::unexpected(BundleError::invalid("repository has no working tree"));

  // The checkout is limited to an exact list of paths: every file of the new tree and every
  // path the index tracks now (so that deletions happen), less the device-local folder.
  TreeFiles target;
  (void)git_tree_walk(tree->get(), GIT_TREEWALK_PRE, collect_blob, &target);
  std::set<std::string> paths;
  for (const auto& [path, id] : target.files) {
    if (!is_device_local_path(path)) paths.insert(path);
  }
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_index> index(raw_index);
  for (std::size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index.get(), i);
    if (e != nullptr && e->path != nullptr && !is_device_local_path(e->path)) paths.insert(e->path);
  }
  if (paths.empty()) return {};

  std::vector<char*> ptrs;
  ptrs.reserve(paths.size());
  for (const std::string& p : paths) ptrs.push_back(const_cast<char*>(p.c_str()));
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  opts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  opts.paths = git_strarray{ptrs.data(), ptrs.size()};
  // HEAD already names the target, so the index (what the working tree was checked out
  // from) is the baseline that tells the checkout what to add and what to remove.
  opts.baseline_index = index.get();
  if (int rc = git_checkout_tree(repo, reinterpret_cast<git_object*>(tree->get()), &opts); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  return {};
}

BundleResult<std::vector<std::string>> untracked_collisions(git_repository* repo,
                                                            const git_oid& commit) {
  std::vector<std::string> out;
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return out;
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, repo, &opts); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_status_list> status(raw);
  auto tree = commit_tree(repo, commit);
  if (!tree) return std::unexpected(tree.error());
  for (std::size_t i = 0, n = git_status_list_entrycount(status.get()); i < n; ++i) {
    const git_status_entry* e = git_status_byindex(status.get(), i);
    if (e == nullptr || !(e->status & GIT_STATUS_WT_NEW) || e->index_to_workdir == nullptr) continue;
    const char* path = e->index_to_workdir->new_file.path;
    if (path == nullptr || !is_valid_utf8(path) || is_device_local_path(path)) continue;
    git_tree_entry* raw_entry = nullptr;
    if (git_tree_entry_bypath(&raw_entry, tree->get(), path) != 0) continue;
    git::Ptr<git_tree_entry> entry(raw_entry);
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) continue;
    git_oid local;
    const std::string full = std::string(workdir) + path;
    // Same bytes on both sides: the checkout would write what is already there.
    if (git_odb_hashfile(&local, full.c_str(), GIT_OBJECT_BLOB) == 0 &&
        git_oid_equal(&local, git_tree_entry_id(entry.get())))
      continue;
    out.emplace_back(path);
  }
  return out;
}

}  // namespace sorvel::core
