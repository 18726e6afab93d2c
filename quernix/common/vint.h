#pragma once
// The engine's two variable-length integer encodings. They are not interchangeable:
// - VInt: 7-bit groups, least significant first, 0x80 on the LAST byte (0 is 80, 300 is 2C 82);
// - LEB128 (sorted-string tables only): 0x80 on every byte but the last (300 is AC 02).
// Readers take a byte span by reference and advance it past what they consumed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quernix/common/error.h"

namespace quernix {

using ByteSpan = std::span<const uint8_t>;

struct VInt {
  static constexpr size_t kMaxLen = 10;

  // Writes the encoding at the start of buf and returns its length (1-10).
  static size_t serialize_into(uint64_t value, uint8_t (&buf)[kMaxLen]);
  static void write(uint64_t value, std::vector<uint8_t>& out);
  // Fails with "Reach end of buffer while reading VInt" (invalid data) when the data ends
  // inside the value; the whole rest of the span is then consumed.
  static IoResult<uint64_t> read_u64(ByteSpan& data);
  // Examines at most 5 bytes; fails with "Corrupted data. Invalid VInt 32" (invalid data).
  // Bits above bit 31 of a 5-byte value are dropped.
  static IoResult<uint32_t> read_u32(ByteSpan& data);
  // read_u32's decoding, inline for the loops that decode a value per posting: false (the span
  // left as it was) where read_u32 fails.
  static bool try_read_u32(ByteSpan& data, uint32_t& value) {
    const uint8_t* p = data.data();
    const size_t n = data.size() < 5 ? data.size() : 5;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      v |= static_cast<uint32_t>(p[i] & 0x7F) << (7 * i);
      if (p[i] & 0x80) {
        data = data.subspan(i + 1);
        value = v;
        return true;
      }
    }
    return false;
  }
};

void serialize_vint_u128(unsigned __int128 value, std::vector<uint8_t>& out);
IoResult<unsigned __int128> read_vint_u128(ByteSpan& data);
void write_len_prefixed_bytes(ByteSpan bytes, std::vector<uint8_t>& out);

void write_leb128_vint(uint64_t value, std::vector<uint8_t>& out);
// Stops after a byte with bit 7 clear or at the end of the data (a cut value is not an error
// here: the caller checks that what it consumed lies inside its block).
uint64_t read_leb128(ByteSpan& data);

// Little-endian fixed-width helpers for readers of untrusted bytes.
uint16_t load_u16_le(const uint8_t* p);
uint32_t load_u32_le(const uint8_t* p);
uint64_t load_u64_le(const uint8_t* p);
void append_u16_le(uint16_t v, std::vector<uint8_t>& out);
void append_u32_le(uint32_t v, std::vector<uint8_t>& out);
void append_u64_le(uint64_t v, std::vector<uint8_t>& out);
// Reads and consumes 8 / 4 bytes; "failed to fill whole buffer" (unexpected end) when short.
IoResult<uint64_t> read_u64_le(ByteSpan& data);
IoResult<uint32_t> read_u32_le(ByteSpan& data);

}  // namespace quernix
