/*
 * Checks the key derivation against fixed vectors, then against OpenSSL's own result over a grid
 * of password, salt and output lengths and iteration counts. Both tests go through derived_hex,
 * which picks the function by a flag and returns hex, so a mismatch prints as readable text.
 */
#include "core/crypto/pbkdf2_sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/encoding.h"

namespace {

using namespace sorvel::core;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A failed derivation becomes the text "failed", which no expected hex string equals.
std::string derived_hex(std::string_view password, std::string_view salt, std::uint32_t iterations,
                        std::size_t size, bool reference = false) {
  std::vector<std::uint8_t> out(size);
  bool ok = reference ? pbkdf2_hmac_sha1_reference(password, bytes_of(salt), iterations, out)
                      : pbkdf2_hmac_sha1(password, bytes_of(salt), iterations, out);
  return ok ? hex_encode(out) : "failed";
}

// The published test vectors of PBKDF2-HMAC-SHA1.
TEST(Pbkdf2Sha1, PublishedVectors) {
  EXPECT_EQ(derived_hex("password", "salt", 1, 20), "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6");
  EXPECT_EQ(derived_hex("password", "salt", 2, 20), "ea600e44311f192490414fa62d3027f05da0c066");
  EXPECT_EQ(derived_hex("password", "salt", 4096, 20), "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633");
  // 25 bytes need two output blocks, the second cut to 5 bytes.
  EXPECT_EQ(derived_hex("passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25),
            "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
  // Explicit lengths keep the embedded zero bytes: from the bare literals the views would end
  // after 4 and 2 bytes.
  EXPECT_EQ(derived_hex(std::string_view("pass\0word", 9), std::string_view("sa\0lt", 5), 4096, 16),
            "56fa6aa75548099dcc37d7f03425e0c3");
}

// Around every edge of the fast path: key lengths about the hash block (longer keys are hashed
// first), salts up to and past the one-block limit, outputs that end inside a block or a pair.
TEST(Pbkdf2Sha1, AgreesWithOpenSslAroundEveryEdge) {
  if (!pbkdf2_sha1_accelerated()) std::printf("no SHA extensions here: both sides are OpenSSL's\n");
  for (std::size_t pw : {0u, 1u, 19u, 63u, 64u, 65u, 200u}) {
    std::string password;
    for (std::size_t i = 0; i < pw; ++i) password += static_cast<char>('!' + (i * 7) % 90);
    // 51 is the longest salt the fast path takes: 51 + 4 + 1 + 8 = 64.
    for (std::size_t sl : {0u, 1u, 16u, 51u, 52u, 80u}) {
      std::string salt;
      for (std::size_t i = 0; i < sl; ++i) salt += static_cast<char>((i * 37 + pw) & 0xFF);
      for (std::uint32_t iterations : {1u, 2u, 1000u}) {
        // 100 bytes are five output blocks: four chains together, then one alone.
        for (std::size_t size : {1u, 20u, 21u, 40u, 41u, 66u, 100u}) {
          EXPECT_EQ(derived_hex(password, salt, iterations, size),
                    derived_hex(password, salt, iterations, size, true))
              << "password " << pw << " bytes, salt " << sl << ", " << iterations << " iterations, " << size << " bytes";
        }
      }
    }
  }
}

}  // namespace
