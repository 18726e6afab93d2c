#pragma once
// Test helpers: a temporary folder removed with its content at the end of the test, and a
// writer into memory.

#include <linux/magic.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quernix/directory/directory.h"

namespace quernix::testing {

class TempFolder {
 public:
  TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}
  explicit TempFolder(const std::filesystem::path& parent) {
    std::string tmpl = (parent / "quernix-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A folder in memory (tmpfs) where the machine has one, else the usual temporary folder: for
// tests whose folder only stands in for a disk the test models itself (power loss, a killed
// process), where thousands of file creations, syncs and removals on a real disk cost minutes
// and prove nothing more.
inline std::filesystem::path memory_temp_root() {
  struct statfs fs {};
  if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  return std::filesystem::temp_directory_path();
}

// A file in memory: the bytes stay readable through `bytes` after the writer is gone.
// `fail_after` makes every write past that many bytes fail, for error paths.
class VecWrite final : public TerminatingWrite {
 public:
  explicit VecWrite(std::shared_ptr<std::vector<uint8_t>> bytes, size_t fail_after = SIZE_MAX)
      : bytes_(std::move(bytes)), fail_after_(fail_after) {}
  IoResult<size_t> write(std::span<const uint8_t> b) override {
    if (bytes_->size() + b.size() > fail_after_) {
      return std::unexpected(IoError::custom(IoErrorKind::Other, "disk full"));
    }
    bytes_->insert(bytes_->end(), b.begin(), b.end());
    return b.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override {
    terminated = true;
    return {};
  }
  bool terminated = false;

 private:
  std::shared_ptr<std::vector<uint8_t>> bytes_;
  size_t fail_after_;
};

inline WritePtr vec_write_ptr(std::shared_ptr<std::vector<uint8_t>> bytes,
                              size_t fail_after = SIZE_MAX) {
  return WritePtr(std::make_unique<VecWrite>(std::move(bytes), fail_after));
}

}  // namespace quernix::testing
