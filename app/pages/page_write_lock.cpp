#include "app/pages/page_write_lock.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/pages/safe_path.h"

namespace sorvel {

struct PageWriteLock::Entry {
  std::mutex mutex;
  std::string key;
  std::size_t users = 0;  // guarded by the table's mutex: holders and waiters
};

namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<PageWriteLock::Entry>> entries;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

PageWriteLock::PageWriteLock(const std::filesystem::path& resolved_page) {
  std::string key = resolved_page.lexically_normal().string();
  Table& t = table();
  {
    std::lock_guard lock(t.mutex);
    auto& slot = t.entries[key];
    if (!slot) {
      slot = std::make_shared<Entry>();
      slot->key = std::move(key);
    }
    ++slot->users;
    entry_ = slot;
  }
  entry_->mutex.lock();
}

PageWriteLock::~PageWriteLock() { unlock(); }

PageWriteLock::PageWriteLock(PageWriteLock&& other) noexcept
    : entry_(std::exchange(other.entry_, nullptr)) {}

PageWriteLock& PageWriteLock::operator=(PageWriteLock&& other) noexcept {
  if (this != &other) {
    unlock();
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

void PageWriteLock::unlock() {
  if (!entry_) return;
  entry_->mutex.unlock();
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (--entry_->users == 0) t.entries.erase(entry_->key);
  entry_.reset();
}

PageWriteLock lock_page_file(const std::filesystem::path& root, std::string_view path) {
  auto resolved = resolve_page_path(root, path);
  return PageWriteLock(resolved ? *resolved : root / std::string(path));
}

}  // namespace sorvel
