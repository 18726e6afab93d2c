/*
 * Reads and writes SSH public keys as blobs and text lines, and decodes OpenSSH private key
 * containers. decode_openssh_private_key checks the header and the public blob first; under cipher
 * "none" it reads the private section at once, otherwise it keeps the section and its tag in
 * `sealed`. open_private_key later derives key and IV from the passphrase, decrypts `sealed` and
 * hands the result to the same decode_private_section, so both paths tie the private fields to the
 * public key alike. Constant tables by kind and by cipher drive the parsing, and the functions
 * share no other state.
 */
#include "app/ssh_keys/openssh_key.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/crypto/bcrypt_pbkdf.h"
#include "core/util/encoding.h"

namespace sorvel::ssh_agent {
namespace {

struct KindName {
  std::string_view name;
  SshKeyKind kind;
};
// The array size must match the entries: a spare slot would have an empty name and the first kind,
// Ed25519. A new kind also needs its cases in private_pattern and public_fields, and in curve_of
// if its blob names a curve.
constexpr std::array<KindName, 8> kKinds = {{
    {"ssh-ed25519", SshKeyKind::Ed25519},
    {"ssh-rsa", SshKeyKind::Rsa},
    {"ecdsa-sha2-nistp256", SshKeyKind::EcdsaP256},
    {"ecdsa-sha2-nistp384", SshKeyKind::EcdsaP384},
    {"ecdsa-sha2-nistp521", SshKeyKind::EcdsaP521},
    {"ssh-dss", SshKeyKind::Dsa},
    {"sk-ecdsa-sha2-nistp256@openssh.com", SshKeyKind::SkEcdsaP256},
    {"sk-ssh-ed25519@openssh.com", SshKeyKind::SkEd25519},
}};

// An empty result means the kind has no curve field, which valid_public_blob takes as nothing to
// compare.
std::string_view curve_of(SshKeyKind kind) {
  switch (kind) {
    case SshKeyKind::EcdsaP256:
    case SshKeyKind::SkEcdsaP256: return "nistp256";
    case SshKeyKind::EcdsaP384: return "nistp384";
    case SshKeyKind::EcdsaP521: return "nistp521";
    default: return {};
  }
}

// The private section's fields of a kind: "s" a string, "b" one byte.
std::string_view private_pattern(SshKeyKind kind) {
  switch (kind) {
    case SshKeyKind::Ed25519: return "ss";
    case SshKeyKind::Rsa: return "ssssss";
    case SshKeyKind::EcdsaP256:
    case SshKeyKind::EcdsaP384:
    case SshKeyKind::EcdsaP521: return "sss";
    case SshKeyKind::Dsa: return "sssss";
    case SshKeyKind::SkEcdsaP256: return "sssbss";
    case SshKeyKind::SkEd25519: return "ssbss";
  }
  return {};
}

// Which private fields make the public blob, in blob order.
std::vector<std::size_t> public_fields(SshKeyKind kind) {
  switch (kind) {
    case SshKeyKind::Ed25519: return {0};
    // The private section stores n before e, but the blob wants e before n, so field 1 goes first.
    case SshKeyKind::Rsa: return {1, 0};
    case SshKeyKind::EcdsaP256:
    case SshKeyKind::EcdsaP384:
    case SshKeyKind::EcdsaP521: return {0, 1};
    case SshKeyKind::Dsa: return {0, 1, 2, 3};
    case SshKeyKind::SkEcdsaP256: return {0, 1, 2};
    case SshKeyKind::SkEd25519: return {0, 1};
  }
  return {};
}

// Counted from the same lists that rebuild the blob, so validation and rebuilding cannot disagree
// on the number of fields.
std::size_t public_field_count(SshKeyKind kind) { return public_fields(kind).size(); }

struct Cipher {
  std::string_view name;
  // Sizes in bytes. `block` is what the private section's length must be a multiple of, and
  // `tag_len` counts bytes that follow the section, outside its length.
  std::size_t key_len, iv_len, block, tag_len;
  const EVP_CIPHER* (*evp)();  // null: read but never opened
  // Chooses the decryption path in open_private_key. Stream covers CBC as well as CTR: both run
  // through evp_decrypt without a tag.
  enum Mode { Plain, Stream, Gcm, ChaChaPoly } mode;
};
const std::array<Cipher, 10> kCiphers = {{
    {"none", 0, 0, 8, 0, nullptr, Cipher::Plain},
    {"3des-cbc", 24, 8, 8, 0, nullptr, Cipher::Plain},
    {"aes128-cbc", 16, 16, 16, 0, EVP_aes_128_cbc, Cipher::Stream},
    {"aes192-cbc", 24, 16, 16, 0, EVP_aes_192_cbc, Cipher::Stream},
    {"aes256-cbc", 32, 16, 16, 0, EVP_aes_256_cbc, Cipher::Stream},
    {"aes128-ctr", 16, 16, 16, 0, EVP_aes_128_ctr, Cipher::Stream},
    {"aes192-ctr", 24, 16, 16, 0, EVP_aes_192_ctr, Cipher::Stream},
    {"aes256-ctr", 32, 16, 16, 0, EVP_aes_256_ctr, Cipher::Stream},
    {"aes128-gcm@openssh.com", 16, 12, 16, 16, EVP_aes_128_gcm, Cipher::Gcm},
    {"aes256-gcm@openssh.com", 32, 12, 16, 16, EVP_aes_256_gcm, Cipher::Gcm},
}};
// All 64 key bytes are derived although chacha_poly_decrypt uses the first 32. With no IV bytes to
// derive, the nonce is fixed there instead.
const Cipher kChaChaPoly = {"chacha20-poly1305@openssh.com", 64, 0, 8, 16, EVP_chacha20,
                            Cipher::ChaChaPoly};

const Cipher* find_cipher(std::string_view name) {
  if (name == kChaChaPoly.name) return &kChaChaPoly;
  for (const auto& c : kCiphers)
    if (c.name == name) return &c;
  return nullptr;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// `out` must have room for in.size() bytes. With GCM the plaintext is written before the tag is
// checked, so its contents count only when this returns true.
bool evp_decrypt(const EVP_CIPHER* cipher, ByteView key, ByteView iv, ByteView in,
                 std::uint8_t* out, ByteView gcm_tag = {}) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()) != 1) return false;
  // The container has its own padding, checked in decode_private_section; OpenSSL must not strip
  // or judge it, and the output stays as long as the input.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int len = 0, fin = 0;
  if (!in.empty() &&
      EVP_DecryptUpdate(ctx.get(), out, &len, in.data(), static_cast<int>(in.size())) != 1)
    return false;
  // The expected tag has to be set before the final call, which is where OpenSSL compares it.
  if (!gcm_tag.empty() &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(gcm_tag.size()),
                          const_cast<std::uint8_t*>(gcm_tag.data())) != 1)
    return false;
  return EVP_DecryptFinal_ex(ctx.get(), out + len, &fin) == 1 &&
         static_cast<std::size_t>(len + fin) == in.size();
}

bool poly1305(ByteView key, ByteView data, std::uint8_t (&tag)[16]) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  if (!mac) return false;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  std::size_t out_len = 0;
  const bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), nullptr) == 1 &&
                  EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
                  EVP_MAC_final(ctx, tag, &out_len, sizeof(tag)) == 1 && out_len == sizeof(tag);
  // Reached on success and failure alike; a null context from a failed allocation is accepted by
  // the free.
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return ok;
}

// The container's ChaCha20-Poly1305: the first 32 key bytes drive ChaCha20 with a zero nonce;
// its block 0 gives the Poly1305 key over the ciphertext, blocks 1 on decrypt.
std::expected<void, std::string> chacha_poly_decrypt(ByteView key, ByteView in, ByteView tag,
                                                     std::uint8_t* out) {
  std::array<std::uint8_t, 16> iv{};
  core::SecretBytes poly_key(32);
  const std::array<std::uint8_t, 32> zeros{};
  // Decrypting zeros yields the bare keystream, here the first 32 bytes of block 0.
  if (!evp_decrypt(EVP_chacha20(), key.first(32), iv, zeros, poly_key.data()))
    return std::unexpected("cipher failed");
  std::uint8_t expected[16];
  if (!poly1305(poly_key.span(), in, expected)) return std::unexpected("cipher failed");
  // The tag is compared in constant time and before decryption, so `out` stays unwritten when it
  // does not match.
  if (CRYPTO_memcmp(expected, tag.data(), sizeof(expected)) != 0)
    return std::unexpected("authentication tag mismatch");
  // OpenSSL takes the first four IV bytes as a little-endian block counter, so this moves on to
  // block 1 and leaves the nonce zero.
  iv[0] = 1;
  if (!evp_decrypt(EVP_chacha20(), key.first(32), iv, in, out))
    return std::unexpected("cipher failed");
  return {};
}

struct OpenSection {
  std::vector<core::SecretBytes> fields;
  std::string comment;
};

std::expected<OpenSection, std::string> decode_private_section(ByteView plain,
                                                               const SshPrivateKey& key) {
  SshReader r(plain);
  auto c1 = r.u32();
  auto c2 = r.u32();
  if (!c1 || !c2) return std::unexpected("private section truncated");
  // Ciphers without a tag do not notice a wrong passphrase; it shows up here, since garbled
  // plaintext is very unlikely to give two equal integers.
  if (*c1 != *c2) return std::unexpected("check integers differ");
  auto name = r.string();
  if (!name) return std::unexpected("private section truncated");
  if (as_text(*name) != key.public_key.algorithm)
    return std::unexpected("private key type does not match its public key");
  OpenSection out;
  for (char c : private_pattern(key.kind)) {
    // A "b" field is a bare byte with no length before it; reading it as a string would misplace
    // the fields after it.
    auto field = c == 's' ? r.string() : r.bytes(1);
    if (!field) return std::unexpected("private section truncated");
    out.fields.emplace_back(*field);
  }
  // Rebuilds the public blob from the private fields and requires it to equal the container's. The
  // indices are in range because the loop above has read the kind's whole pattern.
  Bytes blob;
  put_string(blob, key.public_key.algorithm);
  for (std::size_t i : public_fields(key.kind)) put_string(blob, out.fields[i].span());
  if (blob != key.public_key.blob) return std::unexpected("private key does not match its public key");
  if (key.kind == SshKeyKind::Ed25519 && out.fields[1].size() != 64)
    return std::unexpected("ed25519 secret key is not 64 bytes");
  auto comment = r.string();
  if (!comment) return std::unexpected("private section truncated");
  out.comment = std::string(as_text(*comment));
  // What follows the comment must count up from 1: three bytes left over must be 1, 2, 3. No
  // padding at all also passes.
  for (std::uint8_t expect = 1; !r.at_end(); ++expect)
    if (*r.u8() != expect) return std::unexpected("bad padding");
  return out;
}

}  // namespace

std::optional<SshKeyKind> key_kind_of(std::string_view algorithm) {
  for (const auto& k : kKinds)
    if (k.name == algorithm) return k.kind;
  return std::nullopt;
}

bool valid_public_blob(ByteView blob) {
  SshReader r(blob);
  auto name = r.string();
  if (!name) return false;
  auto kind = key_kind_of(as_text(*name));
  if (!kind) return false;
  for (std::size_t i = 0; i < public_field_count(*kind); ++i) {
    auto f = r.string();
    if (!f) return false;
    // The curve is named twice, in the algorithm and in the first field, and the two must agree:
    // "ecdsa-sha2-nistp256" with "nistp384" is refused.
    if (i == 0 && !curve_of(*kind).empty() && as_text(*f) != curve_of(*kind)) return false;
    if (i == 0 && (*kind == SshKeyKind::Ed25519 || *kind == SshKeyKind::SkEd25519) &&
        f->size() != 32)
      return false;
  }
  return r.at_end();
}

std::optional<SshPublicKey> parse_public_key_line(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  SshPublicKey key;
  key.algorithm = std::string(line.substr(0, space));
  std::string_view rest = line.substr(space + 1);
  const auto end = rest.find(' ');
  // Without a second space `end` is npos, and substr then takes the whole rest as Base64.
  auto blob = core::base64_decode(rest.substr(0, end));
  if (!blob || !valid_public_blob(*blob)) return std::nullopt;
  SshReader r(*blob);
  // The blob has just been validated, so its name can be read without a check. It must equal the
  // name written in the text.
  if (as_text(*r.string()) != key.algorithm) return std::nullopt;
  key.blob = std::move(*blob);
  if (end != std::string_view::npos) key.comment = std::string(rest.substr(end + 1));
  return key;
}

std::string public_key_line(const SshPublicKey& key) {
  std::string line = key.algorithm + " " + core::base64_encode(key.blob);
  if (!key.comment.empty()) line += " " + key.comment;
  return line;
}

std::expected<SshPrivateKey, std::string> decode_openssh_private_key(ByteView bytes) {
  // The length is given because the magic includes its final zero byte: 14 characters and the zero
  // make 15.
  static constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
  if (bytes.size() < kMagic.size() || as_text(bytes.first(kMagic.size())) != kMagic)
    return std::unexpected("missing the openssh-key-v1 magic");
  SshReader r(bytes.subspan(kMagic.size()));
  auto cipher = r.string();
  auto kdf = r.string();
  auto kdf_options = r.string();
  auto count = r.u32();
  if (!cipher || !kdf || !kdf_options || !count) return std::unexpected("header truncated");
  if (*count != 1) return std::unexpected("expected exactly one key, found " + std::to_string(*count));
  auto public_blob = r.string();
  auto private_section = r.string();
  if (!public_blob || !private_section) return std::unexpected("header truncated");

  SshPrivateKey key;
  key.cipher = std::string(as_text(*cipher));
  key.kdf = std::string(as_text(*kdf));
  const Cipher* c = find_cipher(key.cipher);
  if (!c) return std::unexpected("unknown cipher " + key.cipher);
  if (key.kdf == "bcrypt") {
    SshReader o(*kdf_options);
    auto salt = o.string();
    auto rounds = o.u32();
    if (!salt || !rounds || !o.at_end()) return std::unexpected("bad bcrypt options");
    key.salt.assign(salt->begin(), salt->end());
    key.rounds = *rounds;
  } else if (key.kdf != "none" || !kdf_options->empty()) {
    // Also reached when the kdf is "none" but its options are not empty.
    return std::unexpected("unknown kdf " + key.kdf);
  }
  // This check is what lets the name and the kind be dereferenced below without tests of their
  // own.
  if (!valid_public_blob(*public_blob)) return std::unexpected("unreadable public key");
  key.public_key.blob.assign(public_blob->begin(), public_blob->end());
  SshReader pr(*public_blob);
  key.public_key.algorithm = std::string(as_text(*pr.string()));
  key.kind = *key_kind_of(key.public_key.algorithm);

  // evp_decrypt runs with padding off, so CBC needs whole blocks. With a block of 16, 160 bytes
  // pass and 168 do not; an unencrypted section is held to multiples of 8.
  if (private_section->size() % c->block != 0)
    return std::unexpected("private section is not a whole number of cipher blocks");
  // For a cipher without a tag this reads zero bytes, and the end check that follows still
  // applies.
  auto tag = r.bytes(c->tag_len);
  if (!tag) return std::unexpected("authentication tag missing");
  if (!r.at_end()) return std::unexpected("trailing bytes after the key");
  if (!key.encrypted()) {
    auto open = decode_private_section(*private_section, key);
    if (!open) return std::unexpected(open.error());
    key.fields = std::move(open->fields);
    key.public_key.comment = std::move(open->comment);
    return key;
  }
  // The tag goes last because open_private_key splits it off from the end by the cipher's tag
  // length.
  key.sealed.assign(private_section->begin(), private_section->end());
  key.sealed.insert(key.sealed.end(), tag->begin(), tag->end());
  return key;
}

std::expected<SshPrivateKey, std::string> open_private_key(const SshPrivateKey& key,
                                                           ByteView passphrase) {
  const Cipher* c = find_cipher(key.cipher);
  // Ciphers with a null `evp` stop here, among them "none", so a key that is already open is
  // refused too.
  if (!c || !c->evp) return std::unexpected("cipher " + key.cipher + " cannot be opened");
  if (key.kdf != "bcrypt") return std::unexpected("an encrypted key without key derivation");
  // Keeps the subtraction below from wrapping around on a short `sealed`.
  if (key.sealed.size() < c->tag_len) return std::unexpected("sealed section truncated");
  // One derivation gives the key followed by the IV: for aes256-ctr 48 bytes, the first 32 the key
  // and the last 16 the IV.
  core::SecretBytes key_iv(c->key_len + c->iv_len);
  if (!core::bcrypt_pbkdf(passphrase, key.salt, key.rounds, key_iv.span()))
    return std::unexpected("key derivation refused its input");
  const ByteView k = key_iv.span().first(c->key_len);
  const ByteView iv = key_iv.span().subspan(c->key_len);
  const ByteView sealed = ByteView(key.sealed).first(key.sealed.size() - c->tag_len);
  const ByteView tag = ByteView(key.sealed).subspan(sealed.size());
  core::SecretBytes plain(sealed.size());
  if (c->mode == Cipher::ChaChaPoly) {
    auto done = chacha_poly_decrypt(k, sealed, tag, plain.data());
    if (!done) return std::unexpected(done.error());
  } else if (!evp_decrypt(c->evp(), k, iv, sealed, plain.data(),
                          c->mode == Cipher::Gcm ? tag : ByteView{})) {
    // A GCM tag mismatch ends here, whereas CBC and CTR with a wrong passphrase usually get past
    // this and fail in decode_private_section.
    return std::unexpected("decryption failed");
  }
  auto open = decode_private_section(plain.span(), key);
  if (!open) return std::unexpected(open.error());
  // The cipher, kdf, salt, rounds and sealed bytes are left at their defaults, so encrypted() is
  // false for the result. The sealed input key is unchanged.
  SshPrivateKey out;
  out.public_key = key.public_key;
  out.public_key.comment = std::move(open->comment);
  out.kind = key.kind;
  out.fields = std::move(open->fields);
  return out;
}

}  // namespace sorvel::ssh_agent
