/*
 * Equality through CRYPTO_memcmp, whose running time does not depend on the contents; the text
 * overload only recasts its characters as bytes.
 */
#include <openssl/crypto.h>

#include "core/util/secret.h"

namespace sorvel::core {

bool constant_time_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // Empty spans may carry null pointers, so they are answered here.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool constant_time_eq(std::string_view a, std::string_view b) {
  return constant_time_eq(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()),
                          std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

}  // namespace sorvel::core
