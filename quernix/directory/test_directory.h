#pragma once
// For tests: a directory that passes every call to another one, records the calls that change
// the disk, and fails the calls a test picks; and one that also knows what a power loss would
// leave of the folder at any moment.

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quernix/directory/directory.h"

namespace quernix::testing {

class RecordingDirectory final : public Directory {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> calls;  // "open_write x", "atomic_write meta.json", "sync", ...
    // Consulted before each recorded call: true makes it fail with an I/O error.
    std::function<bool(const std::string& call)> fail;
  };

  explicit RecordingDirectory(std::unique_ptr<Directory> inner)
      : inner_(std::move(inner)), shared_(std::make_shared<Shared>()) {}
  RecordingDirectory(std::unique_ptr<Directory> inner, std::shared_ptr<Shared> shared)
      : inner_(std::move(inner)), shared_(std::move(shared)) {}

  const std::shared_ptr<Shared>& shared() const { return shared_; }
  std::vector<std::string> calls() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->calls;
  }

  std::unique_ptr<Directory> box_clone() const override {
    return std::make_unique<RecordingDirectory>(inner_->box_clone(), shared_);
  }
  std::string debug() const override { return "RecordingDirectory(" + inner_->debug() + ")"; }
  std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& p) const override {
    return inner_->get_file_handle(p);
  }
  std::expected<void, DeleteFileError> delete_file(const std::filesystem::path& p) const override {
    if (record("delete " + p.string())) return std::unexpected(DeleteFileError::io(refused(), p));
    return inner_->delete_file(p);
  }
  std::expected<bool, OpenReadError> exists(const std::filesystem::path& p) const override {
    return inner_->exists(p);
  }
  std::expected<WritePtr, OpenWriteError> open_write(const std::filesystem::path& p) const override {
    if (record("open_write " + p.string())) return std::unexpected(OpenWriteError::io(refused(), p));
    return inner_->open_write(p);
  }
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& p) const override {
    return inner_->atomic_read(p);
  }
  IoResult<void> atomic_write(const std::filesystem::path& p,
                              std::span<const uint8_t> b) const override {
    if (record("atomic_write " + p.string())) return std::unexpected(refused());
    return inner_->atomic_write(p, b);
  }
  IoResult<void> sync_directory() const override {
    if (record("sync")) return std::unexpected(refused());
    return inner_->sync_directory();
  }
  std::expected<std::unique_ptr<LockGuard>, AcquireLockError> acquire_lock(
      const LockSpec& s) const override {
    return inner_->acquire_lock(s);
  }
  Result<WatchRegistration> watch(ChangeCallback c) const override { return inner_->watch(c); }

 private:
  static IoError refused() { return IoError::custom(IoErrorKind::Other, "refused by the test"); }
  // Records the call; true when the test wants it to fail.
  bool record(std::string call) const {
    std::lock_guard lock(shared_->mutex);
    shared_->calls.push_back(call);
    return shared_->fail && shared_->fail(call);
  }

  std::unique_ptr<Directory> inner_;
  std::shared_ptr<Shared> shared_;
};

// A directory over a real folder that keeps, beside it, the folder as a power loss would leave
// it: file data counts only once its file was synced (terminated, or written by atomic_write),
// and a directory change (a file created, replaced by a rename, deleted) only once the folder was
// synced after it. `write_crash_image` writes that state into another folder, keeping or
// dropping each change not yet made durable as the test's choice says, so that a meta.json
// rename may survive while the name of a file it needs is lost. A hook runs at every sync point,
// before the sync takes effect: the moment a crash would find the most at risk.
class FaultInjectionDirectory final : public Directory {
 public:
  struct Node {
    std::filesystem::path name;                 // where its bytes are in the real folder
    bool data_synced = false;
    std::optional<std::vector<uint8_t>> bytes;  // kept aside: replaced whole, or since deleted
  };
  struct Change {
    std::filesystem::path name;
    std::shared_ptr<Node> node;  // none: the name was deleted
  };
  struct Disk {
    std::recursive_mutex mutex;  // the hook may write a crash image while it is held
    std::filesystem::path root;
    std::map<std::filesystem::path, std::shared_ptr<Node>> durable;  // names a power loss keeps
    std::vector<Change> pending;  // directory changes since the last folder sync, in order
    std::map<std::filesystem::path, std::shared_ptr<Node>> current;
    // Called with the mutex held at "terminate <file>", "atomic_write <file>" and "sync".
    std::function<void(const std::string& call)> at_sync_point;
  };

  // Everything the folder holds now counts as durable.
  FaultInjectionDirectory(std::unique_ptr<Directory> inner, const std::filesystem::path& root)
      : inner_(std::move(inner)), disk_(std::make_shared<Disk>()) {
    disk_->root = root;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      auto node = std::make_shared<Node>();
      node->name = entry.path().filename();
      node->data_synced = true;
      node->bytes = read_whole(entry.path());
      disk_->durable[node->name] = node;
      disk_->current[node->name] = node;
    }
  }
  FaultInjectionDirectory(std::unique_ptr<Directory> inner, std::shared_ptr<Disk> disk)
      : inner_(std::move(inner)), disk_(std::move(disk)) {}

  const std::shared_ptr<Disk>& disk() const { return disk_; }

  // The folder after a power loss now: each pending change is kept when keep() says so.
  void write_crash_image(const std::filesystem::path& out, const std::function<bool()>& keep) const {
    std::lock_guard lock(disk_->mutex);
    auto names = disk_->durable;
    for (const auto& change : disk_->pending) {
      if (!keep()) continue;
      if (change.node) {
        names[change.name] = change.node;
      } else {
        names.erase(change.name);
      }
    }
    std::filesystem::create_directories(out);
    for (const auto& [name, node] : names) {
      // A synced file is never written again (a new write of its name is a new node), so its
      // bytes are read once and kept for the images after this one.
      if (!node->bytes && node->data_synced) node->bytes = read_whole(disk_->root / node->name);
      const std::vector<uint8_t> none;
      const std::vector<uint8_t>& content = node->bytes ? *node->bytes : none;
      std::ofstream(out / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
  }

  std::unique_ptr<Directory> box_clone() const override {
    return std::make_unique<FaultInjectionDirectory>(inner_->box_clone(), disk_);
  }
  std::string debug() const override { return "FaultInjectionDirectory(" + inner_->debug() + ")"; }
  std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& p) const override {
    return inner_->get_file_handle(p);
  }
  std::expected<void, DeleteFileError> delete_file(const std::filesystem::path& p) const override {
    std::lock_guard lock(disk_->mutex);
    auto it = disk_->current.find(p);
    if (it != disk_->current.end() && it->second->data_synced && !it->second->bytes) {
      it->second->bytes = read_whole(disk_->root / p);  // a lost delete brings the file back
    }
    auto r = inner_->delete_file(p);
    if (r) {
      disk_->pending.push_back({p, nullptr});
      disk_->current.erase(p);
    }
    return r;
  }
  std::expected<bool, OpenReadError> exists(const std::filesystem::path& p) const override {
    return inner_->exists(p);
  }
  std::expected<WritePtr, OpenWriteError> open_write(const std::filesystem::path& p) const override {
    std::lock_guard lock(disk_->mutex);
    auto w = inner_->open_write(p);
    if (!w) return w;
    auto node = std::make_shared<Node>();
    node->name = p;
    disk_->pending.push_back({p, node});
    disk_->current[p] = node;
    return WritePtr(std::make_unique<SyncTrackingWrite>(w->into_inner(), disk_, node));
  }
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& p) const override {
    return inner_->atomic_read(p);
  }
  IoResult<void> atomic_write(const std::filesystem::path& p,
                              std::span<const uint8_t> b) const override {
    std::lock_guard lock(disk_->mutex);
    sync_point("atomic_write " + p.string());
    auto r = inner_->atomic_write(p, b);
    if (!r) return r;
    auto node = std::make_shared<Node>();
    node->name = p;
    node->data_synced = true;
    node->bytes = std::vector<uint8_t>(b.begin(), b.end());
    disk_->pending.push_back({p, node});
    disk_->current[p] = node;
    return r;
  }
  IoResult<void> sync_directory() const override {
    std::lock_guard lock(disk_->mutex);
    sync_point("sync");
    auto r = inner_->sync_directory();
    if (!r) return r;
    for (auto& change : disk_->pending) {
      if (change.node) {
        disk_->durable[change.name] = change.node;
      } else {
        disk_->durable.erase(change.name);
      }
    }
    disk_->pending.clear();
    return r;
  }
  std::expected<std::unique_ptr<LockGuard>, AcquireLockError> acquire_lock(
      const LockSpec& s) const override {
    return inner_->acquire_lock(s);
  }
  Result<WatchRegistration> watch(ChangeCallback c) const override { return inner_->watch(c); }

 private:
  class SyncTrackingWrite final : public TerminatingWrite {
   public:
    SyncTrackingWrite(std::unique_ptr<TerminatingWrite> inner, std::shared_ptr<Disk> disk,
                      std::shared_ptr<Node> node)
        : inner_(std::move(inner)), disk_(std::move(disk)), node_(std::move(node)) {}
    IoResult<size_t> write(std::span<const uint8_t> bytes) override { return inner_->write(bytes); }
    IoResult<void> flush() override { return inner_->flush(); }
    IoResult<void> terminate_ref() override {
      {
        std::lock_guard lock(disk_->mutex);
        if (disk_->at_sync_point) disk_->at_sync_point("terminate " + node_->name.string());
      }
      auto r = inner_->terminate_ref();
      if (r) {
        std::lock_guard lock(disk_->mutex);
        node_->data_synced = true;
      }
      return r;
    }
    // A terminate in two halves counts the data as synced only once its end returned: a crash
    // between the halves finds it unsynced.
    IoResult<void> begin_terminate() override {
      {
        std::lock_guard lock(disk_->mutex);
        if (disk_->at_sync_point) disk_->at_sync_point("terminate " + node_->name.string());
      }
      return inner_->begin_terminate();
    }
    IoResult<void> end_terminate() override {
      auto r = inner_->end_terminate();
      if (r) {
        std::lock_guard lock(disk_->mutex);
        node_->data_synced = true;
      }
      return r;
    }

   private:
    std::unique_ptr<TerminatingWrite> inner_;
    std::shared_ptr<Disk> disk_;
    std::shared_ptr<Node> node_;
  };

  static std::vector<uint8_t> read_whole(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
  }
  void sync_point(const std::string& call) const {
    if (disk_->at_sync_point) disk_->at_sync_point(call);
  }

  std::unique_ptr<Directory> inner_;
  std::shared_ptr<Disk> disk_;
};

}  // namespace quernix::testing
