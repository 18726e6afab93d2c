/*
 * Compares bcrypt_pbkdf with the Python bcrypt module and checks that degenerate input is refused.
 * Each case is derived once in process and once by a Python command that prints hex, and the two
 * hex strings must be equal. The refusal test needs no Python.
 */
#include "core/crypto/bcrypt_pbkdf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/encoding.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel::core {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// EXPECT_TRUE does not end the test, so after a refused derivation the zeroed buffer is still
// encoded and compared.
std::string derive_hex(std::string_view pass, std::string_view salt, std::uint32_t rounds,
                       std::size_t length) {
  std::vector<std::uint8_t> out(length);
  EXPECT_TRUE(bcrypt_pbkdf(bytes(pass), bytes(salt), rounds, out));
  return hex_encode(out);
}

// Lengths cover one block, the key-and-IV sizes of each key cipher, and spread output over
// several blocks; rounds 1 and several; salts shorter and longer than a hash.
TEST(BcryptPbkdf, MatchesThePythonLibrary) {
  SORVEL_REQUIRE_PEER(testing::python_has("bcrypt"), "python3-bcrypt");
  struct Case {
    std::string pass, salt;
    std::uint32_t rounds;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"password", "salt", 1, 32},
      {"password", "0123456789abcdef", 4, 48},
      {"correct horse", "s", 2, 44},
      {"p", std::string(100, 'x'), 3, 64},
      {"\xc3\xa9t\xc3\xa9", "sel", 16, 28},
      {"long passphrase with spaces", "saltsaltsaltsalt", 1, 7},
      {"x", "y", 1, 1},
      {"x", "y", 2, 512},
  };
  for (const auto& c : cases) {
    // Passphrase and salt travel as hex, so spaces and non-ASCII bytes cannot upset the shell
    // quoting. bcrypt.kdf takes the length before the rounds, the reverse of derive_hex.
    std::string cmd = std::string(testing::kPython) +
                      " -W ignore -c 'import bcrypt,sys; sys.stdout.write(bcrypt.kdf(bytes.fromhex(\"" +
                      hex_encode(c.pass) + "\"), bytes.fromhex(\"" + hex_encode(c.salt) + "\"), " +
                      std::to_string(c.length) + ", " + std::to_string(c.rounds) + ").hex())'";
    EXPECT_EQ(derive_hex(c.pass, c.salt, c.rounds, c.length), testing::stdout_of(cmd))
        << c.pass << " rounds " << c.rounds << " length " << c.length;
  }
}

TEST(BcryptPbkdf, RefusesDegenerateInput) {
  // The 0xaa fill makes the zeroing visible: a refusal that left the buffer alone would fail the
  // next comparison.
  std::vector<std::uint8_t> out(16, 0xaa);
  EXPECT_FALSE(bcrypt_pbkdf({}, bytes("salt"), 1, out));
  EXPECT_EQ(out, std::vector<std::uint8_t>(16, 0));
  EXPECT_FALSE(bcrypt_pbkdf(bytes("pw"), {}, 1, out));
  EXPECT_FALSE(bcrypt_pbkdf(bytes("pw"), bytes("salt"), 0, out));
  // One byte above the 1,024-byte limit.
  std::vector<std::uint8_t> big(1025);
  EXPECT_FALSE(bcrypt_pbkdf(bytes("pw"), bytes("salt"), 1, big));
}

}  // namespace
}  // namespace sorvel::core
