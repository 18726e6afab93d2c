#pragma once
// The footer of every file written through the managed directory:
//   body | footer JSON (m bytes) | m (u32 LE) | magic 1337 (u32 LE)
// The JSON is {"version":{"major":..,"minor":..,"patch":..,"index_format_version":..},"crc":C}
// with C the CRC-32 (IEEE, as zlib) of the body.

#include <cstdint>
#include <memory>
#include <string>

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

 private:
  std::unique_ptr<TerminatingWrite> inner_;
  unsigned long crc_;
};

// Checks the footer of a whole managed file and returns its body (the footer removed), or the
// reason it was refused. The crc is not verified (a file is read in place, never in full).
std::expected<FileSlice, OpenReadError> strip_and_check_footer(const FileSlice& file,
                                                               const std::filesystem::path& path);

}  // namespace quernix
