#pragma once
// The Directory over a folder of the local file system. Files are read through read-only shared
// memory maps (below 64 KiB read whole into memory), kept unique per file by a cache while any
// view is alive; new files are written
// through plain descriptors whose termination syncs their data; small files are replaced
// atomically (temporary file, data sync, rename); locks are flock locks on files in the folder.
// Every file, lock file and temporary file is created 0600. Relative paths that are absolute or
// climb above the root are refused, since some of them (".managed.json") come from disk.

#include <filesystem>
#include <memory>

#include "quernix/directory/directory.h"

namespace quernix {

class MmapDirectory final : public Directory {
 public:
  // The folder must exist; root is its canonical path.
  static std::expected<MmapDirectory, OpenDirectoryError> open(const std::filesystem::path& path);
  // Creates the index folder (and missing parents) with mode 0700 when it does not exist.
  static IoResult<void> create_index_folder(const std::filesystem::path& path);

  std::unique_ptr<Directory> box_clone() const override;
  std::string debug() const override;
  std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override;
  std::expected<void, DeleteFileError> delete_file(
      const std::filesystem::path& path) const override;
  std::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override;
  std::expected<WritePtr, OpenWriteError> open_write(
      const std::filesystem::path& path) const override;
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const override;
  IoResult<void> atomic_write(const std::filesystem::path& path,
                              std::span<const uint8_t> bytes) const override;
  IoResult<void> sync_directory() const override;
  // The folder's sync, the new file's data sync and the ends of `files` run at once.
  IoResult<void> sync_directory_and_atomic_write(const std::filesystem::path& path,
                                                 std::span<const uint8_t> bytes,
                                                 TerminateGroup* files) const override;
  std::expected<std::unique_ptr<LockGuard>, AcquireLockError> acquire_lock(
      const LockSpec& spec) const override;
  Result<WatchRegistration> watch(ChangeCallback callback) const override;
  // One stat of each file in use, against what its open found.
  std::optional<std::filesystem::path> changed_since_read() const override;

  const std::filesystem::path& root_path() const;
  struct CacheCounters {
    uint64_t hits;
    uint64_t misses;
  };
  CacheCounters cache_counters() const;

 private:
  struct Inner;
  explicit MmapDirectory(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

}  // namespace quernix
