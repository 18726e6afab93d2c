#pragma once
// Our own streaming ZIP writer for the vault export, straight into an open file: each entry
// deflated (raw, level 6), with a password sealed with WinZip AES-256 (AE-2: no plaintext
// CRC in the archive), ZIP64 records once offsets, sizes or the entry count need them. Every
// entry carries 1980-01-01 00:00:00, mode 0644 and Unix as its maker. One entry is held in
// memory at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pages/page_error.h"
#include "core/util/secret.h"

namespace sorvel {

class ZipWriter {
 public:
  // `fd` stays the caller's; an empty password writes plain entries.
  ZipWriter(int fd, std::string_view password);
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Writes one whole entry. Any failure is final: the archive is unusable after it.
  core::PageResult<void> add(std::string_view name, std::string_view data);
  // The central directory and its end records.
  core::PageResult<void> finish();

 private:
  struct Central {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, size = 0, offset = 0;
    bool utf8 = false;
  };
  core::PageResult<void> put(std::string_view bytes);

  int fd_;
  core::SecretString password_;
  std::uint64_t offset_ = 0;
  std::vector<Central> entries_;
};

}  // namespace sorvel
