#include "app/local_api/request_files.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "app/local_api/approval.h"
#include "core/sync/sync_state.h"
#include "core/util/dir_watch.h"
#include "core/util/file.h"
#include "core/util/file_stamp.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

using Stamp = core::FileStamp;

std::optional<Stamp> stamp_of(const fs::path& p) { return core::file_stamp(p); }

// Requests received by this thread's connection loop (none on other threads).
thread_local std::uint64_t t_received = 0;

// Tells a thread whether the folders that hold these files (`.zuzovidodod` and its `internal`)
// may have changed since it last asked. Every change to a file in them, a write in place as much
// as a replacement, is queued by the kernel before the writer's call returns, so a change made
// before a request was sent is seen when the request asks. While nothing was queued, what the
// thread last read of them still holds and no file is looked at. The watch follows the folders
// themselves; that the path still leads to them is looked at once a second. Without a watch
// (none to be had, a folder missing) every ask answers "changed", and the files are stamped.
class FolderWatch {
 public:
  FolderWatch() = default;
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The count of changes seen: it moves whenever something may have changed since the last
  // ask. A value read at or after this count's last move still holds while it stays.
  std::uint64_t changes(const fs::path& root) {
    // Asked once since the last request came in on this thread: whatever was changed before any
    // request now running here was sent had been queued by then.
    if (t_received != 0 && asked_after_ == t_received && root.native() == root_) return changes_;
    asked_after_ = t_received;
    const auto now = std::chrono::steady_clock::now();
    if (root.native() != root_) {
      watch(root, now);
    } else if (!quiet()) {
      rewatch(now);
    } else if (now >= next_path_look_) {
      next_path_look_ = now + kPathLookEvery;
      if (identity_of(meta_dir()) != meta_id_) watch(root, now);
    }
    return changes_;
  }
  bool watching() const { return meta_wd_ >= 0 && internal_wd_ >= 0; }

 private:
  static constexpr auto kPathLookEvery = std::chrono::seconds(1);
  static constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                         IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                         IN_MOVE_SELF;

  fs::path meta_dir() const { return fs::path(root_) / ".zuzovidodod"; }

  static std::optional<std::pair<dev_t, ino_t>> identity_of(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
  }

  // Nothing queued since the last ask. A read error counts as a change.
  bool quiet() {
    return dir_ && dir_->drain([](const core::DirWatch::Event&) {}) == core::DirWatch::Drained::Quiet;
  }

  void watch(const fs::path& root, std::chrono::steady_clock::time_point now) {
    root_ = root.native();
    dir_.reset();
    meta_wd_ = internal_wd_ = -1;
    if (auto opened = core::DirWatch::open()) dir_.emplace(std::move(*opened));
    rewatch(now);
  }

  // After a change: the watches are made again where one is missing (a folder made or moved
  // in, a watch the kernel dropped); adding an existing one keeps it. The count moves first, so
  // every value is stamped again after this; what changes from here on is queued for the next
  // ask.
  void rewatch(std::chrono::steady_clock::time_point now) {
    ++changes_;
    next_path_look_ = now + kPathLookEvery;
    meta_id_ = identity_of(meta_dir());
    if (!dir_) return;
    meta_wd_ = dir_->add(meta_dir(), kMask | IN_ONLYDIR).value_or(-1);
    internal_wd_ = dir_->add(meta_dir() / "internal", kMask | IN_ONLYDIR).value_or(-1);
  }

  std::string root_;
  std::optional<core::DirWatch> dir_;
  int meta_wd_ = -1, internal_wd_ = -1;
  std::optional<std::pair<dev_t, ino_t>> meta_id_;
  std::chrono::steady_clock::time_point next_path_look_;
  std::uint64_t changes_ = 0;
  std::uint64_t asked_after_ = 0;  // the count of requests received when last asked
};

// One per thread, like the caches: each loop asks for itself, so one loop never takes in a
// change that another is yet to see.
FolderWatch& folder_watch() {
  static thread_local FolderWatch watch;
  return watch;
}

// One per thread and kind of file: the connections' loops look their files up without a lock
// between them, at the price of each loop parsing a changed file once for itself. The entries
// are the vaults' (by root), each for the one file of this kind there; a missing file has no
// stamp, and its value is kept under that too.
template <class T>
class StampCache {
 public:
  using MaybeStamp = std::optional<Stamp>;
  // The value kept for the vault at `root` while the thread's folder watch saw no change since
  // it was stamped.
  std::shared_ptr<const T> unchanged(const fs::path& root, std::uint64_t changes) const {
    auto it = entries_.find(root.native());
    if (it == entries_.end() || it->second.changes != changes) return nullptr;
    return it->second.value;
  }
  std::shared_ptr<const T> find(const fs::path& root, const MaybeStamp& s, std::uint64_t changes) {
    auto it = entries_.find(root.native());
    if (it == entries_.end() || !(it->second.stamp == s)) return nullptr;
    it->second.changes = changes;
    return it->second.value;
  }
  void put(const fs::path& root, const MaybeStamp& s, std::shared_ptr<const T> v,
           std::uint64_t changes) {
    entries_[root.native()] = {s, std::move(v), changes};
  }

 private:
  struct Entry {
    MaybeStamp stamp;
    std::shared_ptr<const T> value;
    std::uint64_t changes = 0;  // the watch's count when last stamped; 0: never to be trusted
  };
  std::unordered_map<std::string, Entry> entries_;
};

// The value of the vault's file that `file_of(root)` names, as `read` makes it (null: not
// kept), parsed again only when the file's stamp moved, and not even stamped (nor its path
// built) while the thread's folder watch saw no change.
template <class T, class FileOf, class Read>
std::shared_ptr<const T> request_value(StampCache<T>& cache, const fs::path& root, FileOf file_of,
                                       Read read) {
  FolderWatch& watch = folder_watch();
  const std::uint64_t seen = watch.changes(root);
  const std::uint64_t changes = watch.watching() ? seen : 0;
  if (changes != 0)
    if (auto hit = cache.unchanged(root, changes)) return hit;
  const fs::path file = file_of(root);
  const auto before = stamp_of(file);
  if (auto hit = cache.find(root, before, changes)) return hit;
  auto value = read();
  // Kept only when the file was the same before and after: the reader may have repaired it.
  if (value && stamp_of(file) == before) cache.put(root, before, value, changes);
  return value;
}

}  // namespace

void note_request_received() { ++t_received; }

std::shared_ptr<const core::VaultConfig> request_config(const fs::path& root) {
  static thread_local StampCache<core::VaultConfig> cache;
  return request_value(cache, root, core::config_path, [&] {
    return std::make_shared<const core::VaultConfig>(core::read_config(root));
  });
}

std::expected<std::shared_ptr<const ClientRegistry>, std::string> request_registry(
    const fs::path& root) {
  static thread_local StampCache<ClientRegistry> cache;
  std::string failed;
  auto reg = request_value(cache, root, clients_path, [&]() -> std::shared_ptr<const ClientRegistry> {
    auto loaded = load_client_registry(root);
    if (!loaded) {
      failed = loaded.error();
      return nullptr;
    }
    return std::make_shared<const ClientRegistry>(std::move(*loaded));
  });
  if (!reg) return std::unexpected(failed);
  return reg;
}

std::optional<std::uint64_t> request_synced_version(const fs::path& root) {
  static thread_local StampCache<std::optional<std::uint64_t>> cache;
  auto version = request_value(cache, root, core::sync_state_path, [&] {
    std::optional<std::uint64_t> v;
    auto state = core::load_sync_state_v2(root);  // a missing file is no state
    if (state && *state) v = (*state)->last_synced_version;
    return std::make_shared<const std::optional<std::uint64_t>>(v);
  });
  return *version;
}

std::shared_ptr<const std::vector<Grant>> request_grants(const fs::path& root) {
  static thread_local StampCache<std::vector<Grant>> cache;
  // A missing, unreadable or malformed file holds no grant.
  return request_value(cache, root, grants_path,
                       [&] { return std::make_shared<const std::vector<Grant>>(load_grants(root)); });
}

}  // namespace sorvel
