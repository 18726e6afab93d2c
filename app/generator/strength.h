#pragma once
// The strength rating of passwords: a number of entropy bits turned into a score from 0 ("Very
// Weak") to 4 ("Very Strong"), an attack-time text and advice; and the estimate of those bits
// for a password someone typed or stored. Every generator answers a GeneratedValue, the value
// with its own entropy and that rating. Pure functions, safe on any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/util/secret.h"

namespace sorvel {

struct PasswordStrength {
  double entropy_bits = 0;
  std::string crack_time_display;
  std::uint8_t score = 0;  // 0..4
  std::string label;
  std::vector<std::string> suggestions;  // zero to three, in their fixed order
};

struct GeneratedValue {
  core::SecretString value;
  double entropy_bits = 0;
  PasswordStrength strength;
};

PasswordStrength rate_entropy(double bits);
// Entropy from the character classes present and the UTF-8 length, less the penalties for
// repeats and runs, then rated. The password is neither kept nor logged.
PasswordStrength password_strength_report(std::string_view password);

// The JSON forms, members in their fixed order: {entropy_bits, crack_time_display, score,
// label, suggestions} and {value, entropy_bits, strength}.
nlohmann::ordered_json strength_json(const PasswordStrength& s);
nlohmann::ordered_json generated_value_json(const GeneratedValue& v);

}  // namespace sorvel
