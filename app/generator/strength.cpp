/*
 * Turns entropy bits into a label, score, crack time and advice, and estimates those bits for a
 * given password. password_strength_report derives the bits from character pools, length and
 * penalties, then hands them to rate_entropy, so its estimates and bits passed in directly are
 * judged on one scale. The JSON functions write the results out.
 */
#include "app/generator/strength.h"

#include <fmt/core.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/util/utf8.h"

namespace sorvel {
namespace {

struct Tier {
  const char* label;
  std::uint8_t score;
};

// Each bound belongs to the tier above it: exactly 28 bits is already "Weak".
Tier tier_of(double bits) {
  if (bits < 28) return {"Very Weak", 0};
  if (bits < 36) return {"Weak", 1};
  if (bits < 60) return {"Fair", 2};
  if (bits < 100) return {"Strong", 3};
  return {"Very Strong", 4};
}

// Half the search space at 10^12 guesses a second, in the largest unit below the next; the
// count is rounded half to even and never carried into the next unit.
std::string crack_time(double bits) {
  if (bits <= 0) return "instant";
  // 60 bits give 2^60 / 10^12 / 2, about 576461 seconds, which is below a year and shows as "7
  // days".
  const double seconds = std::pow(2.0, bits) / 1e12 * 0.5;
  struct Unit {
    double below;
    double per;
    const char* name;
  };
  // A year is 365.25 days, and the last bound is 10000 centuries, past which the count is dropped.
  static constexpr Unit kUnits[] = {
      {60, 1, "seconds"},
      {3600, 60, "minutes"},
      {86400, 3600, "hours"},
      {31557600, 86400, "days"},
      {3155760000, 31557600, "years"},
      {31557600000000, 3155760000, "centuries"},
  };
  if (seconds < 1) return "instant";
  for (const Unit& u : kUnits) {
    if (seconds < u.below) return fmt::format("{:.0f} {}", std::nearbyint(seconds / u.per), u.name);
  }
  return "centuries";
}

// The 32 printable ASCII punctuation marks, the number the pool adds for them; the space is not
// among them.
bool is_symbol(char32_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Three in a row rising or falling by one at each step.
bool is_run(char32_t a, char32_t b, char32_t c) {
  const long x = static_cast<long>(a), y = static_cast<long>(b), z = static_cast<long>(c);
  return (y == x + 1 && z == y + 1) || (y == x - 1 && z == y - 1);
}

}  // namespace

PasswordStrength rate_entropy(double bits) {
  PasswordStrength s;
  const Tier t = tier_of(bits);
  s.entropy_bits = bits;
  s.label = t.label;
  s.score = t.score;
  s.crack_time_display = crack_time(bits);
  if (s.score < 2) s.suggestions.emplace_back("Add more characters or use a passphrase");
  if (bits < 40) s.suggestions.emplace_back("Consider using at least 12 characters");
  if (s.score < 3) s.suggestions.emplace_back("Mix uppercase, lowercase, numbers, and symbols");
  return s;
}

PasswordStrength password_strength_report(std::string_view password) {
  if (password.empty()) return rate_entropy(0);
  std::vector<char32_t> chars;
  // No more characters than bytes can come out, so the vector never reallocates and leaves no
  // stray copy of the password behind; the wipe at the end then covers its one buffer.
  chars.reserve(password.size());
  bool small = false, capital = false, digit = false, symbol = false, non_ascii = false;
  for (std::size_t i = 0; i < password.size();) {
    const core::Utf8Char c = core::decode_utf8(password, i);
    i += c.size;
    chars.push_back(c.code);
    small |= c.code >= 'a' && c.code <= 'z';
    capital |= c.code >= 'A' && c.code <= 'Z';
    digit |= is_ascii_digit(c.code);
    symbol |= is_symbol(c.code);
  }
  for (char b : password) non_ascii |= static_cast<unsigned char>(b) >= 0x80;
  const int pool = (small ? 26 : 0) + (capital ? 26 : 0) + (digit ? 10 : 0) + (symbol ? 32 : 0) +
                   (non_ascii ? 64 : 0);
  const double per_char = std::log2(pool == 0 ? 26.0 : static_cast<double>(pool));
  double penalties = 0;
  for (std::size_t i = 1; i < chars.size(); ++i) {
    if (chars[i] == chars[i - 1]) penalties += 3;
    if (i < 2) continue;
    // Each window of three is checked, so runs overlap: "abcd" holds abc and bcd and loses 10.
    const char32_t a = chars[i - 2], b = chars[i - 1], c = chars[i];
    if (is_ascii_digit(a) && is_ascii_digit(b) && is_ascii_digit(c) && is_run(a, b, c)) penalties += 5;
    if (is_ascii_letter(a) && is_ascii_letter(b) && is_ascii_letter(c) &&
        is_run(lower(a), lower(b), lower(c)))
      penalties += 5;
  }
  core::secure_zero(chars.data(), chars.size() * sizeof(char32_t));
  // The length is in bytes: six Cyrillic letters are 12 bytes at log2(64) = 6 bits each, 72 in
  // all.
  const double raw = per_char * static_cast<double>(password.size());
  return rate_entropy(std::max(0.0, raw - penalties));
}

nlohmann::ordered_json strength_json(const PasswordStrength& s) {
  // An ordered_json keeps members in the order they are first assigned, so these lines fix the
  // order in the output.
  nlohmann::ordered_json j;
  j["entropy_bits"] = s.entropy_bits;
  j["crack_time_display"] = s.crack_time_display;
  j["score"] = s.score;
  j["label"] = s.label;
  j["suggestions"] = s.suggestions;
  return j;
}

nlohmann::ordered_json generated_value_json(const GeneratedValue& v) {
  nlohmann::ordered_json j;
  j["value"] = v.value.view();
  j["entropy_bits"] = v.entropy_bits;
  j["strength"] = strength_json(v.strength);
  return j;
}

}  // namespace sorvel
