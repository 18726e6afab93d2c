/*
 * Stages the work tree into the repository's index and turns the result into commits, or only
 * compares it with the last one. One shared pass lists the differing paths, reads and judges each
 * file, and stages those that may go in; files with an unsealed or unclosed block are kept out
 * unless a gate seals them first. commit_all writes the index and creates a commit from it, while
 * work_tree_differs_from_head builds the same tree without a gate just to compare ids. Internal
 * paths and editor temporaries are skipped during the pass and then removed from the index, which
 * covers entries staged earlier.
 */
#include "app/git/staging.h"

#include <set>
#include <string>
#include <vector>

#include "app/git/gitignore.h"
#include "core/sync/device_local.h"
#include "core/sync/git_support.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

namespace git = core::git;

// Every path the work tree differs from the index in, as the library's "add all" would visit
// them: new ones (in new folders too), changed ones, deleted ones. Only the list is taken from
// the library; each file is then read once, by the pass itself.
GitResult<std::vector<std::string>> changed_paths(git_repository* repo, git_index* index) {
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  // Recursing into untracked folders yields each file and not just the folder's name. The binary
  // check is skipped because only paths are wanted.
  opts.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
               GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_SKIP_BINARY_CHECK;
  git_diff* raw = nullptr;
  if (int rc = git_diff_index_to_workdir(&raw, repo, index, &opts); rc < 0)
    return std::unexpected(last_git_error(rc));
  git::Ptr<git_diff> diff(raw);
  std::vector<std::string> paths;
  const std::size_t n = git_diff_num_deltas(diff.get());
  paths.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    const char* path = d->new_file.path ? d->new_file.path : d->old_file.path;
    // Copied, because the delta's strings belong to the diff, which is freed on return.
    if (path != nullptr) paths.emplace_back(path);
  }
  return paths;
}

// One pass over the work tree into `index`. `held`, when given, receives the files kept out for
// an unsealed or unclosed block.
GitResult<void> stage_work_tree(git_repository* repo, git_index* index,
                                const UnsealedFileGate& gate,
                                std::set<std::string>* held = nullptr) {
  const char* workdir = git_repository_workdir(repo);
  // A bare repository has no work tree, so there is nothing to stage and that is not an error.
  if (workdir == nullptr) return {};
  // The list is complete before the loop starts, so changes to the index during the loop do not
  // disturb it.
  auto paths = changed_paths(repo, index);
  if (!paths) return std::unexpected(paths.error());
  for (const std::string& path : *paths) {
    // Never read: their entries, if any, go below.
    if (is_internal_path(path) || is_editor_temporary(path)) continue;
    auto file = read_work_file(workdir, path);
    if (!file) return std::unexpected(file.error());
    // Only regular content can hold a block; the other kinds go straight to staging.
    if (file->kind == WorkFile::Kind::File) {
      const Unsealed what = judge_work_bytes(file->path, file->bytes);
      if (what != Unsealed::None) {
        // An empty gate seals nothing. A set gate is called for each kind of finding, but its yes
        // counts only for an unsealed page, so other findings keep the file out whatever it
        // answers.
        const bool sealed = gate && gate(file->path, what) && what == Unsealed::Page;
        // The sealed file is what goes in, judged on a read of its own; a save after the seal
        // waits for the next pass.
        if (sealed) file = read_work_file(workdir, path);
        if (!file) return std::unexpected(file.error());
        // A file that is no longer regular content at the second read, for instance because it was
        // deleted meanwhile, passes this test and is staged in its new state.
        if (!sealed || (file->kind == WorkFile::Kind::File &&
                        judge_work_bytes(file->path, file->bytes) != Unsealed::None)) {
          if (held) held->insert(file->path);
          // Skipping leaves the index entry as it was, so an earlier version of the file stays in
          // the next tree.
          continue;
        }
      }
    }
    if (auto staged = stage_work_file(index, *file); !staged) return staged;
  }
  // Needed although the loop skips these paths, because entries staged before, perhaps by another
  // program, would otherwise stay in each new tree.
  unstage_internal_paths(index);
  unstage_editor_temporaries(index);
  return {};
}

// The repository's index with the whole work tree staged as commit_all stages it, in memory.
GitResult<git::Ptr<git_index>> staged_index(git_repository* repo, const UnsealedFileGate& gate,
                                            std::set<std::string>* held = nullptr) {
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo); rc < 0)
    return std::unexpected(last_git_error(rc));
  git::Ptr<git_index> index(raw_index);
  // The index file is not written here. That is left to commit_all, so a mere comparison does not
  // save the staging.
  if (auto r = stage_work_tree(repo, index.get(), gate, held); !r) return std::unexpected(r.error());
  return index;
}

}  // namespace

bool is_internal_path(std::string_view path) {
  // Only what lies below the folders: a file that merely has one of their names is a page.
  for (std::string_view folder : core::kDeviceLocalFolders) {
    // The length test comes first and keeps the index into path in range. For a folder named
    // "local", "local/a" matches, while "local" and "locality/a" do not.
    if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/')
      return true;
  }
  return false;
}

// Runs without a gate and without a list of held files, so files with open blocks are left out and
// the caller is not told which.
GitResult<void> stage_all(git_repository* repo, git_index* index) {
  return stage_work_tree(repo, index, {});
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
    // Paths that are not valid UTF-8 are not put to the test and stay in the index.
    if (!core::is_valid_utf8(path)) continue;
    // The view points into the index entry, so the path is copied before removals begin.
    if (doomed_path(path)) doomed.emplace_back(path);
  }
  for (const std::string& path : doomed) {
    (void)git_index_remove_bypath(index, path.c_str());
  }
}

}  // namespace

void unstage_internal_paths(git_index* index) { unstage_where(index, is_internal_path); }

void unstage_editor_temporaries(git_index* index) { unstage_where(index, is_editor_temporary); }

// Asks whether a commit would have something to record. It compares tree ids, which are equal
// exactly when names, modes and contents are; building the tree does write tree objects to the
// repository, though no reference moves.
GitResult<bool> work_tree_differs_from_head(const std::filesystem::path& root) {
  git::Ptr<git_repository> repo;
  if (int rc = git::open_repository(repo, root); rc < 0) return std::unexpected(last_git_error(rc));
  std::set<std::string> held;
  // The empty gate keeps a mere question from sealing files.
  auto index = staged_index(repo.get(), {}, &held);
  if (!index) return std::unexpected(index.error());
  // A held file is missing from the staged tree, which could then equal the last commit although
  // the file has changes. Any such file therefore counts as a difference.
  if (!held.empty()) return true;
  git_oid tree_id;
  if (int rc = git_index_write_tree(&tree_id, index->get()); rc < 0)
    return std::unexpected(last_git_error(rc));
  git_reference* raw_head = nullptr;
  // Without a first commit there is nothing to compare with, so any entry at all is a difference
  // and an empty vault is none.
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
  // The peeled object was requested as a commit, which makes the cast valid, and the pointer takes
  // over freeing it.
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
    // An empty view stands for no operation, which is what the caller tests for.
    default: return {};
  }
}

}  // namespace

// An empty result means that nothing stands in the way of a commit. The text is a complete message
// naming what is being waited for.
std::optional<std::string> history_not_ready(const std::filesystem::path& root) {
  git::Ptr<git_repository> repo;
  // A folder that cannot be opened as a repository gives no reason to wait; commit_all reports
  // that failure itself.
  if (git::open_repository(repo, root) < 0) return std::nullopt;
  // The operation first: a rebase or a bisect detaches HEAD too, and says more.
  if (std::string_view op = operation_under_way(git_repository_state(repo.get())); !op.empty())
    return "history has a " + std::string(op) + " in progress; commits wait until it ends";
  // The call gives 1 for detached, 0 for not and a negative value on error, so an error is treated
  // like an attached HEAD.
  if (git_repository_head_detached(repo.get()) != 1) return std::nullopt;
  git_oid head;
  std::string at = "unknown";
  if (git_reference_name_to_id(&head, repo.get(), "HEAD") == 0) at = git::oid_hex(head).substr(0, 7);
  return "history is at a detached HEAD (" + at + "); commits wait until a branch is checked out";
}

// Returns the new commit's id, or an empty optional when the tree equals the parent's. Files kept
// out for an open block are not reported here.
GitResult<std::optional<std::string>> commit_all(const std::filesystem::path& root,
                                                 std::string_view message,
                                                 const UnsealedFileGate& gate) {
  git::Ptr<git_repository> repo;
  if (int rc = git::open_repository(repo, root); rc < 0) return std::unexpected(last_git_error(rc));
  auto staged = staged_index(repo.get(), gate);
  if (!staged) return std::unexpected(staged.error());
  git::Ptr<git_index> index = std::move(*staged);
  // Written before the check for changes, so the index file matches the staged state even when no
  // commit follows. Otherwise git would show the new commit's files as staged changes the other
  // way round.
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
  // If HEAD cannot be resolved, as before the first commit, parent stays null and a root commit is
  // created without any check for changes.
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
    // Nothing differs from the parent, so no commit is made; this keeps repeated calls from
    // filling the history with empty versions.
    if (git_diff_num_deltas(diff.get()) == 0) return std::optional<std::string>{};
  }

  // The message is set between a fixed "Update: " and the time in UTC, so "v" becomes "Update: v",
  // a dash and the time.
  std::string text = std::string("Update: ") + std::string(message) + " \u2014 " +
                     core::format_utc(core::utc_now(), "%Y-%m-%d %H:%M:%S");
  git::Ptr<git_signature> sig;
  if (int rc = git::fixed_signature(sig); rc < 0) return std::unexpected(last_git_error(rc));

  // For a first commit the entry is null, but the count passed below is then 0 and it is not read.
  const ::git_commit* parents[1] = {parent.get()};
  git_oid commit_id;
  // Naming "HEAD" moves the current branch to the new commit in the same call. libgit2 refuses if
  // the parent is no longer the branch's tip, so a commit made meanwhile is not lost.
  int rc = git_commit_create(&commit_id, repo.get(), "HEAD", sig.get(), sig.get(), nullptr,
                             text.c_str(), tree.get(), parent ? 1 : 0, parents);
  if (rc < 0) return std::unexpected(last_git_error(rc));
  return std::optional<std::string>(git::oid_hex(commit_id));
}

}  // namespace sorvel
