#include "app/inbox/inbox_watcher.h"

#include <sys/stat.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "app/inbox/imported_sources.h"
#include "app/inbox/inbox_import.h"
#include "core/util/dir_watch.h"
#include "core/util/file.h"
#include "core/util/log.h"
#include "core/util/thread.h"

namespace sorvel {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kInboxWatcherLog = "sorvel_lib::inbox";

// Only finished files: a file written in pieces is reported once it is closed, and one written
// elsewhere and moved in at once. Creation and modification reports would hand over files that
// are still being written.
constexpr std::uint32_t kImportEvents = IN_CLOSE_WRITE | IN_MOVED_TO;
constexpr std::uint32_t kGoneEvents = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

struct WatcherThread {
  fs::path inbox_dir;
  fs::path root;
  core::SecretBytes key;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  std::uint64_t mine = 0;
  InboxServices services;
  core::DirWatch watch;

  bool live() const { return running->load() && generation->load() == mine; }
};

// The inbox folder, owner-only; false (logged) when it cannot be made so or is not a real
// folder (a link to elsewhere would pull outside files into the vault and delete them there).
bool prepare_inbox_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  struct stat st {};
  if (ec || ::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::chmod(dir.c_str(), 0700) != 0) {
    log::warn(kInboxWatcherLog, "[inbox] Failed to create inbox directory");
    return false;
  }
  return true;
}

core::IoResult<core::DirWatch> open_watch(const fs::path& dir) {
  auto watch = core::DirWatch::open();
  if (!watch) return watch;
  if (auto wd = watch->add(dir, kImportEvents | IN_ONLYDIR | IN_DONT_FOLLOW | IN_DELETE_SELF |
                                    IN_MOVE_SELF);
      !wd)
    return std::unexpected(wd.error());
  return watch;
}

// The entries directly in the folder, in the order the directory gives; sub-folders are not
// looked into.
std::vector<fs::path> list_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    if (it->symlink_status(kind_ec).type() == fs::file_type::directory) continue;
    out.push_back(dir / it->path().filename());
  }
  return out;
}

// The entry `name` of the inbox, when it may be imported. Whatever fails for one file is
// logged and the caller goes on with the next: an exception would end the unlock or the
// watcher thread, and with it the program.
void import_entry(const fs::path& dir, std::string_view name, const InboxImportEnv& env) noexcept {
  try {
    const fs::path path = dir / fs::path(std::string(name));
    try {
      if (inbox_path_is_inside(path, dir)) import_inbox_file(path, env);
    } catch (const std::exception& e) {
      log::error(kInboxWatcherLog, "[inbox] Failed to import {}: {}", path.string(), e.what());
    }
  } catch (...) {
  }
}

void import_all(const fs::path& dir, const InboxImportEnv& env, const std::function<bool()>& go_on) {
  for (const fs::path& p : list_entries(dir)) {
    if (!go_on()) return;
    import_entry(dir, p.filename().native(), env);
  }
}

// Sources that are gone need no remembering: the same file dropped again is a new import.
void forget_removed_sources(const fs::path& dir, const InboxImportEnv& env) {
  std::error_code ec;
  if (!fs::exists(env.root / ".zuzovidodod" / "inbox-imported.json", ec)) return;
  std::vector<std::string> present;
  for (const fs::path& p : list_entries(dir)) {
    if (auto text = read_inbox_source(p))
      present.push_back(imported_source_digest(p.filename().native(), *text, env.key));
  }
  keep_only_imported(env.root, present);
}

InboxImportEnv thread_env(const WatcherThread& t) {
  return InboxImportEnv{t.root, t.key.span(), t.services.index, t.services.git.get(), t.services.emit};
}

void inbox_watch_loop(WatcherThread t) {
  core::set_thread_name("inbox-watcher");
  log::info(kInboxWatcherLog, "[inbox] Watching {}", t.inbox_dir.string());
  const InboxImportEnv env = thread_env(t);
  const auto go_on = [&t] { return t.live(); };
  bool folder_gone = false;
  while (!folder_gone && t.live()) {
    const int ready = t.watch.wait(std::chrono::seconds(1));
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno != EINTR) {
        log::warn(kInboxWatcherLog, "[inbox] Watch error: {}",
                  core::IoError::from_errno(errno).message);
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      continue;
    }
    t.watch.drain([&](const core::DirWatch::Event& ev) {
      if (ev.mask & IN_Q_OVERFLOW) {
        log::warn(kInboxWatcherLog, "[inbox] Watch error: {}",
                  "event queue overflow; looking at the whole folder");
        import_all(t.inbox_dir, env, go_on);
      } else if (ev.mask & kGoneEvents) {
        folder_gone = true;
      } else if ((ev.mask & kImportEvents) && !(ev.mask & IN_ISDIR) && !ev.name.empty() && t.live()) {
        import_entry(t.inbox_dir, ev.name, env);
      }
    });
  }
  // The thread is detached: its crypto library state is released here, while it still runs,
  // rather than by the thread's exit, which may race the end of the process.
  OPENSSL_thread_stop();
  log::info(kInboxWatcherLog, "[inbox] Watcher stopped");
  // Without its folder the watcher can do nothing more: the next unlock may start a new one.
  if (folder_gone && t.generation->load() == t.mine) t.running->store(false);
}

}  // namespace

bool inbox_path_is_inside(const fs::path& path, const fs::path& inbox_dir) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "md") != 0)
    return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    log::warn(kInboxWatcherLog, "[inbox] Ignoring symlink: {}", path.string());
    return false;
  }
  std::error_code ec1, ec2;
  const fs::path file = fs::canonical(path, ec1);
  const fs::path dir = fs::canonical(inbox_dir, ec2);
  if (ec1 || ec2) {
    log::warn(kInboxWatcherLog, "[inbox] Could not resolve {}; skipping", path.string());
    return false;
  }
  auto [d, f] = std::mismatch(dir.begin(), dir.end(), file.begin(), file.end());
  if (d != dir.end()) {
    log::warn(kInboxWatcherLog, "[inbox] Path escapes inbox dir: {}", path.string());
    return false;
  }
  return true;
}

std::shared_ptr<const VaultHooks> with_inbox_watcher(std::shared_ptr<const VaultHooks> hooks,
                                                     std::shared_ptr<InboxState> inbox,
                                                     std::shared_ptr<GitState> git,
                                                     std::function<void(std::string_view)> emit) {
  auto out = std::make_shared<VaultHooks>(hooks ? *hooks : VaultHooks{});
  if (!inbox) return out;
  InboxServices services{out->index_page, std::move(git), std::move(emit)};
  out->start_inbox = [inbox, services](const fs::path& root, core::SecretBytes key) {
    start_inbox_watcher(root, std::move(key), *inbox, services);
  };
  out->stop_inbox = [inbox = std::move(inbox)] { inbox->running->store(false); };
  return out;
}

void start_inbox_watcher(const fs::path& root, core::SecretBytes key, InboxState& inbox,
                         const InboxServices& services) {
  bool expected = false;
  if (!inbox.running->compare_exchange_strong(expected, true)) return;
  const std::uint64_t mine = inbox.generation->fetch_add(1) + 1;
  const fs::path dir = root / ".inbox";
  if (!prepare_inbox_dir(dir)) {
    inbox.running->store(false);
    return;
  }
  // Watching begins before the listing, so a file finished during the start-up import is
  // reported rather than missed until the next unlock.
  auto watch = open_watch(dir);

  const InboxImportEnv env{root, key.span(), services.index, services.git.get(), services.emit};
  // A lock or a vault switch during the start-up import ends it before the next file.
  const auto live = [&inbox, mine] {
    return inbox.running->load() && inbox.generation->load() == mine;
  };
  import_all(dir, env, live);
  if (!live()) return;
  forget_removed_sources(dir, env);

  if (!watch) {
    log::error(kInboxWatcherLog, "[inbox] Failed to watch {}: {}", dir.string(),
               watch.error().message);
    inbox.running->store(false);
    return;
  }
  WatcherThread t{dir, root, std::move(key), inbox.running, inbox.generation, mine, services,
                  std::move(*watch)};
  try {
    std::thread(inbox_watch_loop, std::move(t)).detach();
  } catch (const std::system_error& e) {
    log::error(kInboxWatcherLog, "[inbox] Failed to create watcher: {}", e.what());
    inbox.running->store(false);
  }
}

}  // namespace sorvel
