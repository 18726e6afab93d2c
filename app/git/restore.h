#pragma once
// Bringing an old page version back, replacing the whole history by one fresh commit, and
// undoing a reset that was interrupted. All of them commit under GitState's commit lock.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/git/git_error.h"
#include "app/git/git_state.h"
#include "app/git/history.h"

namespace sorvel {

// Commits the pending batch, then writes the page as it was at `oid` (atomically, only below
// the vault root and never into .git/, .zuzovidodod/, .inbox/ or .git.old/, judged on the
// resolved path) and commits "Restore: {name} — to {id8} — {UTC}". Paths with an empty, "." or
// ".." part are refused before the tree is read.
GitResult<std::string> git_restore_to_commit(const VaultRoot& vault_root, GitState& git_state,
                                             std::string_view oid, std::string_view path);

// Moves .git to .git.old, builds a new repository with one "Version history reset" commit of
// the pages as they are, proves it, then removes .git.old; rolls back on any failure.
GitResult<std::string> git_reset_history(const VaultRoot& vault_root, GitState& git_state);

// On vault opening: puts .git.old back when .git is missing, then hands the root to GitState.
void undo_interrupted_reset(const std::filesystem::path& root, GitState& git_state);

// "page" for "notes/page.md.md": the last component without any trailing ".md".
std::string restore_page_name(std::string_view path);

}  // namespace sorvel
