/*
 * Keeps a persistent list of the files created through a wrapped directory, so that a later
 * collection can tell which of them no longer serve the index. Writes record the path first and
 * only then reach directory_; reads and locks go straight through, with the footer handled on the
 * way for ordinary files. The list lives in meta_, shared by every clone and guarded by its mutex,
 * and is rewritten as a whole on each change. Collection picks its candidates under locks, deletes
 * without them, then locks again to shorten the list.
 */
#include "quernix/directory/managed_directory.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "quernix/common/log.h"
#include "quernix/common/utf8.h"
#include "quernix/directory/footer.h"

namespace quernix {

namespace {

constexpr std::string_view kManagedDirectoryLog = "quernix::directory::managed_directory";
// The leading dot keeps the list from ever being recorded in itself. It is read and written
// through directory_ directly, since a save by way of this class would lock the mutex a second
// time.
const std::filesystem::path kManagedFile = ".managed.json";

// Looks only at the first character of the whole path: ".tmp/x" counts as a dot path, "sub/.x"
// does not.
bool starts_with_dot(const std::filesystem::path& p) {
  const std::string& s = p.native();
  return !s.empty() && s.front() == '.';
}

// A recorded name that is not a plain path inside the index folder: no file of this directory
// can have it, and collection refuses to delete it.
bool leaves_folder(const std::filesystem::path& p) {
  if (p.empty() || p.is_absolute()) return true;
  // Parts are compared whole, so "a..b" passes. "a/../b" is refused although it would end up
  // inside the folder, because nothing is normalized here.
  for (const auto& part : p) {
    if (part == "..") return true;
  }
  return false;
}

}  // namespace

Result<ManagedDirectory> ManagedDirectory::wrap(std::unique_ptr<Directory> directory) {
  auto meta = std::make_shared<MetaInformation>();
  auto content = directory->atomic_read(kManagedFile);
  if (content) {
    // Invalid bytes are replaced rather than refused, so one bad name does not make the whole list
    // unreadable; that name then no longer equals the one on disk.
    std::string text = utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
    nlohmann::json parsed;
    std::string parse_error;
    try {
      parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      parse_error = e.what();
    }
    // parse_error carries the first problem through the steps below; each of them runs only while
    // it is empty, so a syntax error is not overwritten by this one.
    if (parse_error.empty() && !parsed.is_array()) parse_error = "expected a sequence";
    std::string dropped;
    if (parse_error.empty()) {
      for (const auto& item : parsed) {
        if (!item.is_string()) {
          parse_error = "expected a string";
          break;
        }
        std::filesystem::path path(item.get<std::string>());
        if (leaves_folder(path)) {
          dropped += (dropped.empty() ? "" : ", ") + debug_path(path);
          continue;
        }
        meta->managed_paths.insert(std::move(path));
      }
    }
    // Dropped here, they leave the file at its next save instead of failing every collection.
    if (parse_error.empty() && !dropped.empty()) {
      log::warn(kManagedDirectoryLog,
                "Ignoring recorded paths outside the index folder: " + dropped);
    }
    if (!parse_error.empty()) {
      return std::unexpected(QuernixError::data_corruption(
          kManagedFile, "Managed file cannot be deserialized: " + debug_quote(parse_error) + ". "));
    }
  } else if (content.error().kind != OpenReadError::Kind::FileDoesNotExist) {
    // A missing list is the normal state of a new directory and leaves the set empty. Any other
    // read error must stop here: starting empty would make the next save replace a list that
    // merely could not be read.
    return std::unexpected(QuernixError::from(content.error()));
  }
  return ManagedDirectory(std::move(directory), std::move(meta));
}

// Returns a copy taken under the shared lock, so callers can iterate it while other threads
// register files.
std::set<std::filesystem::path> ManagedDirectory::managed_paths() const {
  std::shared_lock lock(meta_->mutex);
  return meta_->managed_paths;
}

// The caller must hold meta_->mutex, as it is not recursive and is not taken here. The array is
// built completely before anything is written, so a refused path leaves the file on disk as it
// was.
IoResult<void> ManagedDirectory::save_managed_paths_locked(bool sync_folder_first) const {
  std::string out = "[";
  bool first = true;
  for (const auto& p : meta_->managed_paths) {
    // nlohmann::json's dump() throws on invalid UTF-8; checking first turns that into an ordinary
    // error result.
    if (!is_valid_utf8(p.native())) {
      return std::unexpected(invalid_data("path contains invalid UTF-8 characters"));
    }
    if (!first) out += ",";
    first = false;
    out += nlohmann::json(p.native()).dump();
  }
  out += "]\n";
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  // After a collection the deletions are made durable before the list stops naming the files.
  if (sync_folder_first)
    return directory_->sync_directory_and_atomic_write(kManagedFile, bytes, nullptr);
  return directory_->atomic_write(kManagedFile, bytes);
}

IoResult<void> ManagedDirectory::register_file_as_managed(
    const std::filesystem::path& path) const {
  return register_files_as_managed(std::span(&path, 1));
}

IoResult<void> ManagedDirectory::register_files_as_managed(std::span<const std::filesystem::path> paths) const {
  // Held exclusively until the save is done. Otherwise two threads could write their lists in the
  // wrong order and the older one would drop the newer paths from disk.
  std::unique_lock lock(meta_->mutex);
  const size_t before = meta_->managed_paths.size();
  std::vector<std::filesystem::path> added;
  for (const auto& path : paths) {
    // insert().second is false for a path already recorded, so repeats cost no save and a rollback
    // cannot remove paths that were there before the call.
    if (!starts_with_dot(path) && meta_->managed_paths.insert(path).second) added.push_back(path);
  }
  if (added.empty()) return {};
  if (auto r = save_managed_paths_locked(false); !r) {
    // Unsaved paths stay unrecorded, so a later registration tries to save them again.
    for (const auto& path : added) meta_->managed_paths.erase(path);
    return r;
  }
  if (before == 0) return directory_->sync_directory();
  return {};
}

// get_living_files runs while this thread holds meta_->mutex and the meta lock, so it must not
// register files or call managed_paths() on this directory or a clone of it.
Result<GcOutcome> ManagedDirectory::collect_garbage(
    const std::function<std::set<std::filesystem::path>()>& get_living_files) const {
  log::info(kManagedDirectoryLog, "Garbage collect");
  std::vector<std::filesystem::path> to_delete;
  {
    std::shared_lock read(meta_->mutex);
    auto guard = directory_->acquire_lock(meta_lock_spec());
    if (!guard) {
      log::error(kManagedDirectoryLog, "Failed to acquire lock for GC");
      return std::unexpected(QuernixError::lock_failure(guard.error()));
    }
    std::set<std::filesystem::path> living = get_living_files();
    for (const auto& p : meta_->managed_paths) {
      // A dot path is never recorded by this directory; one found in the list came from a
      // damaged or foreign ".managed.json" and may name a lock file.
      if (!living.contains(p) && !starts_with_dot(p)) to_delete.push_back(p);
    }
  }
  GcOutcome outcome;
  // Both locks ended with the block above; the exclusive lock needed below could not be taken
  // while the shared one was held. A file that is already gone counts as deleted so that its name
  // leaves the list, while a failed one stays recorded and is tried again by the next collection.
  for (const auto& p : to_delete) {
    auto r = delete_file(p);
    if (r) {
      log::info(kManagedDirectoryLog, "Deleted " + debug_path(p));
      outcome.deleted.push_back(p);
    } else if (r.error().kind == DeleteFileError::Kind::FileDoesNotExist) {
      outcome.deleted.push_back(p);
    } else {
      log::error(kManagedDirectoryLog, "Failed to delete " + debug_path(p));
      outcome.failed.push_back(p);
    }
  }
  if (!outcome.deleted.empty()) {
    std::unique_lock write(meta_->mutex);
    // Erases single names instead of storing a new set, which keeps paths registered by other
    // threads during the deletions.
    for (const auto& p : outcome.deleted) meta_->managed_paths.erase(p);
    if (auto r = save_managed_paths_locked(true); !r)
      return std::unexpected(QuernixError::io(r.error()));
  }
  return outcome;
}

std::unique_ptr<Directory> ManagedDirectory::box_clone() const {
  // The clone shares meta_, so both see one list and one mutex. Plain new is used because
  // make_unique cannot reach the private constructor.
  return std::unique_ptr<Directory>(new ManagedDirectory(directory_->box_clone(), meta_));
}

std::string ManagedDirectory::debug() const {
  std::string paths;
  for (const auto& p : managed_paths()) {
    if (!paths.empty()) paths += ", ";
    paths += debug_path(p);
  }
  return "ManagedDirectory { directory: " + directory_->debug() +
         ", meta_informations: RwLock { data: MetaInformation { managed_paths: {" + paths +
         "} } } }";
}

std::expected<FileSlice, OpenReadError> ManagedDirectory::open_read(
    const std::filesystem::path& path) const {
  return open_read_checked(*directory_, path);
}

Result<FileSlice> ManagedDirectory::open_read_verified(const std::filesystem::path& path,
                                                     ChecksumCheck when) const {
  // The qualification is needed: inside the class the member of the same name hides the free
  // function.
  return quernix::open_read_verified(*directory_, path, when);
}

std::expected<std::shared_ptr<const FileHandle>, OpenReadError> ManagedDirectory::get_file_handle(
    const std::filesystem::path& path) const {
  auto body = open_read(path);
  if (!body) return std::unexpected(body.error());
  // The slice is already cut to the body, so the handle's length leaves out the footer.
  return std::make_shared<const FileSlice>(std::move(*body));
}

std::expected<void, DeleteFileError> ManagedDirectory::delete_file(
    const std::filesystem::path& path) const {
  // The path stays in the list. A later collection finds the file missing and drops the name then.
  return directory_->delete_file(path);
}

std::expected<bool, OpenReadError> ManagedDirectory::exists(
    const std::filesystem::path& path) const {
  return directory_->exists(path);
}

std::expected<WritePtr, OpenWriteError> ManagedDirectory::open_write(
    const std::filesystem::path& path) const {
  // Recording comes before creation. If the process stops in between, the list names a file that
  // does not exist, which collection tolerates; the other order could leave a file that no
  // collection would find.
  if (auto r = register_file_as_managed(path); !r) {
    return std::unexpected(OpenWriteError::io(r.error(), path));
  }
  auto inner = directory_->open_write(path);
  if (!inner) return std::unexpected(inner.error());
  return WritePtr(std::make_unique<FooterWriter>(inner->into_inner()));
}

std::expected<std::vector<uint8_t>, OpenReadError> ManagedDirectory::atomic_read(
    const std::filesystem::path& path) const {
  // No footer is checked, because atomic writes add none.
  return directory_->atomic_read(path);
}

IoResult<void> ManagedDirectory::atomic_write(const std::filesystem::path& path,
                                              std::span<const uint8_t> bytes) const {
  if (auto r = register_file_as_managed(path); !r) return r;
  return directory_->atomic_write(path, bytes);
}

IoResult<void> ManagedDirectory::sync_directory() const { return directory_->sync_directory(); }

IoResult<void> ManagedDirectory::sync_directory_and_atomic_write(const std::filesystem::path& path,
                                                                 std::span<const uint8_t> bytes,
                                                                 TerminateGroup* files) const {
  if (auto r = register_file_as_managed(path); !r) return r;
  return directory_->sync_directory_and_atomic_write(path, bytes, files);
}

std::expected<std::unique_ptr<LockGuard>, AcquireLockError> ManagedDirectory::acquire_lock(
    const LockSpec& spec) const {
  return directory_->acquire_lock(spec);
}

std::optional<std::filesystem::path> ManagedDirectory::changed_since_read() const {
  return directory_->changed_since_read();
}

Result<WatchRegistration> ManagedDirectory::watch(ChangeCallback callback) const {
  return directory_->watch(std::move(callback));
}

}  // namespace quernix
