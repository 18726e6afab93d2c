#pragma once
// One process at a time opens a vault: two would replace each other's search index files and
// commit into one repository. The claim is a non-blocking advisory lock (flock) on
// ".zuzovidodod/open.lock", which holds the holder's pid as text; the kernel frees it when the
// process ends, however it ends. The desktop holds it from unlock until it opens another vault
// or its state ends (a key lock keeps it: the local API still writes pages), serve mode for its
// whole run; the commands that only read the vault or go through the local API take none.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "core/util/file.h"
#include "core/vault/vault_error.h"

namespace sorvel {

class VaultOpenLock {
 public:
  // Takes the claim on the vault at `root` without waiting; another process's claim is the
  // error "the vault {} is open in another Sorvel process (pid {})". Where the file system has
  // no such lock, or on a read-only vault whose lock file is missing, the vault opens anyway,
  // unclaimed, with one warning; a lock file that cannot take the claim otherwise (a directory,
  // a link, an immutable file) refuses the open, naming the file and why.
  static core::VaultResult<VaultOpenLock> take(const std::filesystem::path& root);

  // Closing the last descriptor, as the destructor does, frees the claim.
  bool claimed() const { return fd_.valid(); }
  // Whether this is the claim (or the unclaimed opening) of the vault at `root`.
  bool is_of(const std::filesystem::path& root) const;

 private:
  VaultOpenLock(std::filesystem::path root, core::UniqueFd fd);
  std::filesystem::path root_;
  core::UniqueFd fd_;  // holds the lock; none: unclaimed
  dev_t dev_ = 0;
  ino_t ino_ = 0;  // of the lock file
};

// The claim of the vault a VaultState has open.
class VaultOpenClaim {
 public:
  // Keeps the claim held when it is of `root`; otherwise takes the claim of `root` and only then
  // frees the one held, which a refusal leaves held.
  core::VaultResult<void> hold(const std::filesystem::path& root);
  void release();

 private:
  std::mutex mutex_;
  std::optional<VaultOpenLock> lock_;  // guarded by mutex_
};

}  // namespace sorvel
