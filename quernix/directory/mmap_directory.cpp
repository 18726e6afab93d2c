/*
 * Gives access to files below one canonical root folder; clones share Inner, which holds the
 * cache, its mutex and the watches. get_file_handle opens a file, records its identity and hands
 * out views that jointly own an MmapRegion; changed_since_read later compares those records with
 * the disk. New files go through a SyncingFileWriter, whose terminate calls sync them.
 * write_atomically then replaces a small file, and when it is given a group of such writers, their
 * syncs must succeed before its rename. Paths from callers pass check_relative before they are
 * joined to the root.
 */
#include "quernix/directory/mmap_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "quernix/common/log.h"
#include "quernix/common/process_id.h"
#include "quernix/directory/data_sync.h"
#include "quernix/directory/file_watcher.h"
#include "quernix/directory/terminate_group.h"

namespace quernix {

namespace {

constexpr std::string_view kMmapDirectoryLog = "quernix::directory::mmap_directory";
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// Call it right after the failing call, because a later close or free may overwrite errno.
IoError last_error() { return IoError::from_errno(errno); }

// Files up to this size are read into memory instead of mapped: a writer per edit opens every
// segment to apply its deletes, and unmapping dozens of small maps per commit costs each one a
// flush of every processor's page tables.
constexpr size_t kReadWholeBelow = 64 * 1024;

// The bytes of one mapped or read file; unmapped or freed when the last view goes away.
struct MmapRegion {
  MmapRegion(void* a, size_t l, bool m) : addr(a), len(l), mapped(m) {}
  // A copy would release the same address twice; views share one region through shared_ptr
  // instead.
  MmapRegion(const MmapRegion&) = delete;
  MmapRegion& operator=(const MmapRegion&) = delete;
  ~MmapRegion() {
    if (mapped) {
      ::munmap(addr, len);
    } else {
      std::free(addr);
    }
  }
  void* addr;
  size_t len;
  bool mapped;
  // The file as it was opened: a mapping shows what another program writes into it, and a cut
  // ends a read of the part that went.
  dev_t dev = 0;
  // Together with dev this names the file itself, so a replacement by rename shows even when size
  // and time are equal.
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
};

// The whole file at fd, of length len, in a buffer of its own.
std::expected<void*, IoError> read_whole(int fd, size_t len) {
  auto* buffer = static_cast<uint8_t*>(std::malloc(len));
  if (buffer == nullptr) return std::unexpected(IoError::from_errno(ENOMEM));
  size_t done = 0;
  // pread may give less than asked: with len 10 and a first read of 6, the next asks for 4 bytes
  // at offset 6. A zero before len is an error, as the rest of the buffer would stay unfilled.
  while (done < len) {
    const ssize_t n = ::pread(fd, buffer + done, len - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      IoError err = n < 0 ? last_error() : IoError::custom(IoErrorKind::UnexpectedEof, "file shrank while read");
      std::free(buffer);
      return std::unexpected(err);
    }
    done += static_cast<size_t>(n);
  }
  return buffer;
}

std::optional<IoError> check_relative(const std::filesystem::path& p) {
  // Joining an absolute path to the root would drop the root, and an empty one would name the root
  // itself.
  if (p.empty() || p.is_absolute()) {
    return IoError::custom(IoErrorKind::InvalidInput,
                           "path " + debug_path(p) + " is not relative to the index folder");
  }
  // Whole components are compared, so "a..b" passes while "a/../b" is refused although it would
  // end inside the root.
  for (const auto& part : p) {
    if (part == "..") {
      return IoError::custom(IoErrorKind::InvalidInput,
                             "path " + debug_path(p) + " leaves the index folder");
    }
  }
  return std::nullopt;
}

// Owns fd_ and writes to it without a buffer, so flush has nothing to push out. Data is durable
// only after terminate_ref, or begin_terminate followed by end_terminate, has succeeded.
class SyncingFileWriter final : public TerminatingWrite {
 public:
  explicit SyncingFileWriter(int fd) : fd_(fd) {}
  ~SyncingFileWriter() override {
    // Members are destroyed after this body, so without the reset the descriptor would close
    // before the sync begun on it is dropped.
    sync_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) return std::unexpected(last_error());
    return static_cast<size_t>(n);
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override {
    while (::fdatasync(fd_) != 0) {
      if (errno != EINTR) return std::unexpected(last_error());
    }
    return {};
  }
  // Starts the sync and returns, so that the syncs of several files can overlap; end_terminate
  // collects the result.
  IoResult<void> begin_terminate() override {
    auto started = PendingDataSync::start(fd_);
    if (!started) return std::unexpected(started.error());
    sync_.emplace(std::move(*started));
    return {};
  }
  IoResult<void> end_terminate() override {
    if (!sync_) return {};
    auto r = sync_->wait();
    sync_.reset();
    return r;
  }

 private:
  int fd_;
  std::optional<PendingDataSync> sync_;  // begun, not yet waited for: before fd_ closes
};

// The flock lasts until the descriptor closes. The file stays on disk, because removing it would
// let one process hold the old inode while another locks a new file of the same name.
class LockFileGuard final : public LockGuard {
 public:
  LockFileGuard(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~LockFileGuard() override {
    log::debug(kMmapDirectoryLog, "Releasing lock " + debug_path(path_));
    ::close(fd_);
  }

 private:
  std::filesystem::path path_;
  int fd_;
};

IoResult<void> sync_fd(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return {};
}

// Goes on after short writes: of 10 bytes with 4 written, the next call gets the last 6. An empty
// span succeeds at once, and a write of zero bytes is an error because retrying could loop
// forever.
IoResult<void> write_fd_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) {
      return std::unexpected(
          IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

// The name only has to differ from the other temporary files (O_EXCL catches a clash), so the
// system's random source seeds a counter once per process instead of being asked for each file;
// the counter's steps are mixed so that names do not follow each other.
std::string random_suffix() {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> counter{0};
  static std::atomic<pid_t> seeded_in{0};
  // A forked child inherits the counter but has another process id, so it seeds anew instead of
  // repeating its parent's names. The initial 0 forces the first seeding.
  if (seeded_in.load(std::memory_order_relaxed) != current_process_id()) {
    uint64_t seed = 0;
    size_t got = 0;
    auto* raw = reinterpret_cast<uint8_t*>(&seed);
    while (got < sizeof seed) {
      ssize_t n = ::getrandom(raw + got, sizeof seed - got, 0);
      if (n > 0) got += static_cast<size_t>(n);
    }
    counter.store(seed, std::memory_order_relaxed);
    seeded_in.store(current_process_id(), std::memory_order_relaxed);
  }
  uint64_t bits = counter.fetch_add(0x9e3779b97f4a7c15, std::memory_order_relaxed);
  bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9;
  bits = (bits ^ (bits >> 27)) * 0x94d049bb133111eb;
  bits ^= bits >> 31;
  std::string out;
  // Uses the six lowest bytes, one per character: a byte of 200 gives 200 % 62 = 14, the letter O.
  for (int i = 0; i < 6; ++i, bits >>= 8) out += kChars[(bits & 0xff) % 62];
  return out;
}

}  // namespace

// cache_mutex guards everything here that changes after construction, apart from the watcher.
// Views hold only their region, not Inner, so they may outlive the directory.
struct MmapDirectory::Inner {
  std::filesystem::path root_path;
  mutable std::mutex cache_mutex;
  // Keyed by full path. Weak pointers keep the cache from holding bytes after the last view is
  // gone; an expired entry is dropped when its name is opened again or a look reaches it.
  std::map<std::string, std::weak_ptr<MmapRegion>> cache;
  // Cached files found deleted: their views keep their bytes, and the engine never writes a
  // deleted name again, so the look before each search passes over them from then on.
  std::set<std::string> gone;
  uint64_t hits = 0;
  uint64_t misses = 0;
  MetaFileWatcher watcher;
  // What happens in the folder, so the look before each search stats the files only after
  // something did: one read that finds nothing costs far less than a stat of every file.
  // Without it (no watch could be had) every look stats them.
  int folder_events = -1;
  // Stays true until a look has passed the whole cache without finding a change, so a look that
  // ended early is repeated even without a new event.
  bool look_due = true;
  // A file below a subfolder is out of the watch's sight: then every look stats.
  bool files_below = false;

  // root is moved from by the first initializer, so watcher is built from the member, which has to
  // be declared before it.
  explicit Inner(std::filesystem::path root)
      : root_path(std::move(root)), watcher(root_path / "meta.json") {
    // Non-blocking, since anything_happened reads until the queue is empty while the cache lock is
    // held and would otherwise hang there.
    folder_events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    constexpr uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                  IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    if (folder_events >= 0 && ::inotify_add_watch(folder_events, root_path.c_str(), kChanges) < 0) {
      ::close(folder_events);
      folder_events = -1;
    }
  }
  ~Inner() {
    watcher.stop();
    if (folder_events >= 0) ::close(folder_events);
  }

  // With the cache lock held: whether the folder may have changed since the last whole look.
  bool anything_happened() {
    if (folder_events < 0 || files_below) return true;
    alignas(struct inotify_event) char events[4096];
    for (;;) {
      ssize_t n = ::read(folder_events, events, sizeof events);
      if (n > 0) {
        look_due = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // A watch that cannot be read is given up, and from then on each look stats the files.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        ::close(folder_events);
        folder_events = -1;
        return true;
      }
      return look_due;
    }
  }
};

std::expected<MmapDirectory, OpenDirectoryError> MmapDirectory::open(
    const std::filesystem::path& path) {
  struct stat st;
  // stat follows links, so a dangling link is reported as DoesNotExist. Errors carry the path as
  // given, not the canonical one.
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(
        OpenDirectoryError{OpenDirectoryError::Kind::DoesNotExist, path, std::nullopt});
  }
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) {
    return std::unexpected(OpenDirectoryError{OpenDirectoryError::Kind::IoError, path,
                                              IoError::from_errno(ec.value())});
  }
  if (!std::filesystem::is_directory(canonical, ec)) {
    return std::unexpected(
        OpenDirectoryError{OpenDirectoryError::Kind::NotADirectory, path, std::nullopt});
  }
  return MmapDirectory(std::make_shared<Inner>(canonical));
}

IoResult<void> MmapDirectory::create_index_folder(const std::filesystem::path& path) {
  std::filesystem::path current;
  // Goes down one component at a time: "vault/index" makes "vault", then "vault/index". Folders
  // that exist are passed over and keep their mode.
  for (const auto& part : path) {
    current /= part;
    if (::mkdir(current.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      return std::unexpected(last_error());
    }
  }
  return {};
}

const std::filesystem::path& MmapDirectory::root_path() const { return inner_->root_path; }

MmapDirectory::CacheCounters MmapDirectory::cache_counters() const {
  std::lock_guard lock(inner_->cache_mutex);
  return {inner_->hits, inner_->misses};
}

std::unique_ptr<Directory> MmapDirectory::box_clone() const {
  // The clone shares the cache, counters and watches. make_unique could not call the private
  // constructor.
  return std::unique_ptr<Directory>(new MmapDirectory(inner_));
}

std::string MmapDirectory::debug() const {
  return "MmapDirectory(" + debug_path(inner_->root_path) + ")";
}

std::expected<std::shared_ptr<const FileHandle>, OpenReadError> MmapDirectory::get_file_handle(
    const std::filesystem::path& path) const {
  log::debug(kMmapDirectoryLog, "Open Read " + debug_path(path));
  if (auto bad = check_relative(path)) return std::unexpected(OpenReadError::io(*bad, path));
  const std::filesystem::path full = inner_->root_path / path;
  // Held through the open and the read, so two threads asking for the same file get one region and
  // not two.
  std::lock_guard lock(inner_->cache_mutex);
  auto it = inner_->cache.find(full.native());
  if (it != inner_->cache.end()) {
    // A hit does not look at the disk: while a view lives, the name keeps giving the bytes of its
    // first open, even after delete_file.
    if (auto region = it->second.lock()) {
      inner_->hits += 1;
      OwnedBytes bytes(region, static_cast<const uint8_t*>(region->addr), region->len);
      return std::make_shared<const OwnedBytesHandle>(std::move(bytes), !region->mapped);
    }
    inner_->cache.erase(it);
  }
  inner_->misses += 1;
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::unexpected(OpenReadError::file_does_not_exist(full));
    return std::unexpected(OpenReadError::io(last_error(), full));
  }
  struct stat st;
  // Asks the descriptor, not the path, so the recorded identity belongs to the file being read
  // even if its name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    IoError err = last_error();
    ::close(fd);
    return std::unexpected(OpenReadError::io(err, full));
  }
  // mmap refuses a length of zero. An empty file gets no cache entry, so each open counts as a
  // miss and changed_since_read does not look at it.
  if (st.st_size == 0) {
    ::close(fd);
    return std::make_shared<const OwnedBytesHandle>(OwnedBytes());
  }
  size_t len = static_cast<size_t>(st.st_size);
  std::shared_ptr<MmapRegion> region;
  // A file of 65,535 bytes is read whole; one of 65,536 is mapped.
  if (len < kReadWholeBelow) {
    auto read = read_whole(fd, len);
    ::close(fd);
    if (!read) return std::unexpected(OpenReadError::io(read.error(), full));
    region = std::make_shared<MmapRegion>(*read, len, false);
  } else {
    void* addr = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
    // Taken before close can change errno, and used only if the map failed. The map stays valid
    // once the descriptor is closed.
    IoError map_error = last_error();
    ::close(fd);
    if (addr == MAP_FAILED) return std::unexpected(OpenReadError::io(map_error, full));
    region = std::make_shared<MmapRegion>(addr, len, true);
  }
  region->dev = st.st_dev;
  region->ino = st.st_ino;
  region->size = st.st_size;
  region->mtime = st.st_mtim;
  const void* addr = region->addr;
  inner_->cache[full.native()] = region;
  // The name may have been found deleted earlier and exist again; if it stayed in gone, later
  // looks would skip it.
  inner_->gone.erase(full.native());
  // inotify watches one folder, not its subfolders. For "sub/a" the parent is not the root, so the
  // flag is set, and it is never cleared.
  if (full.parent_path() != inner_->root_path) inner_->files_below = true;
  OwnedBytes bytes(region, static_cast<const uint8_t*>(addr), len);
  return std::make_shared<const OwnedBytesHandle>(std::move(bytes), !region->mapped);
}

std::expected<void, DeleteFileError> MmapDirectory::delete_file(
    const std::filesystem::path& path) const {
  if (auto bad = check_relative(path)) return std::unexpected(DeleteFileError::io(*bad, path));
  const std::filesystem::path full = inner_->root_path / path;
  // Removes only the name: the cache entry and living views keep the bytes.
  if (::unlink(full.c_str()) != 0) {
    if (errno == ENOENT) return std::unexpected(DeleteFileError::file_does_not_exist(path));
    return std::unexpected(DeleteFileError::io(last_error(), path));
  }
  return {};
}

std::expected<bool, OpenReadError> MmapDirectory::exists(const std::filesystem::path& path) const {
  if (auto bad = check_relative(path)) return std::unexpected(OpenReadError::io(*bad, path));
  struct stat st;
  if (::stat((inner_->root_path / path).c_str(), &st) == 0) return true;
  // ENOTDIR means that an earlier part of the path is not a folder, so nothing can exist below it.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(OpenReadError::io(last_error(), path));
}

std::expected<WritePtr, OpenWriteError> MmapDirectory::open_write(
    const std::filesystem::path& path) const {
  log::debug(kMmapDirectoryLog, "Open Write " + debug_path(path));
  if (auto bad = check_relative(path)) return std::unexpected(OpenWriteError::io(*bad, path));
  const std::filesystem::path full = inner_->root_path / path;
  // O_EXCL makes the check and the creation one step, so an existing file is never truncated.
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    if (errno == EEXIST) return std::unexpected(OpenWriteError::file_already_exists(path));
    return std::unexpected(OpenWriteError::io(last_error(), path));
  }
  return WritePtr(std::make_unique<SyncingFileWriter>(fd));
}

// Bypasses the cache, so it reads what the disk has now and leaves nothing for changed_since_read
// to compare. If the name is replaced by rename during the read, the descriptor stays on the old
// file and gives one version.
std::expected<std::vector<uint8_t>, OpenReadError> MmapDirectory::atomic_read(
    const std::filesystem::path& path) const {
  if (auto bad = check_relative(path)) return std::unexpected(OpenReadError::io(*bad, path));
  int fd = ::open((inner_->root_path / path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::unexpected(OpenReadError::file_does_not_exist(path));
    return std::unexpected(OpenReadError::io(last_error(), path));
  }
  std::vector<uint8_t> out;
  struct stat st;
  // The size is only a hint for reserve; the loop below reads to the end of the file whatever
  // fstat gave.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      IoError err = last_error();
      ::close(fd);
      return std::unexpected(OpenReadError::io(err, path));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

namespace {

// Writes path through a temporary file renamed over it once the file's data is synced; with
// sync_folder, the folder's sync and the ends of `files` overlap with that data sync, and all
// are done before the rename.
IoResult<void> write_atomically(const std::filesystem::path& root,
                                const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                bool sync_folder, TerminateGroup* files) {
  if (auto bad = check_relative(path)) return std::unexpected(*bad);
  const std::filesystem::path full = root / path;
  const std::filesystem::path folder = full.parent_path();
  if (folder.empty()) {
    return std::unexpected(IoError::custom(
        IoErrorKind::InvalidInput, "Path " + debug_path(full) + " does not have parent directory."));
  }
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 65536 && fd < 0; ++attempt) {
    // Placed in the target's own folder, because rename cannot cross file systems.
    temp = folder / (".tmp" + random_suffix());
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0 && errno != EEXIST && errno != EADDRINUSE) return std::unexpected(last_error());
  }
  if (fd < 0) {
    return std::unexpected(
        IoError::custom(IoErrorKind::AlreadyExists, "too many temporary files exist"));
  }
  int folder_fd = -1;
  // Every failure once the temporary file exists goes through here. A descriptor already closed is
  // set to -1 so that it is not closed twice.
  auto fail = [&](IoError e) -> IoResult<void> {
    if (fd >= 0) ::close(fd);
    if (folder_fd >= 0) ::close(folder_fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };
  if (auto r = write_fd_all(fd, bytes); !r) return fail(r.error());
  if (sync_folder) {
    folder_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return fail(last_error());
    // Every sync is waited for whatever another one gave, before the descriptors close.
    std::optional<IoError> first;
    auto note = [&first](IoResult<void> r) {
      // Keeps the first failure in waiting order: group, data, folder. If the group gives EIO and
      // the data sync ENOSPC, the caller gets EIO.
      if (!r && !first) first = r.error();
    };
    // Both syncs start before the first wait; waiting in between would run them one after the
    // other.
    auto data = PendingDataSync::start(fd);
    auto names = PendingDataSync::start(folder_fd);
    if (files) note(files->wait());
    note(data ? data->wait() : IoResult<void>(std::unexpected(data.error())));
    note(names ? names->wait() : IoResult<void>(std::unexpected(names.error())));
    if (first) return fail(*first);
    ::close(folder_fd);
    folder_fd = -1;
  } else if (auto r = sync_fd(fd); !r) {
    return fail(r.error());
  }
  // Some file systems report a failed write only at close. Linux frees the descriptor even then,
  // so fd is cleared before fail could close a number another thread has since been given.
  if (::close(fd) != 0) {
    fd = -1;
    return fail(last_error());
  }
  fd = -1;
  // Replaces the target in one step: whoever opens it gets the whole old file or the whole new
  // one.
  if (::rename(temp.c_str(), full.c_str()) != 0) return fail(last_error());
  return {};
}

}  // namespace

IoResult<void> MmapDirectory::atomic_write(const std::filesystem::path& path,
                                           std::span<const uint8_t> bytes) const {
  log::debug(kMmapDirectoryLog, "Atomic Write " + debug_path(path));
  // Syncs only this file's data; files written before it are not waited for.
  return write_atomically(inner_->root_path, path, bytes, false, nullptr);
}

IoResult<void> MmapDirectory::sync_directory_and_atomic_write(const std::filesystem::path& path,
                                                              std::span<const uint8_t> bytes,
                                                              TerminateGroup* files) const {
  log::debug(kMmapDirectoryLog, "Atomic Write " + debug_path(path) + " after a sync of the folder");
  return write_atomically(inner_->root_path, path, bytes, true, files);
}

IoResult<void> MmapDirectory::sync_directory() const {
  int fd = ::open(inner_->root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  auto r = sync_fd(fd);
  ::close(fd);
  return r;
}

std::expected<std::unique_ptr<LockGuard>, AcquireLockError> MmapDirectory::acquire_lock(
    const LockSpec& spec) const {
  if (auto bad = check_relative(spec.file_path)) {
    return std::unexpected(AcquireLockError::io(*bad));
  }
  const std::filesystem::path full = inner_->root_path / spec.file_path;
  // A lock file that exists already is normal and does not mean the lock is held. Each call opens
  // the file anew, and flock sets such opens against each other even within one process.
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return std::unexpected(AcquireLockError::io(last_error()));
  if (spec.blocking) {
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      IoError err = last_error();
      ::close(fd);
      return std::unexpected(AcquireLockError::io(err));
    }
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::unexpected(AcquireLockError::busy());
  }
  return std::unique_ptr<LockGuard>(new LockFileGuard(spec.file_path, fd));
}

// Gives the full path of the first changed file in map order. look_due then stays true, so later
// calls look again and report a change for as long as a view of the old bytes lives.
std::optional<std::filesystem::path> MmapDirectory::changed_since_read() const {
  std::lock_guard lock(inner_->cache_mutex);
  if (!inner_->anything_happened()) return std::nullopt;
  for (auto it = inner_->cache.begin(); it != inner_->cache.end();) {
    // Besides showing whether a view is left, this holds the region during the comparison,
    // whatever other threads release.
    auto region = it->second.lock();
    if (!region) {
      inner_->gone.erase(it->first);
      it = inner_->cache.erase(it);
      continue;
    }
    if (inner_->gone.contains(it->first)) {
      ++it;
      continue;
    }
    struct stat st;
    if (::stat(it->first.c_str(), &st) != 0) {
      // A file deleted since keeps its bytes for the views that still hold it.
      if (errno == ENOENT) inner_->gone.insert(it->first);
    } else if (st.st_dev != region->dev || st.st_ino != region->ino || st.st_size != region->size ||
               st.st_mtim.tv_sec != region->mtime.tv_sec || st.st_mtim.tv_nsec != region->mtime.tv_nsec) {
      return std::filesystem::path(it->first);
    }
    ++it;
  }
  inner_->look_due = false;
  return std::nullopt;
}

// The watcher lives in Inner, so it is stopped when the last directory sharing that Inner goes
// away.
Result<WatchRegistration> MmapDirectory::watch(ChangeCallback callback) const {
  return inner_->watcher.watch(std::move(callback));
}

}  // namespace quernix
