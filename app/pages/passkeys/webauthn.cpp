/*
 * Builds and signs the byte strings of a WebAuthn ceremony (client data, authenticator data, ES256
 * signature, public key) and decides whether an origin belongs to a relying party id. For that
 * decision parse_origin reduces the origin to a scheme and a host, which origin_within_rp_id
 * compares. Signing hashes the client data, then the authenticator data followed by that hash, and
 * derives its nonce from key and digest through Hmac, so equal inputs give equal signatures. The
 * curve is shared by all threads, while the scratch numbers belong to one thread and are wiped
 * after each signature.
 */
#include "app/pages/passkeys/webauthn.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>
#include <unicode/uidna.h>

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "app/pages/passkeys/p256_order.h"
#include "core/crypto/openssl.h"
#include "core/util/ascii.h"
#include "core/util/encoding.h"

namespace sorvel::passkeys {
namespace {

using Digest = std::array<std::uint8_t, SHA256_DIGEST_LENGTH>;

// Feeds the parts one after another, so the digest is that of their concatenation without building
// it. An empty part changes nothing, which lets sha256 pass an empty second argument.
Digest sha256_of(std::initializer_list<ByteView> parts) {
  Digest out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex2(ctx, core::ossl::sha256_md(), nullptr);
  for (ByteView p : parts) EVP_DigestUpdate(ctx, p.data(), p.size());
  EVP_DigestFinal_ex(ctx, out.data(), nullptr);
  EVP_MD_CTX_free(ctx);
  return out;
}

Digest sha256(ByteView a, ByteView b = {}) { return sha256_of({a, b}); }

ByteView bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += ch;
    }
  }
  out += '"';
}

// ---- the origin test: a narrow reading of an absolute URL's scheme and host ----

bool is_special_slash(char c) { return c == '/' || c == '\\'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The host of a domain that is not plain lower-case ASCII, as the URL standard's domain to
// ASCII gives it; none when it is no valid domain.
std::optional<std::string> domain_to_ascii(const std::string& host) {
  // Plain ASCII hosts never reach ICU; they are only lower-cased.
  bool plain = true;
  for (unsigned char c : host) plain = plain && c < 0x80;
  if (plain) return core::ascii_lower(host);
  UErrorCode err = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &err);
  if (U_FAILURE(err) || idna == nullptr) return std::nullopt;
  // The room is an estimate. A longer result makes ICU report a buffer overflow, which counts as
  // failure below, so a cut-off host name is never returned.
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t n = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()),
                                           out.data(), static_cast<int32_t>(out.size()), &info,
                                           &err);
  uidna_close(idna);
  // ICU reports invalid labels in info.errors while err can still say success, so both have to be
  // checked.
  if (U_FAILURE(err) || info.errors != 0 || n <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return core::ascii_lower(out);
}

// Applied after percent-decoding, so a delimiter written as an escape is refused just like a
// literal one.
bool forbidden_host_char(unsigned char c) {
  static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  return c <= 0x20 || c == 0x7f || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

struct OriginParts {
  std::string scheme;
  std::string host;  // serialised, lower-case; IPv6 in brackets
};

std::optional<OriginParts> parse_origin(std::string_view text) {
  // Leading and trailing C0 controls and blanks go, tabs and newlines anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string s;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  const std::size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(s[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = s[i];
    if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  OriginParts out;
  out.scheme = core::ascii_lower(std::string_view(s).substr(0, colon));
  // Only the two web schemes can pass; both are special, so any run of slashes may follow.
  if (out.scheme != "https" && out.scheme != "http") return out;
  std::size_t i = colon + 1;
  while (i < s.size() && is_special_slash(s[i])) ++i;
  std::size_t end = i;
  while (end < s.size() && !is_special_slash(s[end]) && s[end] != '?' && s[end] != '#') ++end;
  std::string_view authority = std::string_view(s).substr(i, end - i);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    // After the closing bracket only a port or nothing may follow.
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
    for (char c : host.substr(1, host.size() - 2))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
        return std::nullopt;
    out.host = core::ascii_lower(host);
  } else {
    // Only the last colon separates a port. In "a:b:1" the host is then "a:b", which the
    // forbidden-character test refuses.
    if (auto c = authority.rfind(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      port = authority.substr(c + 1);
    }
    const std::string decoded = core::percent_decode(host);
    if (decoded.empty()) return std::nullopt;
    for (unsigned char c : decoded)
      if (forbidden_host_char(c)) return std::nullopt;
    auto ascii = domain_to_ascii(decoded);
    if (!ascii || ascii->empty()) return std::nullopt;
    out.host = std::move(*ascii);
  }
  // The port is checked but not returned, so origins that differ only in port are judged alike.
  // Testing the limit after each digit keeps the sum at 655359 or less, so a long run of digits
  // cannot overflow it. An empty port passes.
  std::uint32_t port_value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    port_value = port_value * 10 + static_cast<std::uint32_t>(c - '0');
    if (port_value > 65535) return std::nullopt;
  }
  return out;
}

// ---- P-256 ----

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

// The curve, made once; OpenSSL only reads it afterwards, from any thread.
const EC_GROUP* p256() {
  static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  return group;
}

// What one signature needs of OpenSSL, made once per thread and reused: the nonce as a number
// for the point multiplication, the point, its x and the context. Nothing is allocated per
// signature; the nonce and the point are wiped after each one, and the context's numbers when
// the thread ends.
struct SignScratch {
  BN_CTX* ctx = BN_CTX_secure_new();
  BIGNUM* k = BN_secure_new();
  BIGNUM* x = BN_new();
  EC_POINT* point = EC_POINT_new(p256());
  SignScratch() = default;
  SignScratch(const SignScratch&) = delete;
  SignScratch& operator=(const SignScratch&) = delete;
  ~SignScratch() {
    EC_POINT_clear_free(point);
    BN_clear_free(x);
    BN_clear_free(k);
    BN_CTX_free(ctx);
  }
  // Keeps the allocations for the next signature and clears only their values. The null tests are
  // there because the allocations in the constructor can fail.
  void wipe() {
    if (k != nullptr) BN_clear(k);
    if (x != nullptr) BN_clear(x);
    if (point != nullptr) EC_POINT_set_to_infinity(p256(), point);
  }
};

// The reference belongs to the calling thread and must not be handed to another one.
SignScratch& sign_scratch() {
  thread_local SignScratch scratch;
  return scratch;
}

// Bytes into the low end of a big-endian field (leading bytes beyond it dropped).
void right_aligned(ByteView in, std::array<std::uint8_t, 32>& out) {
  // A 3-byte input ends up behind 29 zero bytes; a 33-byte input loses its first byte.
  out.fill(0);
  const std::size_t n = std::min(in.size(), out.size());
  std::copy(in.end() - static_cast<std::ptrdiff_t>(n), in.end(), out.end() - static_cast<std::ptrdiff_t>(n));
}

Bn secret_bn(ByteView bytes) {
  Bn b(BN_secure_new());
  BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), b.get());
  // Asks OpenSSL for its constant-time code paths, so that timing does not depend on the secret
  // value.
  BN_set_flags(b.get(), BN_FLG_CONSTTIME);
  return b;
}

void put32(const BIGNUM* v, std::uint8_t* out) { BN_bn2binpad(v, out, 32); }

// One INTEGER of the signature: leading zeros dropped, a 0x00 before a set top bit.
void append_der_integer(Bytes& out, const std::array<std::uint8_t, 32>& v) {
  // Stopping at index 31 keeps the last byte, so even a value of zero would have one content byte.
  std::size_t start = 0;
  while (start < 31 && v[start] == 0) ++start;
  // DER integers are signed, so a set top bit would read as negative. A 32-byte value starting
  // with 0x80 is written with length 33 and a leading 0x00; one starting with 0x7f keeps length
  // 32.
  const bool pad = (v[start] & 0x80) != 0;
  out.push_back(0x02);
  out.push_back(static_cast<std::uint8_t>(32 - start + (pad ? 1 : 0)));
  if (pad) out.push_back(0x00);
  out.insert(out.end(), v.begin() + static_cast<std::ptrdiff_t>(start), v.end());
}

class Hmac {
 public:
  // The key must not be longer than the 32 bytes of key_; a shorter one is followed by zeros.
  explicit Hmac(ByteView key) { std::copy(key.begin(), key.end(), key_.begin()); }
  ~Hmac() { OPENSSL_cleanse(key_.data(), key_.size()); }
  void set_key(const Digest& k) { key_ = k; }
  // H((K ^ opad) || H((K ^ ipad) || message)) over the pre-fetched digest; the key is 32 bytes,
  // shorter than SHA-256's 64-byte block, so it is only padded.
  Digest mac(std::initializer_list<ByteView> parts) const {
    std::array<std::uint8_t, 64> pad{};
    for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = (i < key_.size() ? key_[i] : 0) ^ 0x36;
    const EVP_MD* md = core::ossl::sha256_md();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Digest inner{}, out{};
    EVP_DigestInit_ex2(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, pad.data(), pad.size());
    for (ByteView p : parts) EVP_DigestUpdate(ctx, p.data(), p.size());
    EVP_DigestFinal_ex(ctx, inner.data(), nullptr);
    // Turns the inner pad into the outer one in place: k ^ 0x36 ^ (0x36 ^ 0x5c) is k ^ 0x5c, so
    // the key need not be read again.
    for (std::uint8_t& b : pad) b ^= 0x36 ^ 0x5c;
    EVP_DigestInit_ex2(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, pad.data(), pad.size());
    EVP_DigestUpdate(ctx, inner.data(), inner.size());
    EVP_DigestFinal_ex(ctx, out.data(), nullptr);
    EVP_MD_CTX_free(ctx);
    OPENSSL_cleanse(pad.data(), pad.size());
    OPENSSL_cleanse(inner.data(), inner.size());
    return out;
  }

 private:
  Digest key_{};
};

}  // namespace

std::string encode_base64url(ByteView bytes) { return core::base64url_encode_unpadded(bytes); }

// Trailing padding is dropped before decoding, so "TWE=" and "TWE" give the same two bytes.
std::expected<Bytes, std::string> decode_base64url(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  auto out = core::base64url_decode_unpadded(text);
  if (!out) return std::unexpected(std::string("not base64url"));
  return std::move(*out);
}

// Written by hand to fix the member order and leave out whitespace. The signature covers a hash of
// these exact bytes, so the string must be sent on as returned, not parsed and serialised again.
std::string build_client_data_json(std::string_view type, std::string_view challenge,
                                   std::string_view origin, bool cross_origin) {
  std::string out = "{\"type\":";
  append_json_string(out, type);
  out += ",\"challenge\":";
  append_json_string(out, challenge);
  out += ",\"origin\":";
  append_json_string(out, origin);
  out += ",\"crossOrigin\":";
  out += cross_origin ? "true" : "false";
  out += '}';
  return out;
}

// Without attested data the result is 37 bytes: 32 of hash, 1 of flags, 4 of counter. `flags` is
// written as given, so the caller must set the bit that announces attested data whenever it passes
// some.
Bytes build_authenticator_data(std::string_view rp_id, std::uint8_t flags,
                               const std::optional<AttestedCredentialData>& attested) {
  const Digest hash = sha256(bytes_of(rp_id));
  Bytes out(hash.begin(), hash.end());
  out.push_back(flags);
  out.insert(out.end(), 4, 0);  // no signature counter
  if (attested) {
    out.insert(out.end(), 16, 0);  // AAGUID
    const std::size_t n = attested->credential_id.size();
    // The id length goes out as two bytes, high byte first: 300 becomes 0x01 0x2c. An id must
    // therefore not exceed 65535 bytes.
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n & 0xff));
    out.insert(out.end(), attested->credential_id.begin(), attested->credential_id.end());
    out.insert(out.end(), attested->cose_public_key.begin(), attested->cose_public_key.end());
  }
  return out;
}

bool origin_within_rp_id(std::string_view origin, std::string_view rp_id) {
  auto parts = parse_origin(origin);
  if (!parts || parts->host.empty()) return false;
  const std::string& host = parts->host;
  const bool local = host == "localhost" || host.ends_with(".localhost");
  if (parts->scheme != "https" && !(parts->scheme == "http" && local)) return false;
  const std::string id = core::ascii_lower(rp_id);
  // Every host ends with an empty id, so without this test a host with a trailing dot would match
  // one.
  if (id.empty() || id.find('/') != std::string::npos) return false;
  return host == id || (host.size() > id.size() && host.ends_with(id) &&
                        host[host.size() - id.size() - 1] == '.');
}

// Accepts 1 to n-1. Zero and n both lead to the point at infinity, which is no usable public key.
bool valid_p256_scalar(ByteView d) {
  if (d.size() != 32) return false;
  Bn v = secret_bn(d);
  const BIGNUM* n = EC_GROUP_get0_order(p256());
  return !BN_is_zero(v.get()) && BN_cmp(v.get(), n) < 0;
}

// Expects a scalar that valid_p256_scalar accepts: for 0 the product is the point at infinity,
// which has no affine coordinates to store.
SigningKey signing_key_from_scalar(ByteView d) {
  SigningKey key;
  key.scalar = core::SecretBytes(d);
  Ctx ctx(BN_CTX_secure_new());
  Bn k = secret_bn(d);
  Point p(EC_POINT_new(p256()));
  Bn x(BN_new()), y(BN_new());
  EC_POINT_mul(p256(), p.get(), k.get(), nullptr, nullptr, ctx.get());
  EC_POINT_get_affine_coordinates(p256(), p.get(), x.get(), y.get(), ctx.get());
  // Coordinates with leading zero bytes still fill all 32 bytes, which the fixed layout of
  // p256_spki_der relies on.
  put32(x.get(), key.x.data());
  put32(y.get(), key.y.data());
  return key;
}

// Returns the DER signature, or empty bytes when OpenSSL fails to compute the point, so callers
// must check for an empty result. The scalar is expected to lie in the range valid_p256_scalar
// accepts.
Bytes sign_es256_digest(ByteView scalar, ByteView digest) {
  namespace order = p256_order;
  SignScratch& w = sign_scratch();
  // int2octets(d), and bits2octets(H): the leftmost 256 bits of the digest reduced once below n.
  std::array<std::uint8_t, 32> x_oct{}, h_oct{}, r_bytes{}, s_bytes{};
  right_aligned(scalar, x_oct);
  right_aligned(digest.first(std::min<std::size_t>(digest.size(), 32)), h_oct);
  order::Scalar d = order::from_bytes(x_oct);
  const order::Scalar e = order::from_bytes(h_oct);
  order::to_bytes(e, h_oct);
  // RFC 6979 section 3.2 with HMAC-SHA-256 and no additional input.
  Digest v;
  v.fill(0x01);
  Hmac hmac(Digest{});
  const std::uint8_t zero = 0x00, one = 0x01;
  // The argument is computed under the old key before set_key replaces it, and the next line then
  // updates v under the new key. This alternation is part of the derivation; changing the order
  // would give a different nonce.
  hmac.set_key(hmac.mac({v, ByteView(&zero, 1), x_oct, h_oct}));
  v = hmac.mac({v});
  hmac.set_key(hmac.mac({v, ByteView(&one, 1), x_oct, h_oct}));
  v = hmac.mac({v});
  for (;;) {
    // One HMAC output is 256 bits, as long as the group order, so a single round gives a whole
    // candidate.
    v = hmac.mac({v});
    // A candidate outside 1 to n-1 is discarded, not reduced, because reducing it would make some
    // nonces more likely than others.
    bool usable = order::in_range(v);
    if (usable) {
      // R = kG by the curve's own fixed-base code; r = x(R) mod n.
      BN_bin2bn(v.data(), static_cast<int>(v.size()), w.k);
      BN_set_flags(w.k, BN_FLG_CONSTTIME);
      if (w.k == nullptr || w.x == nullptr || w.point == nullptr ||
          EC_POINT_mul(p256(), w.point, w.k, nullptr, nullptr, w.ctx) != 1 ||
          EC_POINT_get_affine_coordinates(p256(), w.point, w.x, nullptr, w.ctx) != 1) {
        // Leaves the function early, so the wiping done after the loop has to be repeated here.
        w.wipe();
        order::wipe(d);
        OPENSSL_cleanse(x_oct.data(), x_oct.size());
        OPENSSL_cleanse(v.data(), v.size());
        return {};
      }
      BN_bn2binpad(w.x, r_bytes.data(), 32);
      // The x coordinate is below the field prime, which is larger than n, so it may need one
      // reduction to become r.
      const order::Scalar r = order::from_bytes(r_bytes);
      // s = k⁻¹·(e + r·d) mod n, the inverse by Fermat in constant time.
      order::Scalar k = order::from_bytes(v);
      order::Scalar k_inverse = order::inverse(k);
      order::Scalar sum = order::add(e, order::mul(r, d));
      const order::Scalar s = order::mul(k_inverse, sum);
      order::wipe(k);
      order::wipe(k_inverse);
      order::wipe(sum);
      // Overwrites the raw x coordinate with the reduced r, the value the signature must carry.
      order::to_bytes(r, r_bytes);
      order::to_bytes(s, s_bytes);
      usable = !order::is_zero(r) && !order::is_zero(s);
    }
    if (usable) break;
    // Moves key and v on, so the next round yields a new candidate; without this step the
    // derivation would leave the sequence RFC 6979 prescribes after a rejected one.
    hmac.set_key(hmac.mac({v, ByteView(&zero, 1)}));
    v = hmac.mac({v});
  }
  w.wipe();
  order::wipe(d);
  OPENSSL_cleanse(x_oct.data(), x_oct.size());
  OPENSSL_cleanse(v.data(), v.size());
  Bytes body;
  append_der_integer(body, r_bytes);
  append_der_integer(body, s_bytes);
  // Each integer takes at most 2 + 33 bytes, so the body is at most 70 and its length always fits
  // the single-byte DER form, which ends at 127.
  Bytes out{0x30, static_cast<std::uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The authenticator data goes in raw but the client data only as its hash, the order a verifier
// rebuilds. An empty result from sign_es256_digest is passed on unchanged.
Bytes sign_es256(const SigningKey& key, ByteView authenticator_data, ByteView client_data) {
  const Digest client_hash = sha256(client_data);
  const Digest e = sha256(authenticator_data, client_hash);
  return sign_es256_digest(key.scalar.span(), e);
}

// The prefix is constant because the key part never changes length: 27 bytes of prefix, then x and
// y with 32 each, make 91.
Bytes p256_spki_der(const SigningKey& key) {
  static constexpr std::uint8_t kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                             0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                             0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
  Bytes out(std::begin(kPrefix), std::end(kPrefix));
  // g++ 12 -Warray-bounds and -Wstringop-overread: false reports (a memcpy's offset and source
  // size, stl_algobase.h) for a vector append.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  out.insert(out.end(), key.x.begin(), key.x.end());
#pragma GCC diagnostic pop
  out.insert(out.end(), key.y.begin(), key.y.end());
  return out;
}

}  // namespace sorvel::passkeys
