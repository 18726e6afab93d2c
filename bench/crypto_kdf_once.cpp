// One unlock-cost key derivation (Argon2id, 64 MiB, 3 passes, 4 lanes), the same work as the
// reference command `argon2 <salt> -id -t 3 -m 16 -p 4 -l 32`; crypto_kdf.sh times both.

#include <cstdio>
#include <cstring>

#include "core/crypto/kdf.h"
#include "core/util/encoding.h"

int main(int argc, char** argv) {
  const char* password = argc > 1 ? argv[1] : "password";
  const char* salt = argc > 2 ? argv[2] : "somesaltsalt";
  auto key = sorvel::core::derive_key(password, sorvel::core::as_bytes(salt));
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().message().c_str());
    return 1;
  }
  if (argc > 3 && std::strcmp(argv[3], "--print") == 0)
    std::printf("%s\n", sorvel::core::hex_encode(key->span()).c_str());
  return 0;
}
