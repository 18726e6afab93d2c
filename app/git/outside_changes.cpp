#include "app/git/outside_changes.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/git/git_state.h"
#include "app/git/gitignore.h"
#include "core/sync/device_local.h"

namespace sorvel {

void follow_work_tree(GitState& state, std::shared_ptr<PageTreeWatch> watch) {
  OutsideChanges& o = *state.shared().outside;
  std::lock_guard lock(o.mutex);
  o.watch = std::move(watch);
  o.cursor = {};
}

namespace {

// Whether a change of this vault-relative path can change what a commit holds.
bool history_may_hold(std::string_view path) {
  if (core::is_device_local_path(path)) return false;
  if (path == ".git" || path.starts_with(".git/")) return false;
  if (path.ends_with(".tmp")) return false;
  return !is_editor_temporary(path);
}

}  // namespace

void record_outside_changes(GitShared& shared) {
  OutsideChanges& o = *shared.outside;
  std::shared_ptr<PageTreeWatch> watch;
  PageTreeWatch::Cursor cursor;
  {
    std::lock_guard lock(o.mutex);
    if (!o.watch) return;
    watch = o.watch;
    cursor = o.cursor;
  }
  std::optional<std::filesystem::path> root;
  {
    auto guard = shared.batch_lock.lock();
    if (shared.batch_lock.poisoned()) return;
    root = shared.batch.vault_path;
  }
  if (!root || *root != watch->root()) return;
  const bool first = cursor.watch == 0;
  PageTreeWatch::Changes changes = watch->changes_since(cursor);
  {
    std::lock_guard lock(o.mutex);
    if (o.watch != watch) return;  // handed another watch meanwhile: its own first ask comes
    o.cursor = changes.cursor;
  }
  if (first) {
    // What the tree held before the first ask is the open's to find: look at it against HEAD.
    auto guard = shared.batch_lock.lock();
    if (!shared.batch_lock.poisoned() && shared.batch.vault_path == root)
      shared.batch.check_work_tree = true;
    return;
  }
  if (changes.everything ||
      std::any_of(changes.paths.begin(), changes.paths.end(), history_may_hold))
    record_default_change(shared, *root);
}

}  // namespace sorvel
