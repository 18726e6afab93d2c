/*
 * Turns bytes into text and back as Base64, hex and percent escapes. The two Base64 routines that
 * work on a caller's buffer do the real coding; the versions returning a string or vector size a
 * buffer and call them, and the URL-safe pair only translates symbols and padding around the
 * standard form. Base64 and hex decoding answer an error text for bad input, while percent
 * decoding cannot fail and keeps what it cannot read as it stands. Calls share nothing but
 * constant tables.
 */
#include "core/util/encoding.h"

#include <array>
#include <string>

namespace sorvel::core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The reverse of kAlphabet, built at compile time: 'A' gives 0, '/' gives 63 and any other byte
// -1, so the sign alone marks an invalid symbol. '=' is -1 too, so padding has to be told apart
// before a lookup counts as a fault.
constexpr std::array<int8_t, 256> make_decode_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecode = make_decode_table();
constexpr char kHexDigits[] = "0123456789abcdef";

// Space, control characters, DEL and high bytes are shown as hex, so an error text stays
// printable: a line feed is 0x0a.
std::string symbol_text(unsigned char c) {
  if (c >= 0x21 && c < 0x7f) return std::string{'\'', static_cast<char>(c), '\''};
  return std::string{'0', 'x', kHexDigits[c >> 4], kHexDigits[c & 15]};
}

// Built by hand: the command line's quick start reaches this file and loads no formatting library.
std::string at_offset(std::string_view what, unsigned char c, std::size_t offset) {
  return std::string(what) + " " + symbol_text(c) + " at offset " + std::to_string(offset);
}

}  // namespace

void base64_encode_into(std::span<const std::uint8_t> in, char* out) {
  const std::size_t whole = in.size() / 3;
  char* o = out + whole * 4;
  // The one or two leftover bytes go first, as their quad stands last in the output. For 4 bytes,
  // whole is 1: byte 3 fills out[4..7], then bytes 0 to 2 fill out[0..3].
  if (std::size_t rest = in.size() - whole * 3; rest) {
    const std::size_t i = whole * 3;
    // The leftover bytes sit at the top of a 24-bit group with zeros below. "f" is 0x660000, whose
    // first two sextets are 25 and 32: "Zg", then "==".
    std::uint32_t v = in[i] << 16;
    if (rest == 2) v |= in[i + 1] << 8;
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
  for (std::size_t g = whole; g-- > 0;) {
    o -= 4;
    const std::size_t i = g * 3;
    // The three bytes must be loaded before the first write: in place, group 0 writes over its own
    // input. Group g writes from 4g on, so the unread bytes below 3g stay whole.
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
}

std::string base64_encode(std::span<const std::uint8_t> in) {
  std::string out(base64_encoded_size(in.size()), '\0');
  base64_encode_into(in, out.data());
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // Viewed as unsigned bytes, since a negative char would spread its sign bits over the whole
  // group when shifted.
  return base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64url_decode_unpadded(
    std::string_view text) {
  // The copy keeps each symbol in its place, so an offset reported by either decoder is also right
  // for the caller's text.
  std::string standard(text);
  for (std::size_t i = 0; i < standard.size(); ++i) {
    char& c = standard[i];
    // The standard symbols and '=' are refused during the translation; afterwards they could not
    // be told from a translated symbol or from the padding added below.
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || c == '=')
      return std::unexpected(at_offset("invalid symbol", static_cast<unsigned char>(c), i));
  }
  // One leftover symbol holds 6 bits, too few for a byte. Without this check "abcde" would get
  // three '=' and fail as a padding error instead.
  if (standard.size() % 4 == 1) return std::unexpected("invalid length " + std::to_string(text.size()));
  while (standard.size() % 4 != 0) standard += '=';
  return base64_decode(standard);
}

std::expected<std::size_t, std::string> base64_decode_into(std::string_view text,
                                                           std::uint8_t* out) {
  // Symbols first, so a stray character is reported where it stands even in a short text.
  // All but the last quad at once, as they can hold no padding: their symbols' table values
  // have no sign bit unless one is invalid, and only then are they looked at one by one.
  std::size_t from = 0;
  if (text.size() % 4 == 0 && text.size() >= 4) {
    // OR keeps a sign bit once it is set, so one test after the loop answers for all the symbols.
    // An early '=' sets it as well, which sends "Zg==Zg==" through the full loop below.
    std::int8_t any = 0;
    for (std::size_t i = 0; i + 4 < text.size(); ++i) any |= kDecode[static_cast<unsigned char>(text[i])];
    if (any >= 0) from = text.size() - 4;
  }
  std::size_t pad = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      ++pad;
      continue;
    }
    if (kDecode[c] < 0) return std::unexpected(at_offset("invalid symbol", c, i));
    // A valid symbol after a '=' means that the padding does not end the text, as in "=Zg=".
    if (pad) return std::unexpected(std::string("invalid padding"));
  }
  if (text.size() % 4 != 0) return std::unexpected("invalid length " + std::to_string(text.size()));
  if (pad > 2) return std::unexpected(std::string("invalid padding"));
  // Must come before the subtraction below, which would wrap around for an empty text.
  if (text.empty()) return 0;

  // The last quad's trailing bits are checked before anything is written.
  const std::size_t last = text.size() - 4;
  // Padding adds zero bits, so the symbols keep their places in the 24 bits: "Zm8=" gives
  // 0x666f00, the bytes 0x66 and 0x6f.
  std::uint32_t tail = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    tail <<= 6;
    if (k < 4 - pad) tail |= static_cast<std::uint32_t>(kDecode[static_cast<unsigned char>(text[last + k])]);
  }
  // With one '=' the low 8 bits belong to no byte, with two the low 16. "Zh==" gives 0x661000,
  // whose 0x1000 would be lost unseen.
  if ((pad == 1 && (tail & 0xff)) || (pad == 2 && (tail & 0xffff)))
    return std::unexpected(std::string("non-zero trailing bits"));

  // Every symbol is valid and padding can only end the text: the quads before the last one
  // decode without checks. Each is read whole before its three bytes are written.
  std::uint8_t* o = out;
  // For checked symbols only: a -1 would become all ones and spoil the whole group.
  auto sym = [&](std::size_t k) {
    return static_cast<std::uint32_t>(kDecode[static_cast<unsigned char>(text[k])]);
  };
  for (std::size_t i = 0; i < last; i += 4, o += 3) {
    const std::uint32_t v = sym(i) << 18 | sym(i + 1) << 12 | sym(i + 2) << 6 | sym(i + 3);
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  *o++ = static_cast<std::uint8_t>(tail >> 16);
  if (pad < 2) *o++ = static_cast<std::uint8_t>(tail >> 8);
  if (pad < 1) *o++ = static_cast<std::uint8_t>(tail);
  return static_cast<std::size_t>(o - out);
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  // Room for the decoded bytes as if there were no padding; the resize below drops one byte for
  // each '='. A length that is not a multiple of four rounds down here, but is refused before any
  // write.
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  auto n = base64_decode_into(text, out.data());
  if (!n) return std::unexpected(std::move(n.error()));
  out.resize(*n);
  return out;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  return hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text) {
  // Checked before the digits, so text[i + 1] below is in range, and a text with both faults
  // reports its length.
  if (text.size() % 2) return std::unexpected("odd length " + std::to_string(text.size()));
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // When both digits are bad, the left one is named.
      std::size_t at = hi < 0 ? i : i + 1;
      return std::unexpected(at_offset("invalid character", static_cast<unsigned char>(text[at]), at));
    }
    out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Two characters must follow the '%', so "%4" and a final "%" are copied unchanged.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the escape, so its byte is not looked at again: "%2541" becomes "%41", and "%2B"
        // stays "+" even with plus_as_space.
        i += 2;
        continue;
      }
    }
    out.push_back(plus_as_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::string percent_encode_component(std::string_view text) {
  // Only a text that is dots as a whole is special: "..." and "a/.." go through the plain escapes.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return percent_encode(text);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that c >> 4 is an index from 0 to 15 for bytes above 0x7f too.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace sorvel::core
