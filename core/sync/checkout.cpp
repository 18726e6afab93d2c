#include "core/sync/checkout.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <sys/stat.h>

#include "core/sync/device_local.h"
#include "core/sync/git_support.h"

namespace sorvel::core {
namespace {

struct TreeFiles {
  std::vector<std::string> files;  // blob entries, pre-order
};

int collect_blob(const char* root, const git_tree_entry* entry, void* payload) {
  if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;
  static_cast<TreeFiles*>(payload)->files.emplace_back(std::string(root) + git_tree_entry_name(entry));
  return 0;
}


bool is_attributes_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return path.substr(slash == std::string_view::npos ? 0 : slash + 1) == ".gitattributes";
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Whether a file `name` lies in one of the folders of a libgit2 search path.
bool on_search_path(int level, const char* name) {
  git_buf dirs = GIT_BUF_INIT;
  if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &dirs) != 0) return true;  // unknown: assume it does
  const std::string list = dirs.ptr ? dirs.ptr : "";
  git_buf_dispose(&dirs);
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start && file_exists(list.substr(start, end - start) + "/" + name)) return true;
    start = end + 1;
  }
  return false;
}

// Whether the content filters could change a byte of what a checkout writes: only attributes
// (a `.gitattributes` in the tree or the index, the repository's info/attributes, the user's
// or the system's attributes file) or core.autocrlf can turn them on. Without any, the
// checkout skips them, and with them their per-file attribute lookup (which resolves each
// file's folder anew and is the larger part of checking out many small pages).
bool filters_may_apply(git_repository* repo, const std::set<std::string>& paths) {
  for (const std::string& p : paths)
    if (is_attributes_path(p)) return true;
  if (file_exists(std::string(git_repository_path(repo)) + "info/attributes")) return true;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) != 0) return true;
  git::Ptr<git_config> config(raw);
  int autocrlf = 0;
  if (git_config_get_bool(&autocrlf, config.get(), "core.autocrlf") == 0 && autocrlf) return true;
  git_buf attributes_file = GIT_BUF_INIT;
  const bool named = git_config_get_string_buf(&attributes_file, config.get(), "core.attributesfile") == 0;
  git_buf_dispose(&attributes_file);
  if (named) return true;
  return on_search_path(GIT_CONFIG_LEVEL_XDG, "attributes") ||
         on_search_path(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes");
}

}  // namespace

namespace {

// The paths a checkout from `from_tree` to `tree` changes: those the two trees hold differently.
BundleResult<std::set<std::string>> changed_paths(git_repository* repo, git_tree* from_tree, git_tree* tree) {
  git_diff* raw = nullptr;
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
  if (int rc = git_diff_tree_to_tree(&raw, repo, from_tree, tree, &opts); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_diff> diff(raw);
  std::set<std::string> paths;
  for (std::size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    for (const char* p : {d->old_file.path, d->new_file.path})
      if (p != nullptr && !is_device_local_path(p)) paths.insert(p);
  }
  return paths;
}

bool index_holds_attributes(git_index* index) {
  for (std::size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (e != nullptr && e->path != nullptr && is_attributes_path(e->path)) return true;
  }
  return false;
}

}  // namespace

BundleResult<git::Ptr<git_tree>> commit_tree(git_repository* repo, const git_oid& commit) {
  auto c = git::lookup_commit(repo, commit);
  if (!c) return std::unexpected(BundleError::git(c.error().message));
  auto tree = git::tree_of(c->get());
  if (!tree) return std::unexpected(BundleError::git(tree.error().message));
  return std::move(*tree);
}

BundleResult<void> checkout_preserving_internals(git_repository* repo, const git_oid& commit, const git_oid* from) {
  auto tree = commit_tree(repo, commit);
  if (!tree) return std::unexpected(tree.error());
  if (git_repository_workdir(repo) == nullptr)
    return std::unexpected(BundleError::invalid("repository has no working tree"));
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_index> index(raw_index);

  // The checkout is limited to an exact list of paths, less the device-local folders: those
  // that change from the tree the working tree holds now, or, without one, every file of the
  // new tree and every path the index tracks now (so that deletions happen).
  std::set<std::string> paths;
  bool attributes = false;
  if (from != nullptr) {
    auto from_tree = commit_tree(repo, *from);
    if (!from_tree) return std::unexpected(from_tree.error());
    auto changed = changed_paths(repo, from_tree->get(), tree->get());
    if (!changed) return std::unexpected(changed.error());
    paths = std::move(*changed);
    // The filters follow every attributes file of the tree, not only of the paths changed.
    attributes = index_holds_attributes(index.get());
  } else {
    TreeFiles target;
    (void)git_tree_walk(tree->get(), GIT_TREEWALK_PRE, collect_blob, &target);
    for (const std::string& path : target.files) {
      if (!is_device_local_path(path)) paths.insert(path);
    }
    for (std::size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i) {
      const git_index_entry* e = git_index_get_byindex(index.get(), i);
      if (e != nullptr && e->path != nullptr && !is_device_local_path(e->path)) paths.insert(e->path);
    }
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
  opts.disable_filters = attributes || filters_may_apply(repo, paths) ? 0 : 1;
  if (int rc = git_checkout_tree(repo, reinterpret_cast<git_object*>(tree->get()), &opts); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  return {};
}

}  // namespace sorvel::core
