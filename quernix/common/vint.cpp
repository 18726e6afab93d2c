/*
 * Encodes and decodes integers in both variable-length forms and in fixed widths. Writers append
 * to the caller's vector, while the span readers decode from the front and shrink the span, so
 * successive calls walk through one buffer. Nothing is remembered between calls, so the caller
 * must read fields in the order and form they were written.
 */
#include "quernix/common/vint.h"

#include <cstring>

namespace quernix {

size_t VInt::serialize_into(uint64_t value, uint8_t (&buf)[kMaxLen]) {
  size_t n = 0;
  // Each pass emits the low seven bits: 1000 gives 0x68, leaves 7, and the final byte is 0x87.
  // Sixty-four bits need at most ten groups, so buf cannot overflow.
  while (value >= 128) {
    buf[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  }
  buf[n++] = static_cast<uint8_t>(value | 0x80);
  return n;
}

void VInt::write(uint64_t value, std::vector<uint8_t>& out) {
  uint8_t buf[kMaxLen];
  size_t n = serialize_into(value, buf);
  out.insert(out.end(), buf, buf + n);
}

IoResult<uint64_t> VInt::read_u64(ByteSpan& data) {
  uint64_t value = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    uint8_t b = data[i];
    // Groups beyond 64 bits cannot come from a writer; they are dropped rather than shifted
    // out of range.
    if (shift < 64) value |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b & 0x80) {
      data = data.subspan(i + 1);
      return value;
    }
    shift += 7;
  }
  data = data.subspan(data.size());
  return std::unexpected(invalid_data("Reach end of buffer while reading VInt"));
}

IoResult<uint32_t> VInt::read_u32(ByteSpan& data) {
  uint32_t value = 0;
  // Unlike read_u64, a failure here leaves the span where it was.
  if (try_read_u32(data, value)) return value;
  return std::unexpected(invalid_data("Corrupted data. Invalid VInt 32"));
}

void serialize_vint_u128(unsigned __int128 value, std::vector<uint8_t>& out) {
  while (value >= 128) {
    out.push_back(static_cast<uint8_t>(value & 0x7F));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value | 0x80));
}

IoResult<unsigned __int128> read_vint_u128(ByteSpan& data) {
  unsigned __int128 value = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    uint8_t b = data[i];
    // The nineteenth group lands at shift 126, so just its low two bits fit; a shift of 128 or
    // more would be undefined.
    if (shift < 128) value |= static_cast<unsigned __int128>(b & 0x7F) << shift;
    if (b & 0x80) {
      data = data.subspan(i + 1);
      return value;
    }
    shift += 7;
  }
  data = data.subspan(data.size());
  return std::unexpected(invalid_data("Reach end of buffer while reading VInt"));
}

void write_len_prefixed_bytes(ByteSpan bytes, std::vector<uint8_t>& out) {
  // An empty input still writes its length, the single byte 0x80. bytes must not view out itself,
  // because growth may move that storage.
  VInt::write(bytes.size(), out);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void write_leb128_vint(uint64_t value, std::vector<uint8_t>& out) {
  while (value >= 128) {
    out.push_back(static_cast<uint8_t>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

uint64_t read_leb128(ByteSpan& data) {
  uint64_t value = 0;
  size_t i = 0;
  while (i < data.size()) {
    uint8_t b = data[i];
    if (7 * i < 64) value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    // Counted before the test so that the final byte is consumed too; empty data yields 0 and
    // consumes nothing.
    ++i;
    if (!(b & 0x80)) break;
  }
  data = data.subspan(i);
  return value;
}

uint16_t load_u16_le(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t load_u32_le(const uint8_t* p) {
  uint32_t v;
  // memcpy permits any alignment of p; the caller must guarantee four readable bytes.
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t load_u64_le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void append_u16_le(uint16_t v, std::vector<uint8_t>& out) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void append_u32_le(uint32_t v, std::vector<uint8_t>& out) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void append_u64_le(uint64_t v, std::vector<uint8_t>& out) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

IoResult<uint64_t> read_u64_le(ByteSpan& data) {
  // The length test must precede the load, which checks nothing; a short span is left unconsumed.
  if (data.size() < 8) return std::unexpected(unexpected_eof("failed to fill whole buffer"));
  uint64_t v = load_u64_le(data.data());
  data = data.subspan(8);
  return v;
}
IoResult<uint32_t> read_u32_le(ByteSpan& data) {
  if (data.size() < 4) return std::unexpected(unexpected_eof("failed to fill whole buffer"));
  uint32_t v = load_u32_le(data.data());
  data = data.subspan(4);
  return v;
}

}  // namespace quernix
