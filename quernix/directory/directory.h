#pragma once
// The storage interface of the search engine. A directory is a flat namespace of files named by
// paths relative to its root. Reading is zero-copy: a file is opened as a shared FileHandle, a
// byte range of it is a FileSlice (no I/O until read_bytes), bytes come out as OwnedBytes.
// Writing goes through a buffered WritePtr that must be terminated to complete the file.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/owned_bytes.h"

namespace quernix {

// A read-only byte source shared between threads.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  virtual size_t len() const = 0;
  bool is_empty() const { return len() == 0; }
  virtual std::string debug() const = 0;
  // Precondition: from <= to <= len().
  virtual IoResult<OwnedBytes> read_bytes(size_t from, size_t to) const = 0;
  // True when the bytes were read whole into memory (not mapped), so reading them all again
  // costs no disk access.
  virtual bool in_memory() const { return false; }
};

// OwnedBytes seen as a FileHandle: what the memory-mapped directory hands out, over a map or
// over a file read whole.
class OwnedBytesHandle final : public FileHandle {
 public:
  explicit OwnedBytesHandle(OwnedBytes bytes, bool in_memory = true)
      : bytes_(std::move(bytes)), in_memory_(in_memory) {}
  size_t len() const override { return bytes_.size(); }
  std::string debug() const override { return bytes_.debug(); }
  IoResult<OwnedBytes> read_bytes(size_t from, size_t to) const override {
    return bytes_.slice(from, to);
  }
  bool in_memory() const override { return in_memory_; }
  const OwnedBytes& bytes() const { return bytes_; }

 private:
  OwnedBytes bytes_;
  bool in_memory_;
};

// A byte range [start, end) of a shared handle. Offsets given to its operations are relative to
// the slice. Range violations are caller errors and panic with the fixed texts; readers that take
// offsets from file contents check them against len() first.
class FileSlice final : public FileHandle {
 public:
  FileSlice() : FileSlice(OwnedBytes()) {}
  explicit FileSlice(std::shared_ptr<const FileHandle> handle);
  explicit FileSlice(OwnedBytes bytes);
  FileSlice(std::shared_ptr<const FileHandle> handle, size_t start, size_t end)
      : handle_(std::move(handle)), start_(start), end_(end) {}

  size_t len() const override { return end_ > start_ ? end_ - start_ : 0; }
  std::string debug() const override;
  // The handle's bytes over start+from .. start+to; refused (panic) when to > len():
  // "end of requested range exceeds the fileslice length ({} > {})".
  IoResult<OwnedBytes> read_bytes(size_t from, size_t to) const override {
    return read_bytes_slice(from, to);
  }
  IoResult<OwnedBytes> read_bytes() const;
  IoResult<OwnedBytes> read_bytes_slice(size_t from, size_t to) const;
  bool in_memory() const override { return handle_->in_memory(); }

  FileSlice slice(size_t from, size_t to) const;
  FileSlice slice_to(size_t n) const { return slice(0, n); }
  FileSlice slice_from(size_t n) const { return slice(n, len()); }
  FileSlice slice_from_end(size_t n) const { return slice(len() - n, len()); }
  std::pair<FileSlice, FileSlice> split(size_t n) const { return {slice_to(n), slice_from(n)}; }
  std::pair<FileSlice, FileSlice> split_from_end(size_t n) const {
    return split(len() - n);
  }

  size_t start() const { return start_; }
  size_t end() const { return end_; }
  const std::shared_ptr<const FileHandle>& handle() const { return handle_; }

 private:
  std::shared_ptr<const FileHandle> handle_;
  size_t start_;
  size_t end_;
};

// A writable file. Nothing may be written after terminate_ref.
class TerminatingWrite {
 public:
  virtual ~TerminatingWrite() = default;
  // May accept fewer bytes than given.
  virtual IoResult<size_t> write(std::span<const uint8_t> bytes) = 0;
  virtual IoResult<void> flush() = 0;
  virtual IoResult<void> terminate_ref() = 0;
  // terminate_ref in two halves, for files terminated together: begin writes what is left and
  // starts the data sync, end waits for it; the file is complete only after end. Nothing may be
  // written after begin. A writer that has no such halves does all its terminate in begin.
  virtual IoResult<void> begin_terminate() { return terminate_ref(); }
  virtual IoResult<void> end_terminate() { return {}; }
  // Repeats write until all bytes are taken; retries interrupted calls; a writer that accepts
  // nothing fails with "failed to write whole buffer" (write zero).
  IoResult<void> write_all(std::span<const uint8_t> bytes);
};

class TerminateGroup;

// A buffered writer (8,192 bytes) over a TerminatingWrite. A file is complete only after
// terminate(); a WritePtr dropped without it leaves any prefix of the data. A writer handed to a
// TerminateGroup only begins its terminate there: the file is complete once the group's wait
// returns.
class WritePtr {
 public:
  static constexpr size_t kBufferSize = 8192;
  WritePtr() = default;
  explicit WritePtr(std::unique_ptr<TerminatingWrite> inner, size_t capacity = kBufferSize);
  WritePtr(WritePtr&&) noexcept = default;
  WritePtr& operator=(WritePtr&&) noexcept = default;
  WritePtr(const WritePtr&) = delete;
  WritePtr& operator=(const WritePtr&) = delete;

  IoResult<void> write_all(std::span<const uint8_t> bytes);
  IoResult<void> write_all(std::string_view bytes) {
    return write_all(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  IoResult<void> flush();
  IoResult<void> terminate();
  void terminate_in(std::shared_ptr<TerminateGroup> group) { group_ = std::move(group); }
  uint64_t written_bytes() const { return written_; }  // bytes accepted so far
  // Hands out the writer below; panics with "buffer should be empty" when data is buffered.
  std::unique_ptr<TerminatingWrite> into_inner();

 private:
  IoResult<void> flush_buffer();
  std::unique_ptr<TerminatingWrite> inner_;
  std::shared_ptr<TerminateGroup> group_;
  std::vector<uint8_t> buffer_;
  size_t capacity_ = kBufferSize;
  uint64_t written_ = 0;
};

struct LockSpec {
  std::filesystem::path file_path;  // relative name of the lock file
  bool blocking;                    // wait for the lock, or fail at once with LockBusy
};
// Held by the index writer for its whole life: a second writer fails at once.
const LockSpec& writer_lock_spec();  // ".quernix-writer.lock", not blocking
// Held by garbage collection and by readers while they load a new set of segments.
const LockSpec& meta_lock_spec();  // ".quernix-meta.lock", blocking

// The lock is held while the guard exists.
class LockGuard {
 public:
  virtual ~LockGuard() = default;
};

using ChangeCallback = std::function<void()>;

// A registered ChangeCallback, called only while its registration lives.
class WatchedCallback {
 public:
  explicit WatchedCallback(ChangeCallback callback) : callback_(std::move(callback)) {}
  // Runs the callback unless its registration was dropped; an exception goes to the caller.
  void call();
  // No call starts after this; returns once a call under way on another thread has ended (one
  // under way on this thread is the caller's own, and goes on).
  void end();

 private:
  std::recursive_mutex calling_;  // held around each call
  bool live_ = true;              // guarded by calling_
  ChangeCallback callback_;
};

// Keeps a registered ChangeCallback alive; copies share it. Once the last copy is dropped the
// callback is not called again and a call of it under way on another thread has ended, so
// nothing that call reads or writes outlives the registration.
class WatchRegistration {
 public:
  WatchRegistration() = default;
  explicit WatchRegistration(std::shared_ptr<WatchedCallback> callback)
      : held_(std::make_shared<Held>(std::move(callback))) {}

 private:
  struct Held {
    explicit Held(std::shared_ptr<WatchedCallback> c) : callback(std::move(c)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { callback->end(); }
    std::shared_ptr<WatchedCallback> callback;
  };
  std::shared_ptr<Held> held_;
};

// The storage interface. Implementations are cheap handles on shared state, safe on any thread.
class Directory {
 public:
  virtual ~Directory() = default;
  virtual std::unique_ptr<Directory> box_clone() const = 0;
  virtual std::string debug() const = 0;
  virtual std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const = 0;
  // Default: a FileSlice over get_file_handle.
  virtual std::expected<FileSlice, OpenReadError> open_read(
      const std::filesystem::path& path) const;
  virtual std::expected<void, DeleteFileError> delete_file(
      const std::filesystem::path& path) const = 0;
  virtual std::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const = 0;
  // Never overwrites: an existing file is FileAlreadyExists.
  virtual std::expected<WritePtr, OpenWriteError> open_write(
      const std::filesystem::path& path) const = 0;
  // For small files read and replaced whole (meta.json, .managed.json).
  virtual std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const = 0;
  virtual IoResult<void> atomic_write(const std::filesystem::path& path,
                                      std::span<const uint8_t> bytes) const = 0;
  virtual IoResult<void> sync_directory() const = 0;
  // sync_directory, then atomic_write of path; a directory may overlap the folder's sync with the
  // new file's data sync and with the ends of `files` (terminates begun, may be none), as long
  // as all of them are done before the rename. So every change to the folder before the call,
  // and the data of `files`, are durable before path is replaced.
  virtual IoResult<void> sync_directory_and_atomic_write(const std::filesystem::path& path,
                                                         std::span<const uint8_t> bytes,
                                                         TerminateGroup* files) const;
  virtual std::expected<std::unique_ptr<LockGuard>, AcquireLockError> acquire_lock(
      const LockSpec& spec) const = 0;
  virtual Result<WatchRegistration> watch(ChangeCallback callback) const = 0;
  // A file this directory mapped or read, still in use, that another program has changed since
  // (its size, its file or its modification time differ): its path. None for a store that no
  // other program reaches, as by default.
  virtual std::optional<std::filesystem::path> changed_since_read() const { return std::nullopt; }
};

}  // namespace quernix
