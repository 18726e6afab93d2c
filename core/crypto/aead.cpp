/*
 * Seals and opens AES-256-GCM messages through OpenSSL's EVP interface. Both directions run the
 * same sequence on a cipher context: `init`, associated data, text, then the final step with the
 * tag. The one-shot functions check lengths, lay out one buffer and work in place inside it, and
 * the nonce-prefixed forms add a random nonce in front. `StreamingSeal` keeps one context alive
 * across calls so that a text can arrive in pieces. The string functions wrap the nonce-prefixed
 * message in Base64.
 */
#include "core/crypto/aead.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/util/encoding.h"
#include "core/util/random.h"
#include "core/util/utf8.h"

namespace sorvel::core {

namespace {

// Lets `CipherCtx` free the context, and the key schedule inside it, on every return path.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

constexpr int kMaxChunk = 1 << 30;  // EVP lengths are int

// Feeds data in int-sized pieces; the output may alias the input (in-place GCM is allowed).
bool cipher_update(EVP_CIPHER_CTX* ctx, bool enc, std::uint8_t* out, const std::uint8_t* in,
                   std::size_t len) {
  // With `len` 0 the loop makes no EVP call, so an empty piece may come with null pointers. A text
  // of 2.5 GiB goes through as 1 GiB, 1 GiB and 0.5 GiB.
  while (len > 0) {
    int chunk = len > static_cast<std::size_t>(kMaxChunk) ? kMaxChunk : static_cast<int>(len);
    int outl = 0;
    int ok = enc ? EVP_EncryptUpdate(ctx, out, &outl, in, chunk)
                 : EVP_DecryptUpdate(ctx, out, &outl, in, chunk);
    // GCM works as a stream mode and gives one output byte per input byte. Any other count would
    // put `out` and `in` out of step for the next chunk.
    if (ok != 1 || outl != chunk) return false;
    out += chunk;
    in += chunk;
    len -= static_cast<std::size_t>(chunk);
  }
  return true;
}

// A null output pointer is what tells EVP that the bytes are associated data. They have to be fed
// after `init` and before the first text byte, because GCM authenticates them ahead of the
// ciphertext.
bool feed_aad(EVP_CIPHER_CTX* ctx, bool enc, ByteView aad) {
  std::size_t off = 0;
  while (off < aad.size()) {
    std::size_t rest = aad.size() - off;
    int chunk = rest > static_cast<std::size_t>(kMaxChunk) ? kMaxChunk : static_cast<int>(rest);
    int outl = 0;
    int ok = enc ? EVP_EncryptUpdate(ctx, nullptr, &outl, aad.data() + off, chunk)
                 : EVP_DecryptUpdate(ctx, nullptr, &outl, aad.data() + off, chunk);
    if (ok != 1) return false;
    off += static_cast<std::size_t>(chunk);
  }
  return true;
}

// Sets the cipher first, the nonce length second, and the key and nonce last, since the nonce is
// read at the length in force at that moment. EVP gets bare pointers here and reads 32 key bytes
// unchecked, so callers must have verified the key size.
bool init(EVP_CIPHER_CTX* ctx, bool enc, ByteView key, ByteView nonce) {
  const EVP_CIPHER* cipher = EVP_aes_256_gcm();
  int ok = enc ? EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr)
               : EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
  if (ok != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) !=
      1)
    return false;
  return (enc ? EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data())
              : EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data())) == 1;
}

}  // namespace

namespace {

// Seals the `n` bytes at `buf` in place and writes the tag right after them.
bool seal_in_place(ByteView key, ByteView nonce, ByteView aad, std::uint8_t* buf, std::size_t n) {
  // `buf` needs room for `n + kTagLen` bytes. The chain stops at the first failing step, which can
  // leave `buf` partly sealed; the tag exists only once the final call has succeeded.
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int outl = 0;
  return ctx && init(ctx.get(), true, key, nonce) && feed_aad(ctx.get(), true, aad) &&
         cipher_update(ctx.get(), true, buf, buf, n) &&
         EVP_EncryptFinal_ex(ctx.get(), buf + n, &outl) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, buf + n) == 1;
}

}  // namespace

// The caller picks the nonce and must not use it twice under one key: GCM loses both secrecy and
// authenticity on reuse.
CryptoResult<Bytes> aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  if (key.size() != kKeyLen) return std::unexpected(CryptoError::encryption("invalid key"));
  if (nonce.size() != kNonceLen) return std::unexpected(CryptoError::encryption("seal failed"));
  // A 5-byte text gives 21 bytes: ciphertext at 0 to 4, tag at 5 to 20.
  Bytes out(plaintext.size() + kTagLen);
  std::copy(plaintext.begin(), plaintext.end(), out.begin());
  if (!seal_in_place(key, nonce, aad, out.data(), plaintext.size())) {
    // After a failure the buffer may still hold plain text, so it is wiped before the vector
    // releases its memory.
    secure_zero(out.data(), out.size());
    return std::unexpected(CryptoError::encryption("seal failed"));
  }
  return out;
}

namespace {

// Opens the `n` bytes at `buf` in place under the tag that follows them. The final call
// compares the tag in constant time; until it succeeds the bytes are unauthenticated.
bool open_in_place(ByteView key, ByteView nonce, ByteView aad, std::uint8_t* buf, std::size_t n,
                   const std::uint8_t* tag_at) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::array<std::uint8_t, kTagLen> tag{};
  std::array<std::uint8_t, kTagLen> final_out{};  // GCM's final step writes nothing
  // The control call below takes a non-const pointer, while `tag_at` points at const bytes, hence
  // the local copy.
  std::copy(tag_at, tag_at + kTagLen, tag.begin());
  int outl = 0;
  // The text is decrypted over `buf` before the tag is compared, so a false result can leave
  // altered bytes there. The expected tag must be set before the final call, which does the
  // comparison.
  return ctx && init(ctx.get(), false, key, nonce) && feed_aad(ctx.get(), false, aad) &&
         cipher_update(ctx.get(), false, buf, buf, n) &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), final_out.data(), &outl) == 1;
}

}  // namespace

CryptoResult<SecretBytes> aead_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
  // The size test also protects the subtraction below: 16 bytes leave an empty ciphertext, while
  // 15 would wrap round to a huge length.
  if (key.size() != kKeyLen || nonce.size() != kNonceLen || sealed.size() < kTagLen)
    return std::unexpected(CryptoError::decryption());
  std::size_t ct_len = sealed.size() - kTagLen;
  // Wiped by its destructor on every early return.
  SecretBytes work(sealed.first(ct_len));
  if (!open_in_place(key, nonce, aad, work.data(), ct_len, sealed.data() + ct_len))
    return std::unexpected(CryptoError::decryption());
  return work;
}

CryptoResult<std::array<std::uint8_t, kNonceLen>> random_nonce() {
  std::array<std::uint8_t, kNonceLen> nonce{};
  if (!fill_random(nonce))
    return std::unexpected(CryptoError::encryption("nonce generation failed"));
  return nonce;
}

// The key length is checked by the in-place function, after the text has been copied.
CryptoResult<Bytes> encrypt_with_random_nonce(ByteView key, ByteView plaintext) {
  // Nonce, then the text sealed where it lies: one buffer, no copy of the sealed bytes.
  Bytes out(kNonceLen + plaintext.size() + kTagLen);
  // A 7-byte text gives 35 bytes: nonce at 0 to 11, text at 12 to 18, tag at 19 to 34.
  std::copy(plaintext.begin(), plaintext.end(), out.begin() + kNonceLen);
  if (auto sealed = encrypt_with_random_nonce_in_place(key, out); !sealed) {
    // The copied plain text can still be in the buffer, for instance when the key was refused or
    // no nonce could be drawn.
    secure_zero(out.data(), out.size());
    return std::unexpected(sealed.error());
  }
  return out;
}

CryptoResult<void> encrypt_with_random_nonce_in_place(ByteView key,
                                                      std::span<std::uint8_t> message) {
  if (key.size() != kKeyLen) return std::unexpected(CryptoError::encryption("invalid key"));
  // 28 bytes is the message of an empty text. Anything shorter would wrap the length passed to
  // `seal_in_place`.
  if (message.size() < kNonceLen + kTagLen)
    return std::unexpected(CryptoError::encryption("seal failed"));
  // Drawn anew on each call, so that sealing twice under the same key does not repeat a nonce.
  auto nonce = random_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  std::copy(nonce->begin(), nonce->end(), message.begin());
  if (!seal_in_place(key, *nonce, {}, message.data() + kNonceLen,
                     message.size() - kNonceLen - kTagLen))
    return std::unexpected(CryptoError::encryption("seal failed"));
  return {};
}

CryptoResult<void> decrypt_nonce_prefixed_in_place(ByteView key, std::span<std::uint8_t> message) {
  if (key.size() != kKeyLen || message.size() < kNonceLen + kTagLen)
    return std::unexpected(CryptoError::decryption());
  const std::size_t n = message.size() - kNonceLen - kTagLen;
  // The nonce is read straight from the prefix, which the opened text never overwrites. It is not
  // passed as associated data, yet a changed nonce still fails, because the tag depends on it.
  if (!open_in_place(key, message.first(kNonceLen), {}, message.data() + kNonceLen, n,
                     message.data() + kNonceLen + n))
    return std::unexpected(CryptoError::decryption());
  return {};
}

CryptoResult<SecretBytes> decrypt_nonce_prefixed(ByteView key, ByteView message) {
  // Must come before `first` and `subspan`, whose counts may not exceed the span's size. The rest,
  // ciphertext and tag, is the layout `aead_open` expects, and that function checks the key.
  if (message.size() < kNonceLen + kTagLen) return std::unexpected(CryptoError::decryption());
  return aead_open(key, message.first(kNonceLen), {}, message.subspan(kNonceLen));
}

// Defined here, so the header needs no OpenSSL types.
struct StreamingSeal::Ctx {
  CipherCtx cipher;
  bool finished = false;
};

// Feeds no associated data, which keeps the result openable by `decrypt_nonce_prefixed`.
CryptoResult<StreamingSeal> StreamingSeal::begin(ByteView key) {
  if (key.size() != kKeyLen) return std::unexpected(CryptoError::encryption("invalid key"));
  auto nonce = random_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  auto ctx = std::make_unique<Ctx>();
  ctx->cipher.reset(EVP_CIPHER_CTX_new());
  if (!ctx->cipher || !init(ctx->cipher.get(), true, key, *nonce))
    return std::unexpected(CryptoError::encryption("seal failed"));
  // Ownership passes to `seal`, whose destructor deletes the context from here on.
  StreamingSeal seal(ctx.release());
  seal.nonce_ = *nonce;
  return seal;
}

// The source keeps its nonce but loses its context, so its `update` and `finish` then return
// errors.
StreamingSeal::StreamingSeal(StreamingSeal&& o) noexcept
    : ctx_(std::exchange(o.ctx_, nullptr)), nonce_(o.nonce_) {}

StreamingSeal& StreamingSeal::operator=(StreamingSeal&& o) noexcept {
  // Without this test a self-move would delete the context and then keep the dangling pointer.
  if (this != &o) {
    delete ctx_;
    ctx_ = std::exchange(o.ctx_, nullptr);
    nonce_ = o.nonce_;
  }
  return *this;
}

// Has to stand where `Ctx` is complete; otherwise the delete could not run the destructor that
// frees the cipher.
StreamingSeal::~StreamingSeal() { delete ctx_; }

CryptoResult<void> StreamingSeal::update(ByteView piece, std::uint8_t* out) {
  if (!ctx_ || ctx_->finished ||
      !cipher_update(ctx_->cipher.get(), true, out, piece.data(), piece.size()))
    return std::unexpected(CryptoError::encryption("seal failed"));
  return {};
}

CryptoResult<std::array<std::uint8_t, kTagLen>> StreamingSeal::finish() {
  std::array<std::uint8_t, kTagLen> tag{};
  int outl = 0;
  if (!ctx_ || ctx_->finished) return std::unexpected(CryptoError::encryption("seal failed"));
  // Set before the EVP calls, so a `finish` that fails cannot be tried again.
  ctx_->finished = true;
  // GCM's final step writes no bytes, only completes the tag.
  if (EVP_EncryptFinal_ex(ctx_->cipher.get(), tag.data(), &outl) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_->cipher.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, tag.data()) != 1)
    return std::unexpected(CryptoError::encryption("seal failed"));
  return tag;
}

// An empty text is a 28-byte message and 40 characters; 7 bytes make 35 and 48 characters.
CryptoResult<std::string> encrypt_string(ByteView key, std::string_view text) {
  auto msg = encrypt_with_random_nonce(key, as_bytes(text));
  if (!msg) return std::unexpected(msg.error());
  return base64_encode(*msg);
}

CryptoResult<SecretString> decrypt_string(ByteView key, std::string_view value) {
  auto decoded = base64_decode(value);
  if (!decoded) return std::unexpected(CryptoError::base64(decoded.error()));
  auto plain = decrypt_nonce_prefixed(key, *decoded);
  // Done before `plain` is examined, so the decoded bytes are wiped on success and failure alike.
  secure_zero(decoded->data(), decoded->size());
  if (!plain) return std::unexpected(plain.error());
  std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  // An authentic message that is not UTF-8 gets the same error as a forged one. `text` merely
  // borrows from `plain`, which must outlive the construction of the returned string.
  if (!is_valid_utf8(text)) return std::unexpected(CryptoError::decryption());
  return SecretString(text);
}

}  // namespace sorvel::core
