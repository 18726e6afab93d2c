#pragma once
// Turning the vault's working tree into commits: staging everything except device-local
// folders and nested repositories, and committing under the fixed identity.
//
// The staging routines change the index in memory only; the caller writes the index file.
// Callers of commit_all serialise commits (GitState's commit lock).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/git/git_error.h"
#include "app/git/work_file.h"

struct git_repository;
struct git_index;

namespace sorvel {

// Stages the working tree as git's "add --all" does (.gitignore honoured): every new, changed or
// deleted path, each file from the one read that judged it (work_file.h). Skipped: any
// directory that holds a ".git" entry, editors' temporary files (is_editor_temporary) even where
// they are tracked, the device-local folders, and every file holding an unsealed or unclosed
// secret block (judge_work_bytes), whose entry, if any, stays as it was.
GitResult<void> stage_all(git_repository* repo, git_index* index);

// Removes every entry under ".zuzovidodod/", ".inbox/" or ".git.old/" (text prefix,
// case-sensitive). Failures are swallowed: the entry then stays staged.
void unstage_internal_paths(git_index* index);

// Removes every entry that names an editor's swap, backup, lock or autosave file (see
// is_editor_temporary), also one tracked before the .gitignore named it; the file stays on disk.
// Failures are swallowed, as above.
void unstage_editor_temporaries(git_index* index);

// True when the vault-relative path lies in one of those device-local folders.
bool is_internal_path(std::string_view path);

// Whether commit_all would make a commit now: the tree it would stage differs from HEAD's, or
// HEAD has no commit yet and the tree is not empty, or a file holding an unsealed block changed.
// The repository's index file is left as it is.
GitResult<bool> work_tree_differs_from_head(const std::filesystem::path& root);

// Why commits to the vault's history must wait now, as the log says it: HEAD detached from
// every branch, or another program's merge, rebase, cherry-pick, revert, bisect or mailbox
// patch under way. None when a commit may go on, also when the repository cannot be read (the
// commit then fails with the library's error).
std::optional<std::string> history_not_ready(const std::filesystem::path& root);

// Decides for a changed file of the work tree that holds a secret block not sealed yet (another
// program wrote it) whether it goes into the commit. Only a Page may go in, and only once it is
// sealed on disk (true): the sealed file is then read, judged and staged again. A File or an
// Unclosed one stays out whatever the answer, and is handed over only to be told of. A file kept
// out keeps its last committed version, if any; its bytes never reach the object store.
using UnsealedFileGate = std::function<bool(const std::string& path, Unsealed what)>;

// Stages the whole tree and commits it with "Update: {message} — {UTC time}" on HEAD; files
// holding an unsealed block go through `gate`, or stay out without one.
// Returns the 40-hex id, or none when the tree equals HEAD's.
GitResult<std::optional<std::string>> commit_all(const std::filesystem::path& root,
                                                 std::string_view message,
                                                 const UnsealedFileGate& gate = {});

}  // namespace sorvel
