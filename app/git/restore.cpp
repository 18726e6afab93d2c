/*
 * Writes an old version of a page back and commits it, replaces the whole history by a single
 * commit, and undoes a replacement that stopped halfway. The restore and the reset share one
 * order: flush the pending batch with commit_locked, take the commit lock, change files, then
 * stage and commit through stage_tree and commit_tree. During a reset the former history waits in
 * .git.old, which serves both the rollback and the repair at the next opening.
 */
#include "app/git/restore.h"

#include <system_error>

#include "app/git/gitignore.h"
#include "app/git/staging.h"
#include "app/pages/safe_path.h"
#include "core/sync/device_local.h"
#include "core/sync/git_support.h"
#include "core/sync/working_tree_lock.h"
#include "core/util/log.h"
#include "core/util/time.h"
#include "core/vault/atomic_write.h"

namespace sorvel {
namespace {

namespace git = core::git;
namespace fs = std::filesystem;

// A request path names a page by plain components only: "", "." and ".." could lead a tree
// entry of that name (which a crafted tree can hold) somewhere else than it says.
bool has_plain_components(std::string_view path) {
  // At the last part find gives npos, and npos - start still reaches past the end, so substr takes
  // the rest. "a//b" yields "a" and then "", and is refused; an empty path, a leading slash and a
  // trailing slash fail for the same empty part.
  for (std::size_t start = 0;;) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string utc_stamp() { return core::format_utc(core::utc_now(), "%Y-%m-%d %H:%M:%S"); }

// Stages the working tree as a commit does (deletions too) and writes the index file; returns
// the tree id.
GitResult<git_oid> stage_tree(git_repository* repo, git_index* index, bool write_index) {
  if (auto r = stage_all(repo, index); !r) return std::unexpected(r.error());
  // The reset's second pass leaves the index file alone, since it needs only the tree id; that id
  // is computed from the index in memory.
  if (write_index) {
    if (int rc = git_index_write(index); rc < 0) return std::unexpected(last_git_error(rc));
  }
  git_oid tree;
  if (int rc = git_index_write_tree(&tree, index); rc < 0) return std::unexpected(last_git_error(rc));
  return tree;
}

GitResult<std::string> commit_tree(git_repository* repo, const git_oid& tree_id,
                                   const std::string& message, const ::git_commit* parent) {
  git_tree* raw_tree = nullptr;
  if (int rc = git_tree_lookup(&raw_tree, repo, &tree_id); rc < 0)
    return std::unexpected(last_git_error(rc));
  git::Ptr<git_tree> tree(raw_tree);
  git::Ptr<git_signature> sig;
  if (int rc = git::fixed_signature(sig); rc < 0) return std::unexpected(last_git_error(rc));
  // Without a parent the array holds a null that the count of 0 keeps unread, and the result is a
  // root commit.
  const ::git_commit* parents[1] = {parent};
  git_oid id;
  // Naming "HEAD" moves the current branch to the new commit. libgit2 refuses this when the branch
  // exists and the first parent is not its tip, so the parent must be read from HEAD under the
  // commit lock.
  if (int rc = git_commit_create(&id, repo, "HEAD", sig.get(), sig.get(), nullptr, message.c_str(),
                                 tree.get(), parent ? 1 : 0, parents);
      rc < 0)
    return std::unexpected(last_git_error(rc));
  return git::oid_hex(id);
}

// The returned pointer owns the index, which the caller must keep for as long as it stages from
// it.
GitResult<git::Ptr<git_index>> index_of(git_repository* repo) {
  git_index* raw = nullptr;
  if (int rc = git_repository_index(&raw, repo); rc < 0) return std::unexpected(last_git_error(rc));
  return git::Ptr<git_index>(raw);
}

}  // namespace

std::string restore_page_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  // A page called just ".md" ends up with an empty name, and "a.MD" keeps its ending because the
  // match is case-sensitive.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

GitResult<std::string> git_restore_to_commit(const VaultRoot& vault_root, GitState& git_state,
                                             std::string_view oid, std::string_view path) {
  if (!vault_root) return std::unexpected(GitError::vault_not_open());
  const fs::path& root = *vault_root;
  const std::string failed = "failed to write '" + std::string(path) + "': ";
  if (!has_plain_components(path))
    return std::unexpected(GitError::other(failed + "the path has an empty, \".\" or \"..\" part"));
  // The page's last save may still wait in the batch: commit it first, or the restore would
  // overwrite a version that no commit holds.
  if (auto pending = commit_locked(git_state); !pending) return std::unexpected(pending.error());
  // Held until the return, so no other holder can commit between the reading of HEAD and the new
  // commit on top of it.
  auto guard = git_state.shared().commit_lock.lock();

  auto text = file_at_commit(root, oid, path);
  if (!text) return std::unexpected(text.error());
  // Only a missing file is refused; an empty page is a present text of length 0 and is restored.
  if (!*text)
    return std::unexpected(GitError::other("file '" + std::string(path) + "' not found at commit " +
                                           std::string(oid)));
  auto target = safe_join(root, path);
  if (!target) return std::unexpected(GitError::other(failed + target.error().message()));
  {
    // One hold covers both the folder check and the write, so no other holder of this mutex can
    // change the tree between them.
    std::lock_guard tree_lock(core::working_tree_mutex());
    // Checked on the resolved form: a folder of the path may be a link into .zuzovidodod.
    if (core::resolves_into_protected_folder(root, *target))
      return std::unexpected(GitError::other(failed + "the path lies in a device-local folder"));
    std::error_code ec;
    // The page's folder may have been deleted since that commit; one that exists already is no
    // error.
    fs::create_directories(target->parent_path(), ec);
    if (ec) return std::unexpected(GitError::other(failed + ec.message()));
    if (auto w = core::atomic_write(*target, **text); !w)
      return std::unexpected(GitError::other(failed + w.error().message));
  }

  const std::string oid_text(oid);
  const std::string message = "Restore: " + restore_page_name(path) + " \u2014 to " +
                              oid_text.substr(0, 8) + " \u2014 " + utc_stamp();
  git::Ptr<git_repository> repo;
  if (int rc = git::open_repository(repo, root); rc < 0) return std::unexpected(last_git_error(rc));
  auto index = index_of(repo.get());
  if (!index) return std::unexpected(index.error());
  // This stages the whole work tree, not just the page, so other edits made since the batch was
  // flushed go into the restore commit too.
  auto tree = stage_tree(repo.get(), index->get(), true);
  if (!tree) return std::unexpected(tree.error());
  git_reference* raw_head = nullptr;
  if (int rc = git_repository_head(&raw_head, repo.get()); rc < 0)
    return std::unexpected(last_git_error(rc));
  git::Ptr<git_reference> head(raw_head);
  git_object* peeled = nullptr;
  if (int rc = git_reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT); rc < 0)
    return std::unexpected(last_git_error(rc));
  // The cast holds because the peel asked for a commit object.
  git::Ptr<::git_commit> parent(reinterpret_cast<::git_commit*>(peeled));
  return commit_tree(repo.get(), *tree, message, parent.get());
}

GitResult<std::string> git_reset_history(const VaultRoot& vault_root, GitState& git_state) {
  if (!vault_root) return std::unexpected(GitError::vault_not_open());
  const fs::path& root = *vault_root;
  // The pending changes go into the old history first, so a rollback brings back a history that
  // includes them.
  if (auto pending = commit_locked(git_state); !pending) return std::unexpected(pending.error());
  auto guard = git_state.shared().commit_lock.lock();

  const fs::path dot_git = root / ".git", old = root / ".git.old";
  std::error_code ec;
  // Checked before .git.old is removed: when .git is missing, .git.old may be the one remaining
  // copy of the history.
  if (!fs::exists(dot_git, ec)) return std::unexpected(GitError::other("no version history to reset"));
  // A leftover from an earlier reset must go, as a folder cannot be renamed onto one that has
  // content.
  if (fs::exists(old, ec)) {
    fs::remove_all(old, ec);
    if (ec) return std::unexpected(GitError::other(ec.message()));
  }
  fs::rename(dot_git, old, ec);
  if (ec) return std::unexpected(GitError::other(ec.message()));

  // Gathered in a lambda so that each early return inside it reaches the one rollback below.
  auto rebuild = [&]() -> GitResult<std::string> {
    git::Ptr<git_repository> repo;
    if (int rc = git::init_repository(repo, root); rc < 0) return std::unexpected(last_git_error(rc));
    // Done before staging, so the ignore rules apply to it and .gitignore itself is part of the
    // commit.
    if (auto g = ensure_gitignore_block(root); !g) return std::unexpected(GitError::other(g.error().message()));
    auto index = index_of(repo.get());
    if (!index) return std::unexpected(index.error());
    auto tree = stage_tree(repo.get(), index->get(), true);
    if (!tree) return std::unexpected(tree.error());
    auto id = commit_tree(repo.get(), *tree, "Version history reset", nullptr);
    if (!id) return std::unexpected(id.error());
    // The forced read drops the index in memory and loads the file just written. Staging the work
    // tree again must then give the committed tree id; a page saved in between gives another id,
    // and the reset is rolled back.
    if (int rc = git_index_read(index->get(), 1); rc < 0) return std::unexpected(last_git_error(rc));
    auto proof = stage_tree(repo.get(), index->get(), false);
    if (!proof) return std::unexpected(proof.error());
    if (!git_oid_equal(&*proof, &*tree)) return std::unexpected(GitError::history_mismatch());
    return id;
  };
  auto result = rebuild();
  if (!result) {
    std::error_code ignored;
    // The half-built .git has to go before the old one can take its name. Errors here are ignored
    // so that the caller gets the one that stopped the rebuild.
    if (fs::exists(dot_git, ignored)) fs::remove_all(dot_git, ignored);
    fs::rename(old, dot_git, ignored);
    return result;
  }
  // The old history is deleted only now that the new one has been compared with the work tree.
  fs::remove_all(old, ec);
  if (ec) return std::unexpected(GitError::other(ec.message()));
  return result;
}

void undo_interrupted_reset(const fs::path& root, GitState& git_state) {
  std::error_code ec;
  const fs::path dot_git = root / ".git", old = root / ".git.old";
  // With both folders present .git is kept and .git.old stays where it is; the next reset clears
  // it.
  if (!fs::exists(dot_git, ec) && fs::exists(old, ec)) {
    fs::rename(old, dot_git, ec);
    if (!ec) {
      log::warn("sorvel_lib::git::reset",
                "[git] an interrupted history reset was undone; the old history is in place");
    } else {
      log::warn("sorvel_lib::commands::git", "[git] could not undo an interrupted history reset: {}",
                ec.message());
    }
  }
  // Runs on every path, even after a failed rename, and only after the repair attempt, so the
  // batch does not learn the root while .git may still be put back.
  git_state.set_vault_path(root);
}

}  // namespace sorvel
