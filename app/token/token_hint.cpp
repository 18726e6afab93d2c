// Apart from the rest of token.h: the command line's quick start names a refused token by its
// hint without the crypto library.
#include "app/token/token.h"

namespace sorvel {

std::string token_hint(std::string_view token) {
  // 9 shown characters are a quarter of 36: a short token of an older version keeps most of
  // itself out of every list that shows hints.
  if (token.size() < 36) return "\u2026";
  return std::string(token.substr(0, 5)) + "\u2026" + std::string(token.substr(token.size() - 4));
}

}  // namespace sorvel
