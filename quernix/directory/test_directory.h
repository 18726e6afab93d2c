#pragma once
// For tests: a directory that passes every call to another one, records the calls that change
// the disk, and fails the calls a test picks.

#include <functional>
#include <mutex>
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

}  // namespace quernix::testing
