#include "app/local_api/token.h"

#include <array>

#include "core/util/encoding.h"
#include "core/util/log.h"
#include "core/util/random.h"

namespace sorvel {

core::SecretString generate_api_token(TokenScope scope) {
  std::array<std::uint8_t, 32> bytes{};
  // A guessable token would open the vault to any local process; no weaker source is used.
  SORVEL_INVARIANT(core::fill_random(bytes), "assertion failed: OS random source for an API token");
  std::string text = scope == TokenScope::Notes ? "srvn_" : "srvs_";
  text += core::hex_encode(bytes);
  core::secure_zero(bytes.data(), bytes.size());
  return core::SecretString::take(text);
}

}  // namespace sorvel
