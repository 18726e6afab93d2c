/*
 * Turns libgit2 failures into GitError values, and those into message text. Both the last failure
 * and a failed commit lookup pass through git_error_of, so they are described alike.
 */
#include "app/git/git_error.h"

#include "app/git/commit_lookup.h"

#include "core/sync/git_support.h"

namespace sorvel {

std::string GitError::message() const {
  switch (kind) {
    case Kind::Git: return "git error: " + detail;
    case Kind::VaultNotOpen: return "vault not open";
    case Kind::Other: return detail;
    case Kind::Lock: return "internal lock error";
    case Kind::HistoryMismatch:
      return "the new history does not match the pages on disk; the old history was kept";
  }
  // Reached only when kind holds no named enumerator, since each case above returns.
  return detail;
}

GitError last_git_error(int code) { return git_error_of(core::git::last_failure(code)); }

GitError git_error_of(const core::git::Failure& failure) {
  return GitError::git(core::git::describe(failure));
}

GitResult<core::git::Ptr<::git_commit>> lookup_git_commit(git_repository* repo, const git_oid& id) {
  auto c = core::git::lookup_commit(repo, id);
  if (!c) return std::unexpected(git_error_of(c.error()));
  return std::move(*c);
}

}  // namespace sorvel
