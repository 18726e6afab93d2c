#pragma once
// The directory the whole engine works through. It wraps another directory and
// - records every file the engine creates in ".managed.json" (paths starting with "." never),
//   so that files no longer used can be deleted by collect_garbage;
// - appends the footer to every file written through open_write, and checks and strips it in
//   open_read / get_file_handle;
// - passes the other operations to the wrapped directory.

#include <functional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>

#include "quernix/directory/directory.h"
#include "quernix/directory/footer.h"

namespace quernix {

struct GcOutcome {
  std::vector<std::filesystem::path> deleted;
  std::vector<std::filesystem::path> failed;
};

class ManagedDirectory final : public Directory {
 public:
  // Reads ".managed.json" (missing: no recorded file). A file that is not a JSON array of
  // strings is DataCorruption for ".managed.json". Recorded paths that leave the folder
  // (absolute, or with a ".." part) are dropped with one warning.
  static Result<ManagedDirectory> wrap(std::unique_ptr<Directory> directory);

  // Records the path (unless it starts with ".") and saves ".managed.json"; the first recorded
  // file also syncs the folder.
  IoResult<void> register_file_as_managed(const std::filesystem::path& path) const;
  // The same for several paths with one save of ".managed.json": a new segment's files are
  // recorded together instead of one synced list write each.
  IoResult<void> register_files_as_managed(std::span<const std::filesystem::path> paths) const;
  // Deletes every recorded file not in the living set, under the meta lock.
  Result<GcOutcome> collect_garbage(
      const std::function<std::set<std::filesystem::path>()>& get_living_files) const;
  std::set<std::filesystem::path> managed_paths() const;
  // open_read with the body's crc compared as asked (see open_read_verified in footer.h): the
  // read of every index file; a mismatch is DataCorruption naming the file.
  Result<FileSlice> open_read_verified(const std::filesystem::path& path,
                                       ChecksumCheck when) const;

  std::unique_ptr<Directory> box_clone() const override;
  std::string debug() const override;
  std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override;
  std::expected<FileSlice, OpenReadError> open_read(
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
  IoResult<void> sync_directory_and_atomic_write(const std::filesystem::path& path,
                                                 std::span<const uint8_t> bytes,
                                                 TerminateGroup* files) const override;
  std::expected<std::unique_ptr<LockGuard>, AcquireLockError> acquire_lock(
      const LockSpec& spec) const override;
  Result<WatchRegistration> watch(ChangeCallback callback) const override;
  std::optional<std::filesystem::path> changed_since_read() const override;

 private:
  struct MetaInformation {
    mutable std::shared_mutex mutex;
    std::set<std::filesystem::path> managed_paths;
  };
  ManagedDirectory(std::unique_ptr<Directory> directory, std::shared_ptr<MetaInformation> meta)
      : directory_(std::move(directory)), meta_(std::move(meta)) {}
  IoResult<void> save_managed_paths_locked(bool sync_folder_first) const;

  std::unique_ptr<Directory> directory_;
  std::shared_ptr<MetaInformation> meta_;
};

}  // namespace quernix
