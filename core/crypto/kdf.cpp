/*
 * Derives keys from passwords with Argon2id and draws random master keys. derive_key limits the
 * input sizes itself and leaves other parameter checks to libargon2, whose error text it passes
 * on.
 */
#include "core/crypto/kdf.h"

#include <argon2.h>

#include <limits>

#include "core/util/random.h"

namespace sorvel::core {

CryptoResult<SecretBytes> derive_key(ByteView password, ByteView salt) {
  // libargon2 takes 32-bit lengths. Unchecked, a salt of 2^32 + 8 bytes would be cast to 8 and
  // only its start would count.
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (password.size() > kMax)
    return std::unexpected(CryptoError::key_derivation("Password is too long"));
  if (salt.size() > kMax) return std::unexpected(CryptoError::key_derivation("Salt is too long"));
  SecretBytes out(kKeyLen);
  // Zeroing leaves the optional secret, associated data and allocator callbacks unset, so password
  // and salt are the only variable inputs.
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 only reads these buffers; its context type is not const-qualified.
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = kArgonPasses;
  ctx.m_cost = kArgonMemoryKib;
  // The lane count affects the derived key; the thread count only affects how many lanes run at
  // once.
  ctx.lanes = kArgonLanes;
  ctx.threads = kArgonLanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    out.clear();
    return std::unexpected(CryptoError::key_derivation(argon2_error_message(rc)));
  }
  return out;
}

CryptoResult<SecretBytes> generate_master_key() {
  SecretBytes key(kKeyLen);
  if (!fill_random(key.span()))
    return std::unexpected(CryptoError::encryption("master key generation failed"));
  return key;
}

}  // namespace sorvel::core
