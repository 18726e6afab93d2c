#include "app/git/staging.h"

#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "app/git/gitignore.h"
#include "app/pages/secret.h"
#include "core/pages/frontmatter.h"
#include "core/sync/device_local.h"
#include "core/sync/git_support.h"
#include "core/util/file.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

namespace git = core::git;

// An editor's file that was tracked before the .gitignore named it is not read into the object
// store either: the index entry goes (unstage_editor_temporaries), and no blob holds what was
// typed into it.
int skip_editor_temporary(const char* path, const char* /*matched*/, void* /*payload*/) {
  return is_editor_temporary(path) ? 1 : 0;
}

// What one staging pass decides for the files that hold an unsealed block.
struct StagePass {
  const char* workdir = nullptr;
  const UnsealedFileGate* gate = nullptr;
  std::set<std::string> sealed;  // staged by path once the library's passes are done
  std::set<std::string> held;    // kept out of the index as they are
};

// Such a file is decided once a pass (the add and the update pass both meet a modified tracked
// file) and is never added by the library itself, which would write its blob unsealed.
bool skip_unsealed(StagePass& pass, const char* path) {
  const std::string p(path);
  if (pass.sealed.contains(p) || pass.held.contains(p)) return true;
  if (pass.workdir == nullptr || is_internal_path(p)) return false;
  if (!holds_unsealed_secret_file(std::filesystem::path(pass.workdir) / p)) return false;
  if (pass.gate && *pass.gate && (*pass.gate)(p)) {
    pass.sealed.insert(p);
  } else {
    pass.held.insert(p);
  }
  return true;
}

int skip_nested_repository(const char* path, const char* matched, void* payload) {
  if (skip_editor_temporary(path, matched, nullptr)) return 1;
  auto* pass = static_cast<StagePass*>(payload);
  if (pass == nullptr || pass->workdir == nullptr) return 0;
  std::error_code ec;
  std::filesystem::path full = std::filesystem::path(pass->workdir) / path;
  if (std::filesystem::is_directory(full, ec) && !ec)
    return std::filesystem::exists(full / ".git", ec) && !ec ? 1 : 0;
  return skip_unsealed(*pass, path) ? 1 : 0;
}

int skip_tracked(const char* path, const char* matched, void* payload) {
  if (skip_editor_temporary(path, matched, nullptr)) return 1;
  auto* pass = static_cast<StagePass*>(payload);
  return pass != nullptr && skip_unsealed(*pass, path) ? 1 : 0;
}

GitResult<void> add_all(git_index* index, StagePass& pass) {
  char star[] = "*";
  char* patterns[] = {star};
  git_strarray spec{patterns, 1};
  int rc = git_index_add_all(index, &spec, GIT_INDEX_ADD_DEFAULT, skip_nested_repository, &pass);
  if (rc < 0) return std::unexpected(last_git_error(rc));
  return {};
}

GitResult<void> update_all(git_index* index, StagePass& pass) {
  char star[] = "*";
  char* patterns[] = {star};
  git_strarray spec{patterns, 1};
  int rc = git_index_update_all(index, &spec, skip_tracked, &pass);
  if (rc < 0) return std::unexpected(last_git_error(rc));
  return {};
}

StagePass pass_of(git_repository* repo, const UnsealedFileGate* gate = nullptr) {
  StagePass pass;
  pass.workdir = git_repository_workdir(repo);
  pass.gate = gate;
  return pass;
}

// The repository's index with the whole work tree staged as commit_all stages it, in memory.
// `held`, when given, receives the files kept out for an unsealed block.
GitResult<git::Ptr<git_index>> staged_index(git_repository* repo, const UnsealedFileGate& gate,
                                            std::set<std::string>* held = nullptr) {
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo); rc < 0)
    return std::unexpected(last_git_error(rc));
  git::Ptr<git_index> index(raw_index);
  StagePass pass = pass_of(repo, &gate);
  if (auto r = add_all(index.get(), pass); !r) return std::unexpected(r.error());
  if (auto r = update_all(index.get(), pass); !r) return std::unexpected(r.error());
  for (const std::string& path : pass.sealed)
    if (int rc = git_index_add_bypath(index.get(), path.c_str()); rc < 0)
      return std::unexpected(last_git_error(rc));
  unstage_internal_paths(index.get());
  unstage_editor_temporaries(index.get());
  if (held) *held = std::move(pass.held);
  return index;
}

}  // namespace

bool is_internal_path(std::string_view path) {
  // Only what lies below the folders: a file that merely has one of their names is a page.
  for (std::string_view folder : core::kDeviceLocalFolders) {
    if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/')
      return true;
  }
  return false;
}

bool holds_unsealed_secret_file(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext.size() != 3 || ext[0] != '.' || (ext[1] | 0x20) != 'm' || (ext[2] | 0x20) != 'd')
    return false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) return false;
  auto text = core::read_whole_file(file);
  if (!text || !may_hold_secret_block(*text)) return false;
  auto split = core::split_frontmatter(*text);
  return holds_unsealed_block(split ? std::string_view(split->body) : std::string_view(*text));
}

GitResult<void> stage_all(git_repository* repo, git_index* index) {
  StagePass pass = pass_of(repo);
  return add_all(index, pass);
}

GitResult<void> update_tracked(git_index* index) {
  StagePass pass = pass_of(git_index_owner(index));
  return update_all(index, pass);
}

namespace {

// Collects first, then removes: a removal shifts the positions of the entries after it.
template <class Doomed>
void unstage_where(git_index* index, Doomed&& doomed_path) {
  std::vector<std::string> doomed;
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index, i);
    if (entry == nullptr || entry->path == nullptr) continue;
    std::string_view path(entry->path);
    if (!core::is_valid_utf8(path)) continue;
    if (doomed_path(path)) doomed.emplace_back(path);
  }
  for (const std::string& path : doomed) {
    (void)git_index_remove_bypath(index, path.c_str());
  }
}

}  // namespace

void unstage_internal_paths(git_index* index) { unstage_where(index, is_internal_path); }

void unstage_editor_temporaries(git_index* index) { unstage_where(index, is_editor_temporary); }

GitResult<bool> work_tree_differs_from_head(const std::filesystem::path& root) {
  git::Ptr<git_repository> repo;
  if (int rc = git::open_repository(repo, root); rc < 0) return std::unexpected(last_git_error(rc));
  std::set<std::string> held;
  auto index = staged_index(repo.get(), {}, &held);
  if (!index) return std::unexpected(index.error());
  if (!held.empty()) return true;
  git_oid tree_id;
  if (int rc = git_index_write_tree(&tree_id, index->get()); rc < 0)
    return std::unexpected(last_git_error(rc));
  git_reference* raw_head = nullptr;
  if (git_repository_head(&raw_head, repo.get()) != 0) {
    git_tree* raw_tree = nullptr;
    if (int rc = git_tree_lookup(&raw_tree, repo.get(), &tree_id); rc < 0)
      return std::unexpected(last_git_error(rc));
    git::Ptr<git_tree> tree(raw_tree);
    return git_tree_entrycount(tree.get()) > 0;
  }
  git::Ptr<git_reference> head(raw_head);
  git_object* peeled = nullptr;
  if (int rc = git_reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT); rc < 0)
    return std::unexpected(last_git_error(rc));
  git::Ptr<::git_commit> commit(reinterpret_cast<::git_commit*>(peeled));
  return !git_oid_equal(&tree_id, git_commit_tree_id(commit.get()));
}

namespace {

// What another program has under way in the repository, as its own commands name it.
std::string_view operation_under_way(int state) {
  switch (state) {
    case GIT_REPOSITORY_STATE_MERGE: return "merge";
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: return "revert";
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE: return "cherry-pick";
    case GIT_REPOSITORY_STATE_BISECT: return "bisect";
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE: return "rebase";
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX:
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE: return "mailbox patch";
    default: return {};
  }
}

}  // namespace

std::optional<std::string> history_not_ready(const std::filesystem::path& root) {
  git::Ptr<git_repository> repo;
  if (git::open_repository(repo, root) < 0) return std::nullopt;
  // The operation first: a rebase or a bisect detaches HEAD too, and says more.
  if (std::string_view op = operation_under_way(git_repository_state(repo.get())); !op.empty())
    return "history has a " + std::string(op) + " in progress; commits wait until it ends";
  if (git_repository_head_detached(repo.get()) != 1) return std::nullopt;
  git_oid head;
  std::string at = "unknown";
  if (git_reference_name_to_id(&head, repo.get(), "HEAD") == 0) at = git::oid_hex(head).substr(0, 7);
  return "history is at a detached HEAD (" + at + "); commits wait until a branch is checked out";
}

GitResult<std::optional<std::string>> commit_all(const std::filesystem::path& root,
                                                 std::string_view message,
                                                 const UnsealedFileGate& gate) {
  git::Ptr<git_repository> repo;
  if (int rc = git::open_repository(repo, root); rc < 0) return std::unexpected(last_git_error(rc));
  auto staged = staged_index(repo.get(), gate);
  if (!staged) return std::unexpected(staged.error());
  git::Ptr<git_index> index = std::move(*staged);
  if (int rc = git_index_write(index.get()); rc < 0) return std::unexpected(last_git_error(rc));

  git_oid tree_id;
  if (int rc = git_index_write_tree(&tree_id, index.get()); rc < 0)
    return std::unexpected(last_git_error(rc));
  git_tree* raw_tree = nullptr;
  if (int rc = git_tree_lookup(&raw_tree, repo.get(), &tree_id); rc < 0)
    return std::unexpected(last_git_error(rc));
  git::Ptr<git_tree> tree(raw_tree);

  git::Ptr<::git_commit> parent;
  git_reference* raw_head = nullptr;
  if (git_repository_head(&raw_head, repo.get()) == 0) {
    git::Ptr<git_reference> head(raw_head);
    git_object* peeled = nullptr;
    if (int rc = git_reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT); rc < 0)
      return std::unexpected(last_git_error(rc));
    parent.reset(reinterpret_cast<::git_commit*>(peeled));
    git_tree* raw_parent_tree = nullptr;
    if (int rc = git_commit_tree(&raw_parent_tree, parent.get()); rc < 0)
      return std::unexpected(last_git_error(rc));
    git::Ptr<git_tree> parent_tree(raw_parent_tree);
    git_diff* raw_diff = nullptr;
    if (int rc = git_diff_tree_to_tree(&raw_diff, repo.get(), parent_tree.get(), tree.get(), nullptr);
        rc < 0)
      return std::unexpected(last_git_error(rc));
    git::Ptr<git_diff> diff(raw_diff);
    if (git_diff_num_deltas(diff.get()) == 0) return std::optional<std::string>{};
  }

  std::string text = std::string("Update: ") + std::string(message) + " \u2014 " +
                     core::format_utc(core::utc_now(), "%Y-%m-%d %H:%M:%S");
  git::Ptr<git_signature> sig;
  if (int rc = git::fixed_signature(sig); rc < 0) return std::unexpected(last_git_error(rc));

  const ::git_commit* parents[1] = {parent.get()};
  git_oid commit_id;
  int rc = git_commit_create(&commit_id, repo.get(), "HEAD", sig.get(), sig.get(), nullptr,
                             text.c_str(), tree.get(), parent ? 1 : 0, parents);
  if (rc < 0) return std::unexpected(last_git_error(rc));
  return std::optional<std::string>(git::oid_hex(commit_id));
}

}  // namespace sorvel
