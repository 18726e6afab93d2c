#pragma once
// The vault's inbox: the folder `.inbox` under the vault root, where a Markdown file dropped
// by the user or another program becomes a page (app/inbox/inbox_import.h). It runs while the
// vault is unlocked: unlocking calls `start_inbox_watcher`, which imports what is already
// there and starts a thread that imports every file that is finished later — written and
// closed, or moved in — and the key lock clears the run flag of `InboxState`, which ends the
// thread within about a second. The folder is the owner's alone (0700) and is never
// committed; a link in it, or a folder that is a link, is never followed.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "app/vault/vault_lock.h"
#include "core/util/secret.h"

namespace sorvel {

class GitState;

// The managed state of the watcher: not running until an unlock starts it.
struct InboxState {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  // Counts the watcher starts: a thread whose start is not the latest stops even when a new
  // unlock has set the flag again before it looked.
  std::shared_ptr<std::atomic<std::uint64_t>> generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

struct InboxServices {
  // The vault search's hook for a written page (it copes with an index the key lock closed);
  // empty: imports wait for the next rebuild. Called from the watcher thread too.
  std::function<void(const Page&)> index;
  std::shared_ptr<GitState> git;               // none: not handed to the batched commit
  std::function<void(std::string_view)> emit;  // the interface's events; may be called from the thread
};

// A no-op while the flag is set. Otherwise creates the folder (0700, an existing one made so),
// sets the flag, imports the entries already there, and starts the thread, which takes over
// `key` (zeroed when it ends).
void start_inbox_watcher(const std::filesystem::path& root, core::SecretBytes key,
                         InboxState& inbox, const InboxServices& services);

// `hooks` with `start_inbox` set to this watcher over `inbox`, importing through the hooks'
// `index_page` (as they are now: set the search hooks first), `git` and `emit`, and
// `stop_inbox` to the end of it.
std::shared_ptr<const VaultHooks> with_inbox_watcher(std::shared_ptr<const VaultHooks> hooks,
                                                     std::shared_ptr<InboxState> inbox,
                                                     std::shared_ptr<GitState> git,
                                                     std::function<void(std::string_view)> emit);

// True when `path` names a Markdown file (an exact ".md" extension after a non-empty stem) that
// is not a symbolic link and lies inside `inbox_dir`; each refusal but the name's is logged.
bool inbox_path_is_inside(const std::filesystem::path& path, const std::filesystem::path& inbox_dir);

}  // namespace sorvel
