/*
 * Validates, decodes, repairs and encodes UTF-8. One helper decides whether a sequence is well
 * formed, and the decoder, the validator and the lossy copy all rely on it, so they agree on what
 * is bad and how far to step past it. The encoder stands apart and checks nothing. No state is
 * kept between calls.
 */
#include "core/util/utf8.h"

#include <cstdint>
#include <cstring>

namespace sorvel::core {
namespace {

// Length of the valid sequence at `i`, or 0 when it is invalid. For an invalid sequence,
// `bad_len` is the maximal invalid subpart (at least 1), as the Unicode replacement rules count.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad_len) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  bad_len = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // Only the second byte has a narrower range: E0 below A0 would be overlong, and ED above 9F
    // would reach the surrogates.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    // F0 90 starts at U+10000 and F4 8F ends at U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    std::uint8_t x = b(i + k);
    std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return 0;
    // Counts the bytes accepted so far: E2 82 followed by "b" fails at k = 2 and leaves 2.
    bad_len = k + 1;
  }
  return need + 1;
}

}  // namespace

Utf8Char decode_utf8(std::string_view bytes, std::size_t i) {
  std::size_t bad = 1;
  std::size_t n = sequence_at(bytes, i, bad);
  if (n == 0) return {kReplacementChar, bad, false};
  auto b = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<std::uint8_t>(bytes[i + k]));
  };
  // The shift leaves the lead's payload bits: for E2 82 AC, n is 3, the mask 0x0F and the start
  // value 2; the loop then gives 0x82 and 0x20AC.
  char32_t c = n == 1 ? b(0) : b(0) & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (b(k) & 0x3F);
  return {c, n, true};
}

std::size_t utf8_char_before(std::string_view bytes, std::size_t end) {
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    auto lead = static_cast<std::uint8_t>(bytes[end - len]);
    if ((lead & 0xC0) == 0x80) continue;
    Utf8Char c = decode_utf8(bytes, end - len);
    // The size must match exactly: a stray continuation byte after "a" gives 1 against 2, and a
    // character running past `end` is longer than `len`.
    return c.valid && c.size == len ? len : 0;
  }
  return 0;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  std::size_t i = 0, bad;
  while (i < bytes.size()) {
    // Eight bytes at a time while they are all ASCII, as most of the stores and pages are.
    for (std::uint64_t w; i + 8 <= bytes.size(); i += 8) {
      std::memcpy(&w, bytes.data() + i, 8);
      // The mask tests the top bit of all eight bytes, whatever the byte order. On a hit `i` stays
      // at the block's start and the steps below find the byte.
      if (w & 0x8080808080808080ULL) break;
    }
    // The block loop may have used up the text, and bytes[i] would then be out of range.
    if (i >= bytes.size()) break;
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = sequence_at(bytes, i, bad);
    if (!n) return i;
    i += n;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, bad;
  while (i < bytes.size()) {
    std::size_t n = sequence_at(bytes, i, bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // `bad` is at least 1, so the walk always advances.
      i += bad;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace sorvel::core
