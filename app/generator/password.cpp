/*
 * Generates passwords, PINs and random UUIDs. For a password, PasswordMaker::from turns the
 * options into a table of allowed characters, and make() then draws from it: one character from
 * each class, the rest from the whole table, then a shuffle and, if asked for, a limit on symbols.
 * The maker is not changed by make(), so one can serve many passwords, while build_password uses
 * one for a single result. Characters are held as code points, with a plain char copy of the table
 * when all are ASCII.
 */
#include "app/generator/password.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "app/generator/bounds.h"
#include "app/generator/draws.h"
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

// Works in code points so that a symbol of several bytes counts as one character. The byte count
// is at least the number of characters, so one reservation is enough.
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

// The exclusions apply to a custom special set as well as to the built-in ones. The result can be
// empty, for instance when a custom set holds only "{}" and exclude_problematic is on.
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
template <class Draw>
bool password_pick(std::size_t n, const Draw& draw, std::size_t& index) {
  return n <= 256 ? draws::byte_index(n, draw, index) : draws::word_index(n, draw, index);
}

// The chosen characters, zeroed when the call ends on any path.
template <class Char>
struct Drawn {
  // 128 is the largest clamped length. Raising that bound means enlarging this array and
  // `positions` in make_with.
  Char chars[128];
  std::size_t size = 0;
  ~Drawn() { core::secure_zero(chars, sizeof chars); }
};

GeneratedValue finish(std::string&& text, double bits) {
  GeneratedValue v{core::SecretString::take(text), bits, rate_entropy(bits)};
  return v;
}

// The bytes are zeroed before clear(), which only resets the length and would leave them in the
// buffer.
void wipe(std::string& text) {
  core::secure_zero(text.data(), text.size());
  text.clear();
}

}  // namespace

GenResult<PasswordMaker> PasswordMaker::from(const PasswordOptions& o) {
  if (!o.uppercase && !o.lowercase && !o.numbers && !o.special)
    return std::unexpected(std::string("At least one character category must be enabled"));
  const std::string_view special_source =
      o.custom_special ? std::string_view(*o.custom_special) : kDefaultSpecialSet;
  PasswordMaker m;
  m.length_ = static_cast<std::size_t>(std::clamp(o.length, kPasswordLength.min, kPasswordLength.max));
  // class_ends_ holds the running end of each class in table_: upper and lower case without
  // exclusions give 26 and 52. A class left empty records no end, so make_with never draws from an
  // empty range.
  auto add_class = [&](std::string_view source) {
    const Chars c = filtered(source, o);
    if (c.empty()) return;
    m.table_.insert(m.table_.end(), c.begin(), c.end());
    m.class_ends_.push_back(m.table_.size());
  };
  if (o.uppercase) add_class(kUpper);
  if (o.lowercase) add_class(kLower);
  if (o.numbers) add_class(kDigits);
  if (o.special) add_class(special_source);
  if (m.table_.empty())
    return std::unexpected(std::string("No characters available after applying exclusions"));
  // narrow_ stays empty if even one character is not ASCII, and make() reads that as the sign to
  // use the wide table.
  if (std::all_of(m.table_.begin(), m.table_.end(), [](char32_t c) { return c < 0x80; }))
    m.narrow_.assign(m.table_.begin(), m.table_.end());
  // What counts as a symbol is membership in the special set, so a letter in a custom set is
  // limited too. If the table holds nothing else, there is nothing to swap in and the limit is not
  // applied.
  if (o.max_symbols && o.special) {
    m.symbols_ = decode(special_source);
    for (char32_t c : m.table_)
      if (std::find(m.symbols_.begin(), m.symbols_.end(), c) == m.symbols_.end())
        m.replacements_.push_back(c);
    m.limit_symbols_ = !m.replacements_.empty();
    // No password is longer than 128, so cutting the limit there changes nothing and keeps the
    // conversion in range.
    m.max_symbols_ = static_cast<std::size_t>(std::min<std::uint64_t>(*o.max_symbols, 128));
  }
  // For example, 16 characters from a table of 62 give 16 * 5.954 = 95.27 bits.
  m.bits_ = static_cast<double>(m.length_) * std::log2(static_cast<double>(m.table_.size()));
  return m;
}

// Leaves `out` alone until every draw has succeeded. On false, make() does the clearing.
template <class Char, class Draw>
bool PasswordMaker::make_with(const Char* table, std::string& out, const Draw& draw) const {
  Drawn<Char> drawn;
  std::size_t index = 0;
  std::size_t begin = 0;
  // One draw from each class ensures that every class in the table is present before the free
  // draws begin.
  for (std::size_t end : class_ends_) {
    if (drawn.size < length_) {
      if (!password_pick(end - begin, draw, index)) return false;
      drawn.chars[drawn.size++] = table[begin + index];
    }
    begin = end;
  }
  const std::size_t n = table_.size();
  while (drawn.size < length_) {
    if (!password_pick(n, draw, index)) return false;
    drawn.chars[drawn.size++] = table[index];
  }
  // Without this shuffle the first characters would always follow the order of the classes. index
  // may equal i, which leaves a character in place. The length is at least 4, so size - 1 cannot
  // wrap round.
  for (std::size_t i = drawn.size - 1; i >= 1; --i) {
    if (!password_pick(i + 1, draw, index)) return false;
    std::swap(drawn.chars[i], drawn.chars[index]);
  }

  if (limit_symbols_) {
    auto is_symbol = [&](char32_t c) {
      return std::find(symbols_.begin(), symbols_.end(), c) != symbols_.end();
    };
    std::size_t positions[128];
    std::size_t count = 0;
    for (std::size_t i = 0; i < drawn.size; ++i)
      if (is_symbol(drawn.chars[i])) positions[count++] = i;
    // The last position fills the gap left by the chosen one, so no position is replaced twice.
    // With five symbols and a limit of two this runs three times, and since no replacement is a
    // symbol, exactly two remain.
    while (count > max_symbols_) {
      if (!password_pick(count, draw, index)) return false;
      const std::size_t at = positions[index];
      positions[index] = positions[--count];
      if (!password_pick(replacements_.size(), draw, index)) return false;
      // The cast to char loses nothing, as that form is used only when the whole table is ASCII.
      drawn.chars[at] = static_cast<Char>(replacements_[index]);
    }
  }

  // The caller may pass a string that still holds an earlier password, so it is zeroed before the
  // buffer can be replaced.
  wipe(out);
  if constexpr (std::is_same_v<Char, char>) {
    out.assign(drawn.chars, drawn.size);
  } else {
    // UTF-8 needs at most four bytes a character, so the string does not grow again and leave a
    // partial copy behind.
    out.reserve(drawn.size * 4);
    for (std::size_t i = 0; i < drawn.size; ++i) core::append_utf8(out, drawn.chars[i]);
  }
  return true;
}

bool PasswordMaker::make(std::string& out, RandomSource& rng) const {
  auto with = [&](const auto& draw) {
    return narrow_.empty() ? make_with(table_.data(), out, draw)
                           : make_with(narrow_.data(), out, draw);
  };
  bool made = false;
  // The source is compared by address: only the os_random() object itself uses OsBlockDraw, and
  // another source is read through SourceDraw.
  if (&rng == &os_random()) {
    draws::OsBlockDraw block;
    made = with(block);
  } else {
    made = with(draws::SourceDraw{rng});
  }
  // A failed call leaves an empty string, never the previous password.
  if (!made) wipe(out);
  return made;
}

GenResult<GeneratedValue> build_password(const PasswordOptions& o, RandomSource& rng) {
  auto maker = PasswordMaker::from(o);
  if (!maker) return std::unexpected(std::move(maker.error()));
  std::string text;
  if (!maker->make(text, rng)) return std::unexpected(std::string(kRngFailure));
  return finish(std::move(text), maker->entropy_bits());
}

GenResult<GeneratedValue> build_pin(std::uint64_t length, RandomSource& rng) {
  const std::size_t n = static_cast<std::size_t>(std::clamp(length, kPinLength.min, kPinLength.max));
  std::string digits;
  // Reserving the full length keeps the digits in one buffer, so the clearing after a failed draw
  // reaches all of them.
  digits.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = 0;
    // Bytes from 250 up are drawn again, because 250 is the largest multiple of 10 that fits. Each
    // digit then has 25 byte values; keeping 250..255 would favour 0 to 5. A byte of 137 gives 7.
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
  // The high half of byte 6 is the version, 4 for a random UUID: 0xAB becomes 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 are the variant, binary 10, so its first hex digit is 8, 9, a or b.
  // With the version this fixes 6 bits and leaves 122 random.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before these bytes give the 8-4-4-4-12 grouping: 32 digits and 4 hyphens fill the 36
    // reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace sorvel
