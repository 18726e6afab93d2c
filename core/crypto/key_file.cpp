/*
 * Seals a master key under a password-derived key, stores it as a versioned file, reads it back,
 * and rebuilds the file from a recovery key. Writing and reading share one set of offsets, so they
 * must change together. Recovery first has the key accepted, by check value or callback, and then
 * uses the ordinary writing path. Rewriting the file under another password leaves the master key
 * itself unchanged, so data sealed under it stays readable.
 */
#include "core/crypto/key_file.h"

#include <openssl/evp.h>

#include <array>

#include <sys/stat.h>
#include "core/crypto/kdf.h"

#include "core/util/encoding.h"
#include "core/util/log.h"
#include "core/util/random.h"
#include "core/vault/atomic_write.h"

namespace sorvel::core {

namespace {

constexpr std::uint8_t kVersion = 0x01;
constexpr std::size_t kSaltLen = 16;
constexpr std::size_t kHeaderLen = 1 + kSaltLen + kNonceLen;  // 29
// Never change: every stored master_key_verify depends on it.
constexpr std::string_view kCheckSuffix = "sorvel-verify";
static_assert(kCheckSuffix.size() == 13);

}  // namespace

CryptoResult<void> write_key_file(std::string_view password, ByteView master_key,
                                  const std::filesystem::path& path) {
  std::array<std::uint8_t, kSaltLen> salt{};
  if (!fill_random(salt)) return std::unexpected(CryptoError::encryption("salt generation failed"));
  auto kek = derive_key(password, salt);
  if (!kek) return std::unexpected(kek.error());
  // The sealed bytes begin with their 12-byte nonce, followed by 32 bytes of ciphertext and a
  // 16-byte tag. With version and salt that makes 1 + 16 + 60 = 77 bytes.
  auto sealed = encrypt_with_random_nonce(kek->span(), master_key);
  if (!sealed) return std::unexpected(sealed.error());
  Bytes file;
  file.reserve(1 + kSaltLen + sealed->size());
  file.push_back(kVersion);
  file.insert(file.end(), salt.begin(), salt.end());
  file.insert(file.end(), sealed->begin(), sealed->end());
  auto w = atomic_write(path, file);
  if (!w) return std::unexpected(CryptoError::io(w.error().message));
  return {};
}

CryptoResult<SecretBytes> read_key_file(std::string_view password,
                                        const std::filesystem::path& path) {
  auto data = read_whole_file(path);
  if (!data) return std::unexpected(CryptoError::io(data.error().message));
  ByteView file = as_bytes(*data);
  // The smallest size that passes, 45, is the 29-byte header plus a 16-byte tag. The bound also
  // keeps the fixed offsets below in range.
  if (file.size() <= 44) return std::unexpected(CryptoError::invalid_vault_key("file too short"));
  if (file[0] != kVersion)
    return std::unexpected(
        CryptoError::invalid_vault_key("unsupported version: " + std::to_string(file[0])));
  auto kek = derive_key(password, file.subspan(1, kSaltLen));
  if (!kek) return std::unexpected(kek.error());
  // A wrong password, an altered salt and altered ciphertext all surface here as the same failure,
  // since derivation cannot tell them apart.
  return aead_open(kek->span(), file.subspan(1 + kSaltLen, kNonceLen), {},
                   file.subspan(kHeaderLen));
}

CryptoResult<SecretBytes> create_key_file(std::string_view password,
                                          const std::filesystem::path& path) {
  auto key = generate_master_key();
  if (!key) return key;
  // A failed write returns the error and not the key, so a caller never receives a key that was
  // not stored.
  if (auto w = write_key_file(password, key->span(), path); !w) return std::unexpected(w.error());
  return key;
}

std::string recovery_key_text(ByteView master_key) { return base64_encode(master_key); }

// Two updates hash the same bytes as one concatenated buffer would, without making another copy of
// the key.
std::string recovery_check_tag(ByteView master_key) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, master_key.data(), master_key.size()) == 1 &&
            EVP_DigestUpdate(ctx, kCheckSuffix.data(), kCheckSuffix.size()) == 1 &&
            EVP_DigestFinal_ex(ctx, digest.data(), &len) == 1;
  // EVP_MD_CTX_free accepts null, so a failed allocation needs no path of its own: ok is false and
  // the invariant below reports it.
  EVP_MD_CTX_free(ctx);
  SORVEL_INVARIANT(ok, "assertion failed: SHA-256 digest");
  return hex_encode(digest);
}

namespace {

// Returns a view into the caller's text, empty if it was all whitespace. Whitespace inside the
// text stays.
std::string_view trim_ws(std::string_view s) {
  auto is_ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return s;
}

// Follows symbolic links. Any failure of stat counts as absent, a dangling link or a denied folder
// included.
bool metadata_readable(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Unlike stat, lstat looks at the link itself, so even a dangling link occupies the backup name.
bool anything_at(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

// Nothing on disk changes until the key has been accepted. With a check value the match is tested
// before the file's existence; without one, existence comes first, then the proof, then the
// backup.
CryptoResult<SecretBytes> recover_key_file(std::string_view recovery_key,
                                           std::string_view new_password,
                                           const std::filesystem::path& path,
                                           std::optional<std::string_view> stored_check,
                                           const RecoveryKeyProof& prove) {
  auto decoded = base64_decode(trim_ws(recovery_key));
  if (!decoded)
    return std::unexpected(CryptoError::invalid_vault_key("invalid recovery key format"));
  SecretBytes key(*decoded);
  // key holds its own bytes by now. Wiping before the length check means that the early return
  // there leaves no plain copy behind.
  secure_zero(decoded->data(), decoded->size());
  if (key.size() != kKeyLen)
    return std::unexpected(CryptoError::invalid_vault_key(
        "recovery key must decode to 32 bytes, got " + std::to_string(key.size())));
  if (stored_check) {
    if (!constant_time_eq(recovery_check_tag(key.span()), *stored_check))
      return std::unexpected(
          CryptoError::invalid_vault_key("recovery key does not match this vault"));
    if (!metadata_readable(path))
      return std::unexpected(CryptoError::invalid_vault_key("vault.key not found"));
  } else {
    if (!metadata_readable(path))
      return std::unexpected(CryptoError::invalid_vault_key("vault.key not found"));
    // Without a check value any 32 bytes would pass; a key that opens nothing of this vault
    // would leave every secret unreadable once the key file is rewritten around it.
    if (!prove || !prove(key.span()))
      return std::unexpected(
          CryptoError::invalid_vault_key("recovery key does not match this vault"));
    // The += operator extends the file name, giving vault.key.recovery.bak in the same folder.
    std::filesystem::path backup = path;
    backup += ".recovery.bak";
    // An existing backup stays as it is, because by a second recovery the key file has already
    // been rewritten. If reading or saving the old file fails, recovery ends before the key file
    // is touched.
    if (!anything_at(backup)) {
      auto old = read_whole_file(path);
      if (!old) return std::unexpected(CryptoError::io(old.error().message));
      if (auto w = atomic_write(backup, *old); !w)
        return std::unexpected(
            CryptoError::invalid_vault_key("could not back up vault.key: " + w.error().message));
    }
  }
  if (auto w = write_key_file(new_password, key.span(), path); !w)
    return std::unexpected(w.error());
  return key;
}

}  // namespace sorvel::core
