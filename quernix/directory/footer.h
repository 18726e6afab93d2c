#pragma once
// The footer of every file written through the managed directory:
//   body | footer JSON (m bytes) | m (u32 LE) | magic 1337 (u32 LE)
// The JSON is {"version":{"major":..,"minor":..,"patch":..,"index_format_version":..},"crc":C}
// with C the CRC-32 (IEEE, as zlib) of the body.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "quernix/common/json.h"
#include "quernix/directory/directory.h"

namespace quernix {

inline constexpr uint32_t kFooterMagic = 1337;
inline constexpr uint32_t kMaxFooterLen = 50'000;

struct Footer {
  Version version;
  uint32_t crc = 0;
  std::string to_json() const;
};

// Hashes exactly the bytes the wrapped writer accepts; terminate_ref appends the footer and
// terminates the wrapped writer (a data sync for a file).
class FooterWriter final : public TerminatingWrite {
 public:
  explicit FooterWriter(std::unique_ptr<TerminatingWrite> inner);
  IoResult<size_t> write(std::span<const uint8_t> bytes) override;
  IoResult<void> flush() override;
  IoResult<void> terminate_ref() override;
  IoResult<void> begin_terminate() override;
  IoResult<void> end_terminate() override;

 private:
  IoResult<void> write_footer();
  std::unique_ptr<TerminatingWrite> inner_;
  bool begun_ = false;
  unsigned long crc_;
};

// The footer record of a managed file, read strictly from its JSON text.
json::Result<Footer> read_footer_version(std::span<const std::uint8_t> json_bytes);
// Index formats 4 to 6 can be read; anything else is incompatible with this library.
std::optional<Incompatibility> check_footer_compatibility(const Footer& footer);

// A whole managed file split at its footer.
struct FooterSplit {
  FileSlice body;
  Footer footer;
};
// Checks the footer of a whole managed file and splits it off, or gives the reason it was
// refused: a trailer cut short or damaged, a footer record that does not parse, or an index
// format this library cannot read. The crc is not compared here.
std::expected<FooterSplit, OpenReadError> split_footer(const FileSlice& file,
                                                       const std::filesystem::path& path);
// The body of split_footer.
std::expected<FileSlice, OpenReadError> strip_and_check_footer(const FileSlice& file,
                                                               const std::filesystem::path& path);
// The inner directory's open_read (its failure unchanged), then strip_and_check_footer.
std::expected<FileSlice, OpenReadError> open_read_checked(const Directory& inner,
                                                          const std::filesystem::path& path);

// When a managed file's body is hashed against its footer's crc.
enum class ChecksumCheck {
  InMemory,  // only when the file was read whole into memory anyway; a mapped file stays lazy
  Always,    // a mapped file too, read through: before anything is written from it
};
// Every read of an index file: open_read_checked, then the body's CRC-32 compared with the
// footer's as asked. A mismatch is DataCorruption naming the file; a failed open is the
// OpenReadError. A file found sound is remembered while its bytes stay open (the same buffer or
// map), so opening it again does not hash it again; a file read anew is hashed anew.
Result<FileSlice> open_read_verified(const Directory& inner, const std::filesystem::path& path,
                                     ChecksumCheck when);

}  // namespace quernix
