/*
 * Checks the WebAuthn encodings and the ES256 signer against fixed expected bytes and against
 * OpenSSL. The encoding tests pin member order, padding, escaping and field offsets. The signing
 * tests go from the RFC 6979 vectors and the limits of the scalar to signatures made on several
 * threads and verified by the OpenSSL library, and end with the openssl program reading files made
 * from the same functions. A scalar passes valid_p256_scalar before a key is built from it, except
 * where the already tested RFC key is used again.
 */
#include "app/pages/passkeys/webauthn.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <fstream>
#include <thread>

#include "app/pages/test_vault.h"
#include "core/util/encoding.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel::passkeys {
namespace {

// For literals in the tests only: value() throws when the text does not decode, so a mistyped
// vector stops the test instead of being compared.
Bytes hex(std::string_view h) { return core::hex_decode(h).value(); }
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64Url, EncodesWithoutPaddingAndDecodesStrictly) {
  EXPECT_EQ(encode_base64url(Bytes{}), "");
  // The 24 bits split into the six-bit values 62, 63, 62, 63, the two places where the URL-safe
  // alphabet differs from the standard one.
  EXPECT_EQ(encode_base64url(Bytes{0xfb, 0xff, 0xbf}), "-_-_");
  // Eight bits need two characters, the second filled up with four zero bits; two bytes need three
  // characters.
  EXPECT_EQ(encode_base64url(Bytes{0}), "AA");
  EXPECT_EQ(encode_base64url(Bytes{0, 0}), "AAA");
  struct Case {
    std::string_view text;
    // nullopt marks a text that must be refused, which is different from an empty result.
    std::optional<Bytes> bytes;
  };
  // Among the refused texts, "AAAAA" leaves one character over, whose six bits cannot make a byte,
  // and "AB" decodes to one byte but has a one in the four unused bits. Taking "AB" would give two
  // spellings for the byte that "AA" stands for.
  const Case cases[] = {
      {"", Bytes{}},        {"==", Bytes{}},        {"AA", Bytes{0}},         {"AA==", Bytes{0}},
      {"AAA", Bytes{0, 0}}, {"-_-_", Bytes{0xfb, 0xff, 0xbf}},
      {"+/+/", std::nullopt}, {"AAAAA", std::nullopt}, {"AB", std::nullopt},
      {"A A", std::nullopt},  {"AA=A", std::nullopt},  {"AAA\n", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = decode_base64url(c.text);
    if (c.bytes) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), "not base64url");
    }
  }
}

TEST(ClientData, FourMembersInOrderEscapedOnlyAsJsonRequires) {
  EXPECT_EQ(build_client_data_json("webauthn.get", "abc", "https://example.com", false),
            R"({"type":"webauthn.get","challenge":"abc","origin":"https://example.com","crossOrigin":false})");
  EXPECT_EQ(build_client_data_json("webauthn.create", "a\"b\\c\nd\x01/é", "o", true),
            "{\"type\":\"webauthn.create\",\"challenge\":\"a\\\"b\\\\c\\nd\\u0001/é\","
            "\"origin\":\"o\",\"crossOrigin\":true}");
  EXPECT_EQ(build_client_data_json("t", "\b\t\f\r\x1f", "o", false),
            "{\"type\":\"t\",\"challenge\":\"\\b\\t\\f\\r\\u001f\",\"origin\":\"o\","
            "\"crossOrigin\":false}");
}

TEST(AuthenticatorData, AssertionIs37BytesOverTheIdAsGiven) {
  // The capital "E" matters: the hash below is over the 11 bytes as written, so lower-casing the
  // id inside the function would fail here.
  Bytes a = build_authenticator_data("Example.com", kAssertionFlags, std::nullopt);
  // 32 bytes of hash, 1 of flags and 4 of counter.
  ASSERT_EQ(a.size(), 37u);
  std::uint8_t h[32];
  SHA256(reinterpret_cast<const std::uint8_t*>("Example.com"), 11, h);
  EXPECT_TRUE(std::equal(h, h + 32, a.begin()));
  EXPECT_EQ(a[32], 0x1D);
  EXPECT_EQ(Bytes(a.begin() + 33, a.end()), Bytes(4, 0));
  // Named variables, because AttestedCredentialData holds only views and the bytes must outlive
  // the call.
  const Bytes id(16, 7), cose = {1, 2, 3};
  Bytes r = build_authenticator_data("x", kRegistrationFlags, AttestedCredentialData{id, cose});
  // After the 37 fixed bytes come 16 of AAGUID, 2 of id length, 16 of id and 3 of key, 74 in all.
  ASSERT_EQ(r.size(), 37u + 16 + 2 + 16 + 3);
  EXPECT_EQ(r[32], 0x5D);
  EXPECT_EQ(Bytes(r.begin() + 37, r.begin() + 53), Bytes(16, 0));
  // The id length is big-endian, so 16 is written as 0 and then 16.
  EXPECT_EQ(r[53], 0);
  EXPECT_EQ(r[54], 16);
  EXPECT_EQ(Bytes(r.end() - 3, r.end()), cose);
}

TEST(OriginWithinRpId, Table) {
  struct Case {
    std::string_view origin, rp_id;
    bool within;
  };
  // The pairs that differ by little carry the rules: "badexample.com" ends with the id but not at
  // a label boundary, and "example.com.evil.net" only begins with it. Letter case, port, path and
  // user info do not count, and "bücher" matches in its punycode form. The port 99999 is above
  // 65535, so that origin does not parse.
  const Case cases[] = {
      {"https://example.com", "example.com", true},
      {"https://login.example.com", "example.com", true},
      {"https://LOGIN.Example.COM:8443/path?q#f", "example.com", true},
      {"https://example.com", "EXAMPLE.com", true},
      {"https://user:pw@example.com", "example.com", true},
      {"https://badexample.com", "example.com", false},
      {"https://example.com.evil.net", "example.com", false},
      {"http://example.com", "example.com", false},
      {"http://localhost:3000", "localhost", true},
      {"http://app.localhost", "localhost", true},
      {"https://localhost", "localhost", true},
      {"ftp://example.com", "example.com", false},
      {"https://example.com", "example.com/x", false},
      {"https://example.com", "", false},
      {"https:", "example.com", false},
      {"https://", "example.com", false},
      {"example.com", "example.com", false},
      {"https://exa mple.com", "example.com", false},
      {"https://example.com:99999", "example.com", false},
      {"https://[::1]:443", "[::1]", true},
      {"https://bücher.example", "xn--bcher-kva.example", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(origin_within_rp_id(c.origin, c.rp_id), c.within) << c.origin << " " << c.rp_id;
}

// RFC 6979, A.2.5: P-256 with SHA-256.
constexpr std::string_view kRfcKey =
    "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";

// Builds the expected DER signature from the hex r and s of the RFC, independently of the signer's
// own encoder.
Bytes der_of(std::string_view r, std::string_view s) {
  // DER integers are signed and as short as possible: a leading zero goes only while the next byte
  // has its top bit clear.
  auto integer = [](Bytes v) {
    while (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) v.erase(v.begin());
    // Without the extra zero a value such as 0xef… would read as negative. It makes a 32-byte
    // number 33 bytes long.
    if (v[0] & 0x80) v.insert(v.begin(), 0);
    Bytes out{0x02, static_cast<std::uint8_t>(v.size())};
    out.insert(out.end(), v.begin(), v.end());
    return out;
  };
  Bytes body = integer(hex(r));
  Bytes sb = integer(hex(s));
  body.insert(body.end(), sb.begin(), sb.end());
  // One length byte is enough: the body is at most 2 * (2 + 33) = 70, below the 128 where DER
  // changes to the long form.
  Bytes out{0x30, static_cast<std::uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(SignEs256, Rfc6979Vectors) {
  const Bytes d = hex(kRfcKey);
  ASSERT_TRUE(valid_p256_scalar(d));
  SigningKey key = signing_key_from_scalar(d);
  EXPECT_EQ(core::hex_encode(key.x),
            "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6");
  EXPECT_EQ(core::hex_encode(key.y),
            "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
  struct Vector {
    std::string_view message, r, s;
  };
  const Vector vectors[] = {
      {"sample", "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
       "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
      {"test", "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
       "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
  };
  for (const Vector& v : vectors) {
    std::uint8_t digest[32];
    SHA256(reinterpret_cast<const std::uint8_t*>(v.message.data()), v.message.size(), digest);
    Bytes sig = sign_es256_digest(d, ByteView(digest, 32));
    // Compared as hex so that a failure prints readable text.
    EXPECT_EQ(core::hex_encode(sig), core::hex_encode(der_of(v.r, v.s))) << v.message;
    // 72 is the largest size: a 2-byte header and two integers of 35 bytes. "sample" reaches it;
    // "test" makes 71, since its s begins with 0x01 and needs no extra zero.
    EXPECT_LE(sig.size(), 72u);
  }
}

TEST(SignEs256, ScalarRange) {
  EXPECT_FALSE(valid_p256_scalar(Bytes(32, 0)));
  // A wrong length is refused whatever the value; the cases below test the upper limit from both
  // sides.
  EXPECT_FALSE(valid_p256_scalar(Bytes(31, 1)));
  EXPECT_FALSE(valid_p256_scalar(
      hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551")));  // n
  EXPECT_TRUE(valid_p256_scalar(
      hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550")));  // n - 1
  Bytes one(32, 0);
  one[31] = 1;
  EXPECT_TRUE(valid_p256_scalar(one));
}

// The signer keeps its working numbers per thread: signatures made on four threads at once, over
// random keys and digests, each verify with OpenSSL's own ECDSA against the key's SPKI, and are
// the bytes this thread makes of the same input.
TEST(SignEs256, SignaturesFromSeveralThreadsVerifyWithOpenssl) {
  struct Job {
    Bytes scalar, digest, sig;
  };
  // Sized before the threads start, so the vector never moves its elements while they write.
  std::vector<Job> jobs(200);
  for (Job& j : jobs) {
    j.scalar.resize(32);
    j.digest.resize(32);
    // Random bytes can be zero or reach n, both outside the allowed range, so they are drawn again
    // until the scalar is valid.
    do {
      ASSERT_EQ(RAND_bytes(j.scalar.data(), 32), 1);
    } while (!valid_p256_scalar(j.scalar));
    ASSERT_EQ(RAND_bytes(j.digest.data(), 32), 1);
  }
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t)
    threads.emplace_back([&jobs, t] {
      // Thread t takes the jobs t, t + 4, t + 8 and so on. No two threads touch the same job, so
      // no lock is needed.
      for (std::size_t i = t; i < jobs.size(); i += 4)
        jobs[i].sig = sign_es256_digest(jobs[i].scalar, jobs[i].digest);
    });
  // The signatures may be read only after the joins, which order the threads' writes before the
  // reads below.
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job& j = jobs[i];
    const Bytes spki = p256_spki_der(signing_key_from_scalar(j.scalar));
    // d2i_PUBKEY moves the pointer it is given, so it gets a copy and not the vector's own.
    const unsigned char* p = spki.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pub(
        d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), EVP_PKEY_free);
    ASSERT_TRUE(pub) << i;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(pub.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
    // EVP_PKEY_verify takes the digest as it is and does not hash it, which matches
    // sign_es256_digest.
    EXPECT_EQ(EVP_PKEY_verify(ctx.get(), j.sig.data(), j.sig.size(), j.digest.data(), 32), 1) << i;
    // Ten of the 200 jobs are signed again here; the derived nonce makes equal bytes the right
    // expectation, where a random one would not.
    if (i % 20 == 0) {
      EXPECT_EQ(sign_es256_digest(j.scalar, j.digest), j.sig) << i;
    }
  }
}

// OpenSSL itself reads the public key and checks the signature over the WebAuthn message.
TEST(SignEs256, OpensslReadsTheKeyAndVerifiesTheSignature) {
  SORVEL_REQUIRE_PEER(testing::have_program("openssl"), "openssl");
  testing::TempVault dir;
  SigningKey key = signing_key_from_scalar(hex(kRfcKey));
  const Bytes auth = build_authenticator_data("example.com", kAssertionFlags, std::nullopt);
  const std::string client =
      build_client_data_json("webauthn.get", "chal", "https://example.com", false);
  const Bytes sig = sign_es256(key, auth, text_bytes(client));
  EXPECT_EQ(sig, sign_es256(key, auth, text_bytes(client)));  // deterministic
  const Bytes spki = p256_spki_der(key);
  ASSERT_EQ(spki.size(), 91u);
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // openssl reads it.
  auto put = [&](std::string_view name, const Bytes& b) {
    std::ofstream(dir.root() / std::string(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  // The file holds the message before its last hash: the authenticator data and then the SHA-256
  // of the client data. "dgst -sha256" does the outer hash itself, so writing the digest here
  // would hash once too often.
  Bytes message = auth;
  std::uint8_t ch[32];
  SHA256(reinterpret_cast<const std::uint8_t*>(client.data()), client.size(), ch);
  message.insert(message.end(), ch, ch + 32);
  put("pub.der", spki);
  put("sig.der", sig);
  put("msg", message);
  const std::string d = dir.root().string();
  // "ok" is printed only when the conversion succeeds; otherwise the captured error text appears
  // in the failure message.
  std::string pem = testing::stdout_of("openssl pkey -pubin -inform DER -in '" + d +
                                       "/pub.der' -out '" + d + "/pub.pem' 2>&1 && echo ok");
  ASSERT_NE(pem.find("ok"), std::string::npos) << pem;
  std::string verified = testing::stdout_of("openssl dgst -sha256 -verify '" + d +
                                            "/pub.pem' -signature '" + d + "/sig.der' '" + d +
                                            "/msg' 2>&1");
  EXPECT_NE(verified.find("Verified OK"), std::string::npos) << verified;
}

}  // namespace
}  // namespace sorvel::passkeys
