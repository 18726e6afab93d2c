/*
 * Polls a file, reduces it to a checksum and runs registered callbacks when that checksum changes.
 * The watcher thread works on a Shared block that it co-owns with the MetaFileWatcher, so it can
 * finish even after the watcher object is gone. On a change the registry turns its weak entries
 * into strong references and calls them on a separate thread, without holding the registry's lock.
 * Stopping goes through the shared state and a condition variable, and the destructor then joins
 * the thread.
 */
#include "quernix/directory/file_watcher.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "quernix/common/log.h"

namespace quernix {

namespace {

constexpr std::string_view kWatcherTarget = "quernix::directory::file_watcher";
constexpr std::string_view kRouterTarget = "quernix::directory::watch_event_router";

void name_thread(const char* name) {
  // Linux keeps 15 bytes of a thread name.
  std::string short_name(name);
  // pthread_setname_np refuses a longer name instead of shortening it.
  // "thread-quernix-meta-file-watcher" becomes "thread-quernix-".
  if (short_name.size() > 15) short_name.resize(15);
  pthread_setname_np(pthread_self(), short_name.c_str());
}

// Decodes each sequence and rejects stray continuation bytes, truncated sequences, overlong forms,
// surrogates and values above U+10FFFF.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // C0 and C1 are left out because they could only start overlong forms of ASCII, so two-byte
    // sequences need no range check below.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // A correct bit pattern is not enough: E0 80 80 decodes to 0, which must be written as one
    // byte, and ED A0 80 decodes to the surrogate D800.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

void WatchedCallback::call() {
  // The lock is held while the callback runs, so end() called from another thread waits for a
  // running call, and no call starts after end() has returned.
  std::lock_guard lock(calling_);
  if (live_) callback_();
}

void WatchedCallback::end() {
  std::lock_guard lock(calling_);
  live_ = false;
}

// The list keeps a weak reference and the returned registration a strong one, so the caller must
// hold on to the registration for as long as it wants calls.
WatchRegistration ChangeCallbackRegistry::register_callback(ChangeCallback callback) {
  auto strong = std::make_shared<WatchedCallback>(std::move(callback));
  std::lock_guard lock(mutex_);
  callbacks_.push_back(strong);
  return WatchRegistration(strong);
}

size_t ChangeCallbackRegistry::entry_count() const {
  std::lock_guard lock(mutex_);
  return callbacks_.size();
}

// The strong references returned keep the callbacks alive after mutex_ is released, so a callback
// may itself use the registry.
std::vector<std::shared_ptr<WatchedCallback>> ChangeCallbackRegistry::live_callbacks() {
  std::vector<std::shared_ptr<WatchedCallback>> live;
  std::lock_guard lock(mutex_);
  size_t i = 0;
  while (i < callbacks_.size()) {
    if (auto cb = callbacks_[i].lock()) {
      live.push_back(std::move(cb));
      ++i;
    } else {
      // The index does not advance here, because the entry moved in has yet to be examined. With
      // the first of [1, 2, 3] dead, the list becomes [3, 2].
      callbacks_[i] = std::move(callbacks_.back());
      callbacks_.pop_back();
    }
  }
  return live;
}

FutureResult<void> ChangeCallbackRegistry::notify_all() {
  std::vector<std::shared_ptr<WatchedCallback>> to_call = live_callbacks();
  auto [future, sender] = FutureResult<void>::create("One of the callback panicked.");
  if (to_call.empty()) {
    // With nothing to call, the future is completed at once and no thread is started.
    sender.set_value(Result<void>{});
    return std::move(future);
  }
  try {
    std::thread([callbacks = std::move(to_call), sender = std::move(sender)]() mutable {
      name_thread("watch-callbacks");
      try {
        for (auto& cb : callbacks) cb->call();
      } catch (...) {
        // A failing callback ends this notification: the sender is dropped unsent, so the
        // waiter sees the fixed message.
        return;
      }
      // The references are released before the result is sent, so a waiter that wakes up does not
      // find this thread still holding callbacks.
      callbacks.clear();
      sender.set_value(Result<void>{});
    }).detach();
  } catch (const std::system_error& e) {
    log::error(kRouterTarget, std::string("Failed to spawn thread to call watch callbacks. Cause: ") +
                                  debug_quote(e.what()));
  }
  return std::move(future);
}

void ChangeCallbackRegistry::notify_all_and_join() {
  std::vector<std::shared_ptr<WatchedCallback>> to_call = live_callbacks();
  if (to_call.empty()) return;
  try {
    // Capturing to_call by reference is valid because join() returns before the vector goes out of
    // scope.
    std::thread([&to_call] {
      name_thread("watch-callbacks");
      try {
        for (auto& cb : to_call) cb->call();
      } catch (...) {
        // As with notify_all: a failing callback ends this notification.
      }
    }).join();
  } catch (const std::system_error& e) {
    log::error(kRouterTarget, std::string("Failed to spawn thread to call watch callbacks. Cause: ") +
                                  debug_quote(e.what()));
  }
}

std::optional<uint32_t> compute_meta_checksum(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    IoError err = IoError::from_errno(errno);
    log::warn(kWatcherTarget,
              "Failed to open meta file " + debug_path(path) + ": " + err.debug());
    return std::nullopt;
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  // Outlives the individual reads, so a line or a multi-byte character that crosses the 8192-byte
  // buffer boundary is still checked whole.
  std::string line;
  char buf[8192];
  bool ok = true;
  auto end_line = [&]() {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!valid_utf8(line)) return false;
    // The running crc continues from line to line without a separator, so "a\nb" and "ab" give the
    // same value. An empty file gives 0, which is a checksum and not a failure.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(line.data()), static_cast<uInt>(line.size()));
    line.clear();
    return true;
  };
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n && ok; ++i) {
      if (buf[i] == '\n') {
        ok = end_line();
      } else {
        line.push_back(buf[i]);
      }
    }
  }
  // A last line without a newline has not been hashed yet.
  if (ok && !line.empty()) ok = end_line();
  ::close(fd);
  if (!ok) return std::nullopt;
  return static_cast<uint32_t>(crc);
}

MetaFileWatcher::MetaFileWatcher(std::filesystem::path meta_path, std::chrono::milliseconds poll)
    : shared_(std::make_shared<Shared>()) {
  shared_->path = std::move(meta_path);
  shared_->poll = poll;
}

MetaFileWatcher::~MetaFileWatcher() {
  stop();
  std::thread thread;
  {
    std::lock_guard lock(thread_mutex_);
    thread = std::move(thread_);
  }
  if (!thread.joinable()) return;
  // The last owner may be a callback on the watcher's own thread: it ends once it returns.
  if (thread.get_id() == std::this_thread::get_id()) {
    // A thread cannot join itself. The detached one still has its own reference to Shared, where
    // it finds the stop request and ends.
    thread.detach();
    return;
  }
  thread.join();
}

void MetaFileWatcher::stop() {
  {
    // Storing the state under the sleep mutex keeps the stop from falling between the check in
    // run() and its wait, where the wake-up would be lost and the thread would sleep for a full
    // poll interval.
    std::lock_guard lock(shared_->sleep_mutex);
    shared_->state.store(2);
  }
  shared_->woken.notify_all();
}

WatchRegistration MetaFileWatcher::watch(ChangeCallback callback) {
  // Registering before the thread starts lets this callback receive the notification of the very
  // first checksum.
  WatchRegistration registration = shared_->registry.register_callback(std::move(callback));
  std::lock_guard lock(thread_mutex_);
  int expected = 0;
  // The step from 0 to 1 succeeds once, so later calls just register. After stop() the state is 2
  // and no thread is started.
  if (shared_->state.compare_exchange_strong(expected, 1)) {
    try {
      thread_ = std::thread(&MetaFileWatcher::run, shared_);
    } catch (const std::system_error&) {
      panic("Failed to spawn meta file watcher thread");
    }
  }
  return registration;
}

void MetaFileWatcher::run(std::shared_ptr<Shared> shared) {
  name_thread("thread-quernix-meta-file-watcher");
  std::optional<uint32_t> last;
  while (shared->state.load() == 1) {
    std::optional<uint32_t> current = compute_meta_checksum(shared->path);
    // A failed checksum leaves last untouched, so a file that is deleted and then restored with
    // the same content triggers no call.
    if (current && current != last) {
      log::info(kWatcherTarget, "Meta file " + debug_path(shared->path) + " was modified");
      last = current;
      shared->registry.notify_all_and_join();
    }
    // Counted after the callbacks have been joined, so whoever sees the new count also sees their
    // effects.
    shared->polls.fetch_add(1);
    std::unique_lock lock(shared->sleep_mutex);
    shared->woken.wait_for(lock, shared->poll, [&] { return shared->state.load() != 1; });
  }
}

}  // namespace quernix
