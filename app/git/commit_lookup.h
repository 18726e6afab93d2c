#pragma once
// A commit of the vault's history by its id, its failure as the history commands' error.

#include "app/git/git_error.h"
#include "core/sync/git_support.h"

namespace sorvel {

GitResult<core::git::Ptr<::git_commit>> lookup_git_commit(git_repository* repo, const git_oid& id);

}  // namespace sorvel
