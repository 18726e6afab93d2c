#include "app/pages/tree_watch.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <stop_token>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/pages/listing.h"
#include "core/util/log.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTreeWatchLog = "sorvel_lib::pages::tree_watch";
constexpr auto kRetryEvery = std::chrono::seconds(1);
constexpr PageWalkSkip kSkip = PageWalkSkip::HiddenAndMedia;

// Every change to an entry of a folder: written (in place or closed after writing), its modes
// or times, made, removed, moved in or out; and the folder's own end.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                      IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// A folder above the root: moved or removed, the root's path leads elsewhere.
constexpr std::uint32_t kAboveMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_MASK_ADD;
// The folder holding a link on the root's path: the link replaced or removed.
constexpr std::uint32_t kLinkHolderMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD;

std::atomic<std::uint64_t> g_next_watch{1};

// File systems whose files may change where no watch of this machine sees it (another machine,
// a user-space file system's backing store): their changes are never vouched for.
bool changes_unseen_on(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case NFS_SUPER_MAGIC: case SMB_SUPER_MAGIC: case CIFS_SUPER_MAGIC: case SMB2_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC: case V9FS_MAGIC: case CEPH_SUPER_MAGIC: case AFS_SUPER_MAGIC:
    case CODA_SUPER_MAGIC: case NCP_SUPER_MAGIC: case OCFS2_SUPER_MAGIC:
    case 0x01161970:  // GFS2
      return true;
    default:
      return false;
  }
}

std::string joined(std::string_view rel, std::string_view name) {
  std::string out;
  out.reserve(rel.size() + 1 + name.size());
  out += rel;
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

// Sorted, each once, none below another that is given.
void keep_outermost(std::vector<std::string>& paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::unordered_set<std::string_view> kept;
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (auto& p : paths) {
    bool inside = false;
    for (std::size_t slash = p.find('/'); slash != std::string::npos && !inside;
         slash = p.find('/', slash + 1))
      inside = kept.contains(std::string_view(p).substr(0, slash));
    if (inside) continue;
    out.push_back(std::move(p));
    kept.insert(out.back());
  }
  paths = std::move(out);
}

}  // namespace

struct PageTreeWatch::State {
  std::optional<core::DirWatch> dir;
  bool vouching = false;
  bool never = false;  // a tree whose changes no watch sees: "everything" for good
  bool told = false;   // the failure to watch was logged
  std::chrono::steady_clock::time_point retry_at{};
  int root_wd = -1;
  std::unordered_map<int, std::string> folders;  // watch → the folder's path in the tree
  std::map<std::string, int, std::less<>> watch_of;
  std::unordered_set<int> above;
  std::unordered_multimap<int, std::string> link_holders;  // watch → the link's name
  bool trouble = false;            // the watch no longer vouches: set it up again
  std::vector<std::string> batch;  // of the ask at hand
  // Every change since the last "everything", by the ask that read it.
  std::uint64_t seq = 1, everything_at = 1, forgotten = 0;
  std::deque<std::pair<std::uint64_t, std::string>> log;

  void set_up(const fs::path& root, const core::DirWatch::Limits& limits);
  bool watch_above(const fs::path& root);
  bool watch_below(const fs::path& root, std::string_view rel);
  void unwatch_below(const std::string& path);
  void take(const fs::path& root, const core::DirWatch::Event& ev);
};

void PageTreeWatch::State::unwatch_below(const std::string& path) {
  auto drop = [&](auto it) {
    dir->remove(it->second);
    folders.erase(it->second);
    return watch_of.erase(it);
  };
  if (auto it = watch_of.find(path); it != watch_of.end()) drop(it);
  const std::string from = path + '/', to = path + char('/' + 1);
  for (auto it = watch_of.lower_bound(from); it != watch_of.end() && it->first < to;) it = drop(it);
}

// The folders at and below `rel` that the walks enter; false when one could not be watched.
bool PageTreeWatch::State::watch_below(const fs::path& root, std::string_view rel) {
  std::stop_source failed;
  const std::size_t root_length = root.native().size();
  walk_page_tree_at(
      root, rel, kSkip,
      [&](const PageFolderAt& folder) {
        if (changes_unseen_on(folder.fd)) {
          never = true;
          failed.request_stop();
          return;
        }
        auto wd = dir->add_open(folder.fd, kFolderMask);
        if (!wd) {
          log::debug(kTreeWatchLog, "[pages] cannot watch {}: {}", folder.path, wd.error().message);
          failed.request_stop();
          return;
        }
        std::string folder_rel;
        if (folder.path.size() > root_length) {
          folder_rel = folder.path.substr(root_length);
          folder_rel.erase(0, folder_rel.find_first_not_of('/'));
        }
        auto [at, fresh] = folders.try_emplace(*wd, folder_rel);
        // One folder reached under two paths (a bind mount) would report under one of them.
        if (!fresh && at->second != folder_rel) {
          never = true;
          failed.request_stop();
          return;
        }
        watch_of[folder_rel] = *wd;
        if (folder_rel.empty()) root_wd = *wd;
      },
      nullptr, failed.get_token());
  return !failed.stop_requested();
}

// The folders above the root, and the folder holding each link on the root's path.
bool PageTreeWatch::State::watch_above(const fs::path& root) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(root, ec).lexically_normal();
  if (ec) return false;
  fs::path prefix;
  for (const auto& part : absolute) {
    prefix /= part;
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) continue;
    const fs::path holder = fs::canonical(prefix.parent_path(), ec);
    if (ec) return false;
    auto wd = dir->add(holder, kLinkHolderMask);
    if (!wd) return false;
    link_holders.emplace(*wd, part.native());
  }
  const fs::path real = fs::canonical(root, ec);
  if (ec) return false;
  for (fs::path up = real.parent_path();; up = up.parent_path()) {
    auto wd = dir->add(up, kAboveMask);
    if (!wd) return false;
    above.insert(*wd);
    if (up == up.root_path() || up.empty()) break;
  }
  return true;
}

void PageTreeWatch::State::set_up(const fs::path& root, const core::DirWatch::Limits& limits) {
  dir.reset();
  vouching = false;
  root_wd = -1;
  folders.clear();
  watch_of.clear();
  above.clear();
  link_holders.clear();
  log.clear();
  batch.clear();
  trouble = false;
  everything_at = ++seq;
  std::string why;
  if (auto opened = core::DirWatch::open(limits); !opened) {
    why = "no inotify instance: " + opened.error().message;
  } else {
    dir.emplace(std::move(*opened));
    if (!watch_above(root))
      why = "the root's path cannot be watched";
    else if (!watch_below(root, "") || root_wd < 0)
      why = never ? "its changes are not all seen here" : "a folder cannot be watched";
  }
  if (why.empty()) {
    vouching = true;
    told = false;
    return;
  }
  dir.reset();
  retry_at = std::chrono::steady_clock::now() + kRetryEvery;
  if (!told)
    log::info(kTreeWatchLog, "[pages] {} is not watched ({}); every change is looked for",
              root.string(), why);
  told = true;
}

void PageTreeWatch::State::take(const fs::path& root, const core::DirWatch::Event& ev) {
  if (trouble) return;  // set up afresh after this read anyway
  if (ev.mask & (IN_Q_OVERFLOW | IN_UNMOUNT)) {
    trouble = true;
    return;
  }
  if (above.contains(ev.wd) && (ev.mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED))) {
    trouble = true;
    return;
  }
  for (auto [at, end] = link_holders.equal_range(ev.wd); at != end; ++at)
    if ((ev.mask & IN_IGNORED) || ev.name == at->second) trouble = true;
  auto folder = folders.find(ev.wd);
  if (folder == folders.end()) return;
  if (ev.mask & (IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF)) {
    if (ev.wd == root_wd) trouble = true;
    // Gone from the tree, which its parent says; the watch stays known until the kernel drops it.
    if (ev.mask & IN_IGNORED) {
      if (auto it = watch_of.find(folder->second); it != watch_of.end() && it->second == ev.wd)
        watch_of.erase(it);
      folders.erase(folder);
    }
    return;
  }
  if (ev.name.empty()) return;
  std::string path = joined(folder->second, ev.name);
  if (ev.mask & IN_ISDIR) {
    if (ev.mask & (IN_MOVED_FROM | IN_DELETE | IN_MOVED_TO)) unwatch_below(path);
    // Made, moved in, or (its modes changed) opened to the walks now: watched from here on.
    const bool arrived = (ev.mask & (IN_CREATE | IN_MOVED_TO)) ||
                         ((ev.mask & IN_ATTRIB) && !watch_of.contains(path));
    if (arrived && !page_walk_skips(ev.name, kSkip) && !watch_below(root, path)) trouble = true;
  }
  batch.push_back(std::move(path));
}

PageTreeWatch::PageTreeWatch(fs::path root, Options options)
    : root_(std::move(root)), options_(options), id_(g_next_watch.fetch_add(1)),
      state_(std::make_unique<State>()) {
  state_->set_up(root_, options_.limits);
}

PageTreeWatch::~PageTreeWatch() = default;

bool PageTreeWatch::watching() const {
  std::shared_lock lock(mutex_);
  return state_->vouching;
}

std::size_t PageTreeWatch::folders() const {
  std::shared_lock lock(mutex_);
  return state_->folders.size();
}

PageTreeWatch::Changes PageTreeWatch::changes_since(const Cursor& cursor) {
  {
    // An ask that is up to date while the kernel has queued nothing changes nothing here: it is
    // answered side by side with the others, the queue only looked at.
    std::shared_lock lock(mutex_);
    const State& s = *state_;
    if (s.vouching && !s.trouble && cursor.watch == id_ && cursor.seq == s.seq &&
        cursor.seq >= s.everything_at && cursor.seq >= s.forgotten &&
        s.dir->wait(std::chrono::milliseconds(0)) == 0) {
      Changes out;
      out.everything = false;
      out.cursor = cursor;
      return out;
    }
  }
  std::lock_guard lock(mutex_);
  State& s = *state_;
  if (!s.vouching) {
    if (!s.never && std::chrono::steady_clock::now() >= s.retry_at) s.set_up(root_, options_.limits);
  } else {
    const auto drained = s.dir->drain([&](const core::DirWatch::Event& ev) { s.take(root_, ev); });
    if (drained == core::DirWatch::Drained::Failed) s.trouble = true;
    if (s.trouble) {
      s.set_up(root_, options_.limits);
    } else if (!s.batch.empty()) {
      ++s.seq;
      keep_outermost(s.batch);
      for (auto& p : s.batch) s.log.emplace_back(s.seq, std::move(p));
      s.batch.clear();
      while (s.log.size() > options_.kept) {
        s.forgotten = std::max(s.forgotten, s.log.front().first);
        s.log.pop_front();
      }
    }
  }
  Changes out;
  out.cursor = {id_, s.seq};
  if (!s.vouching || cursor.watch != id_ || cursor.seq < s.everything_at ||
      cursor.seq < s.forgotten || cursor.seq > s.seq)
    return out;
  out.everything = false;
  for (auto it = s.log.rbegin(); it != s.log.rend() && it->first > cursor.seq; ++it)
    out.paths.push_back(it->second);
  keep_outermost(out.paths);
  return out;
}

}  // namespace sorvel
