/*
 * Writes floats as text in two steps: to_chars finds the shortest digits that read back as the
 * same value, then they are laid out as plain decimal or with an exponent. NaN, infinities and
 * zero are answered before that, and the sign is handled apart from the digits.
 */
#include "quernix/common/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace quernix {

namespace {

// Shortest round-trip digits (no leading zeros) and the decimal exponent of the first digit.
template <class F>
void shortest(F v, std::string& digits, int& exponent) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = text.find('e');
  digits.clear();
  for (char c : text.substr(0, e)) {
    if (c != '.' && c != '-') digits += c;
  }
  // from_chars accepts a minus sign but no plus, so only a plus is skipped.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// Plain decimal of digits * 10^(exponent - digits + 1).
std::string plain(const std::string& digits, int exponent, bool keep_fraction) {
  std::string out;
  const int n = static_cast<int>(digits.size());
  if (exponent < 0) {
    // Digits 15 with exponent -7 give 0.00000015.
    out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else if (exponent + 1 >= n) {
    // Digits 12 with exponent 3 give 1200.
    out = digits + std::string(static_cast<size_t>(exponent + 1 - n), '0');
    if (keep_fraction) out += ".0";
  } else {
    // Digits 123 with exponent 1 give 12.3.
    out = digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
          digits.substr(static_cast<size_t>(exponent + 1));
  }
  return out;
}

template <class F>
std::string text(F v, bool debug) {
  if (std::isnan(v)) return "NaN";
  std::string sign = std::signbit(v) ? "-" : "";
  if (std::isinf(v)) return sign + "inf";
  if (v == 0) return sign + (debug ? "0.0" : "0");
  std::string digits;
  int exponent = 0;
  shortest(std::fabs(v), digits, exponent);
  // 0.0001 has exponent -4 and stays plain; 1e16 has exponent 16 and does not.
  if (debug && (exponent < -4 || exponent >= 16)) {
    std::string m = digits.substr(0, 1);
    // g++ 12 -Wrestrict: a false report (memcpy overlap, char_traits.h) for literal + string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    if (digits.size() > 1) m += "." + digits.substr(1);
#pragma GCC diagnostic pop
    return sign + m + "e" + std::to_string(exponent);
  }
  return sign + plain(digits, exponent, debug);
}

}  // namespace

std::string f64_debug_text(double v) { return text(v, true); }
std::string f32_debug_text(float v) { return text(v, true); }
std::string f32_display_text(float v) { return text(v, false); }

}  // namespace quernix
