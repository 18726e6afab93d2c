#include "quernix/common/bitpacker.h"

#include <bit>
#include <cstring>

namespace quernix {

uint8_t compute_num_bits(uint64_t value) {
  return static_cast<uint8_t>(64 - std::countl_zero(value));
}

uint8_t bit_width_for_max(uint64_t max_value) {
  uint8_t bits = compute_num_bits(max_value);
  return bits > 56 ? 64 : bits;
}

void BitPacker::write(uint64_t value, uint8_t num_bits, std::vector<uint8_t>& out) {
  if (num_bits == 0) return;
  mini_buffer_ |= value << pending_;
  pending_ += num_bits;
  if (pending_ >= 64) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(mini_buffer_ >> (8 * i)));
    pending_ -= 64;
    mini_buffer_ = pending_ == 0 ? 0 : value >> (num_bits - pending_);
  }
}

void BitPacker::flush(std::vector<uint8_t>& out) {
  if (pending_ > 0) {
    uint32_t bytes = (pending_ + 7) / 8;
    for (uint32_t i = 0; i < bytes; ++i) {
      out.push_back(static_cast<uint8_t>(mini_buffer_ >> (8 * i)));
    }
  }
  pending_ = 0;
  mini_buffer_ = 0;
}

BitUnpacker::BitUnpacker(uint8_t num_bits) : num_bits_(num_bits) {
  if (!(num_bits <= 56 || num_bits == 64)) {
    panic("assertion failed: num_bits <= 7 * 8 || num_bits == 64");
  }
  mask_ = num_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1;
}

std::optional<BitUnpacker> BitUnpacker::try_new(uint8_t num_bits) {
  if (!(num_bits <= 56 || num_bits == 64)) return std::nullopt;
  return BitUnpacker(num_bits);
}

uint64_t BitUnpacker::get(uint64_t idx, std::span<const uint8_t> data) const {
  if (num_bits_ == 0) return 0;
  // 64-bit product: a 32-bit one wraps past 2^32 bits (about 67 M values at width 64).
  unsigned __int128 bit = static_cast<unsigned __int128>(idx) * num_bits_;
  if (bit >> 64) return 0;
  uint64_t bit64 = static_cast<uint64_t>(bit);
  uint64_t byte = bit64 / 8;
  uint32_t shift = static_cast<uint32_t>(bit64 % 8);
  if (byte <= data.size() && data.size() - byte >= 8) {
    uint64_t word;
    std::memcpy(&word, data.data() + byte, 8);
    return (word >> shift) & mask_;
  }
  return get_slow_path(byte, shift, data);
}

uint64_t BitUnpacker::get_slow_path(uint64_t byte_offset, uint32_t bit_shift,
                                    std::span<const uint8_t> data) const {
  uint8_t buf[8] = {0};
  if (byte_offset < data.size()) {
    size_t n = data.size() - byte_offset;
    if (n > 8) n = 8;
    std::memcpy(buf, data.data() + byte_offset, n);
  }
  uint64_t word;
  std::memcpy(&word, buf, 8);
  return (word >> bit_shift) & mask_;
}

IoResult<void> BitUnpacker::get_batch_u32s(uint64_t low, uint64_t high, uint32_t start,
                                           uint32_t end, std::span<const uint8_t> data,
                                           std::vector<uint32_t>& out) const {
  out.clear();
  if (start >= end) return {};
  if (num_bits_ > 32) {
    for (uint32_t id = start; id < end; ++id) {
      uint64_t v = get(id, data);
      if (low <= v && v <= high) out.push_back(id);
    }
    return {};
  }
  if (low > 0xFFFFFFFFull) return {};
  if (high > 0xFFFFFFFFull) high = 0xFFFFFFFFull;
  uint64_t needed = (static_cast<uint64_t>(num_bits_) * end + 7) / 8;
  if (data.size() < needed) {
    return std::unexpected(
        IoError::custom(IoErrorKind::InvalidInput, "Requested index is out of bounds."));
  }
  // The output doubles as the decode buffer; the filter then compacts it in place.
  out.resize(end - start);
  if (num_bits_ == 0) {
    std::fill(out.begin(), out.end(), 0u);
  } else {
    for (uint32_t i = 0; i < end - start; ++i) {
      out[i] = static_cast<uint32_t>(get(static_cast<uint64_t>(start) + i, data));
    }
  }
  size_t matched = 0;
  const uint32_t lo = static_cast<uint32_t>(low);
  const uint32_t hi = static_cast<uint32_t>(high);
  for (uint32_t i = 0; i < end - start; ++i) {
    uint32_t v = out[i];
    out[matched] = start + i;
    matched += (lo <= v && v <= hi) ? 1 : 0;
  }
  out.resize(matched);
  return {};
}

}  // namespace quernix
