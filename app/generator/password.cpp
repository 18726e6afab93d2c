#include "app/generator/password.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/util/secret.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

using Chars = std::vector<char32_t>;

constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";
constexpr std::u32string_view kAmbiguous = U"01IOl";
constexpr std::u32string_view kProblematic = U"\"'<>\\`{}";

Chars decode(std::string_view text) {
  Chars out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const core::Utf8Char c = core::decode_utf8(text, i);
    out.push_back(c.code);
    i += c.size;
  }
  return out;
}

Chars filtered(std::string_view source, const PasswordOptions& o) {
  Chars out;
  for (char32_t c : decode(source)) {
    if (o.exclude_ambiguous && kAmbiguous.find(c) != std::u32string_view::npos) continue;
    if (o.exclude_problematic && kProblematic.find(c) != std::u32string_view::npos) continue;
    out.push_back(c);
  }
  return out;
}

// The byte sampler serves sets of up to 256; wider ones take the four-byte sampler.
GenResult<std::size_t> pick(std::size_t n, RandomSource& rng) {
  return n <= 256 ? random_byte_index(n, rng) : random_index(n, rng);
}

// The chosen characters, zeroed when the call ends on any path.
struct Drawn {
  char32_t chars[128];
  std::size_t size = 0;
  ~Drawn() { core::secure_zero(chars, sizeof chars); }
};

GeneratedValue finish(std::string&& text, double bits) {
  GeneratedValue v{core::SecretString::take(text), bits, rate_entropy(bits)};
  return v;
}

}  // namespace

GenResult<GeneratedValue> build_password(const PasswordOptions& o, RandomSource& rng) {
  const std::size_t length = static_cast<std::size_t>(std::clamp<std::uint64_t>(o.length, 4, 128));
  if (!o.uppercase && !o.lowercase && !o.numbers && !o.special)
    return std::unexpected(std::string("At least one character category must be enabled"));
  const std::string_view special_source =
      o.custom_special ? std::string_view(*o.custom_special) : kDefaultSpecialSet;
  std::vector<Chars> classes;
  if (o.uppercase) classes.push_back(filtered(kUpper, o));
  if (o.lowercase) classes.push_back(filtered(kLower, o));
  if (o.numbers) classes.push_back(filtered(kDigits, o));
  if (o.special) classes.push_back(filtered(special_source, o));
  std::erase_if(classes, [](const Chars& c) { return c.empty(); });
  if (classes.empty())
    return std::unexpected(std::string("No characters available after applying exclusions"));
  Chars combined;
  for (const Chars& c : classes) combined.insert(combined.end(), c.begin(), c.end());

  Drawn out;
  auto draw_from = [&](const Chars& set) -> bool {
    auto i = pick(set.size(), rng);
    if (!i) return false;
    out.chars[out.size++] = set[*i];
    return true;
  };
  const auto rng_failure = [] { return std::unexpected(std::string(kRngFailure)); };
  for (const Chars& c : classes)
    if (out.size < length && !draw_from(c)) return rng_failure();
  while (out.size < length)
    if (!draw_from(combined)) return rng_failure();
  for (std::size_t i = out.size - 1; i >= 1; --i) {
    auto j = pick(i + 1, rng);
    if (!j) return rng_failure();
    std::swap(out.chars[i], out.chars[*j]);
  }

  if (o.max_symbols && o.special) {
    const Chars symbols = decode(special_source);
    auto is_symbol = [&](char32_t c) { return std::find(symbols.begin(), symbols.end(), c) != symbols.end(); };
    Chars replacements;
    for (char32_t c : combined)
      if (!is_symbol(c)) replacements.push_back(c);
    if (!replacements.empty()) {
      std::vector<std::size_t> positions;
      for (std::size_t i = 0; i < out.size; ++i)
        if (is_symbol(out.chars[i])) positions.push_back(i);
      while (positions.size() > *o.max_symbols) {
        auto k = pick(positions.size(), rng);
        if (!k) return rng_failure();
        const std::size_t at = positions[*k];
        positions[*k] = positions.back();
        positions.pop_back();
        auto r = pick(replacements.size(), rng);
        if (!r) return rng_failure();
        out.chars[at] = replacements[*r];
      }
    }
  }

  std::string text;
  text.reserve(out.size * 4);
  for (std::size_t i = 0; i < out.size; ++i) core::append_utf8(text, out.chars[i]);
  const double bits = static_cast<double>(length) * std::log2(static_cast<double>(combined.size()));
  return finish(std::move(text), bits);
}

GenResult<GeneratedValue> build_pin(std::uint64_t length, RandomSource& rng) {
  const std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 4, 12));
  std::string digits;
  digits.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = 0;
    do {
      if (!rng.fill({&b, 1})) {
        core::secure_zero(digits.data(), digits.size());
        return std::unexpected(std::string(kRngFailure));
      }
    } while (b >= 250);
    digits += static_cast<char>('0' + b % 10);
  }
  return finish(std::move(digits), static_cast<double>(n) * std::log2(10.0));
}

GenResult<std::string> build_uuid(RandomSource& rng) {
  std::uint8_t b[16];
  if (!rng.fill(b)) return std::unexpected(std::string(kRngFailure));
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace sorvel
