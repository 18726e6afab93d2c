#pragma once
// Our own streaming ZIP writer for the vault export, straight into an open file: each entry
// deflated (raw, level 6), with a password sealed with WinZip AES-256 (AE-2: no plaintext
// CRC in the archive), ZIP64 records once offsets, sizes or the entry count need them. Every
// entry carries 1980-01-01 00:00:00, mode 0644 and Unix as its maker. One entry is held in
// memory at a time; the archive bytes reach the file kZipWriteBuffer or more at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pages/page_error.h"
#include "core/util/secret.h"

namespace sorvel {

inline constexpr std::size_t kZipWriteBuffer = 256 * 1024;

class ZipWriter {
 public:
  // `fd` stays the caller's; an empty password writes plain entries.
  ZipWriter(int fd, std::string_view password);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Writes one whole entry. Any failure is final: the archive is unusable after it.
  core::PageResult<void> add(std::string_view name, std::string_view data);
  // The central directory and its end records, then whatever is still buffered.
  core::PageResult<void> finish();

 private:
  struct Central {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, size = 0, offset = 0;
    bool utf8 = false;
  };
  struct Codec;  // the deflate stream and the ciphers, kept from entry to entry
  core::PageResult<void> put(std::string_view bytes);
  core::PageResult<void> flush();

  int fd_;
  core::SecretString password_;
  std::unique_ptr<Codec> codec_;
  std::string pending_;  // written bytes not yet handed to the file (wiped once they are)
  std::uint64_t offset_ = 0;
  std::vector<Central> entries_;
};

}  // namespace sorvel
