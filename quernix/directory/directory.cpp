/*
 * Turns slice-relative offsets into ranges of the shared handle, buffers writes in front of a
 * TerminatingWrite, and supplies defaults for Directory. Data given to a WritePtr gathers in its
 * buffer and goes down in order through TerminatingWrite::write_all; terminate then gives up the
 * writer, so that further writes panic. With a group set, the begun writer passes to that group,
 * which sync_directory_and_atomic_write can wait for before it replaces a file.
 */
#include "quernix/directory/directory.h"

#include <algorithm>

#include "quernix/directory/terminate_group.h"

namespace quernix {

// handle_ is declared before end_, so it is already set when len() is called; the handle must not
// be null.
FileSlice::FileSlice(std::shared_ptr<const FileHandle> handle)
    : handle_(std::move(handle)), start_(0), end_(handle_->len()) {}

FileSlice::FileSlice(OwnedBytes bytes)
    : FileSlice(std::make_shared<const OwnedBytesHandle>(std::move(bytes))) {}

std::string FileSlice::debug() const {
  return "FileSlice(" + handle_->debug() + ", " + std::to_string(start_) + ".." +
         std::to_string(end_) + ")";
}

IoResult<OwnedBytes> FileSlice::read_bytes() const { return handle_->read_bytes(start_, end_); }

IoResult<OwnedBytes> FileSlice::read_bytes_slice(size_t from, size_t to) const {
  if (to > len()) {
    panic("end of requested range exceeds the fileslice length (" + std::to_string(to) + " > " +
          std::to_string(len()) + ")");
  }
  if (from > to) panic("assertion failed: end >= start");
  return handle_->read_bytes(start_ + from, start_ + to);
}

FileSlice FileSlice::slice(size_t from, size_t to) const {
  size_t start = start_ + from;
  // from is also compared on its own, so a huge value whose sum wraps is still refused. A slice
  // over 10..20 turns slice(2, 5) into 12..15 and panics on slice(2, 11), as 21 passes 20.
  if (from > end_ || start > end_) panic("assertion failed: start <= orig_range.end");
  size_t end = start_ + to;
  if (to > end_ || end < start) panic("assertion failed: end >= start");
  if (end > end_) panic("assertion failed: end <= orig_range.end");
  return FileSlice(handle_, start, end);
}

IoResult<void> TerminatingWrite::write_all(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) {
      if (n.error().kind() == IoErrorKind::Interrupted) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) {
      return std::unexpected(
          IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
    }
    // The count is capped because a subspan past the end would be undefined.
    bytes = bytes.subspan(std::min(*n, bytes.size()));
  }
  return {};
}

WritePtr::WritePtr(std::unique_ptr<TerminatingWrite> inner, size_t capacity)
    : inner_(std::move(inner)), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

IoResult<void> WritePtr::flush_buffer() {
  if (buffer_.empty()) return {};
  auto r = inner_->write_all(buffer_);
  buffer_.clear();
  return r;
}

IoResult<void> WritePtr::write_all(std::span<const uint8_t> bytes) {
  if (!inner_) panic("write after terminate");
  // With 8000 bytes held and a capacity of 8192, 300 more flush the 8000 first and are then
  // buffered.
  if (buffer_.size() + bytes.size() > capacity_) {
    if (auto r = flush_buffer(); !r) return r;
  }
  // The buffer is empty if this branch is taken: it was flushed above, or a piece of exactly
  // capacity_ bytes met an empty one. Writing straight through therefore keeps the byte order.
  if (bytes.size() >= capacity_) {
    if (auto r = inner_->write_all(bytes); !r) return r;
  } else {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  written_ += bytes.size();
  return {};
}

IoResult<void> WritePtr::flush() {
  if (!inner_) panic("write after terminate");
  if (auto r = flush_buffer(); !r) return r;
  return inner_->flush();
}

IoResult<void> Directory::sync_directory_and_atomic_write(const std::filesystem::path& path,
                                                          std::span<const uint8_t> bytes,
                                                          TerminateGroup* files) const {
  // This default overlaps nothing: it waits for the files, then syncs the folder, then replaces
  // path, so a failure in the first two leaves path untouched.
  if (files) {
    if (auto r = files->wait(); !r) return r;
  }
  if (auto r = sync_directory(); !r) return r;
  return atomic_write(path, bytes);
}

IoResult<void> WritePtr::terminate() {
  if (!inner_) panic("write after terminate");
  if (auto r = flush_buffer(); !r) return r;
  if (group_) {
    auto r = inner_->begin_terminate();
    // The group keeps the writer because its terminate has still to be ended; on failure the
    // writer is destroyed here.
    if (r) group_->keep(std::move(inner_));
    inner_.reset();
    return r;
  }
  auto r = inner_->terminate_ref();
  inner_.reset();
  return r;
}

std::unique_ptr<TerminatingWrite> WritePtr::into_inner() {
  // Buffered bytes would not go along with the writer, so flush must come first.
  if (!buffer_.empty()) panic("buffer should be empty");
  return std::move(inner_);
}

// Never destroyed: a reader's reload on a detached watch thread may take a lock while the
// process exits, after the exit handlers would have freed a plain static.
const LockSpec& writer_lock_spec() {
  static const LockSpec* spec = new LockSpec{".quernix-writer.lock", false};
  return *spec;
}

const LockSpec& meta_lock_spec() {
  static const LockSpec* spec = new LockSpec{".quernix-meta.lock", true};
  return *spec;
}

std::expected<FileSlice, OpenReadError> Directory::open_read(
    const std::filesystem::path& path) const {
  auto handle = get_file_handle(path);
  if (!handle) return std::unexpected(handle.error());
  return FileSlice(*handle);
}

}  // namespace quernix
