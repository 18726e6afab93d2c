// derive_key is bit-exact with the reference `argon2` command for the vault's parameters.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/crypto/kdf.h"
#include "core/util/encoding.h"
#include "tests/peer.h"

namespace {

std::string reference(const std::string& password, const std::string& salt) {
  // The password goes in through printf's octal escapes (the only ones every sh knows), so
  // any byte survives the shell.
  std::string escaped;
  for (unsigned char ch : password) {
    char oct[8];
    std::snprintf(oct, sizeof oct, "\\%03o", ch);
    escaped += oct;
  }
  std::string cmd =
      "printf '" + escaped + "' | argon2 '" + salt + "' -id -t 3 -m 16 -p 4 -l 32 -r 2>&1";
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  ::pclose(f);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(CryptoArgon2Peer, MatchesTheReferenceCommand) {
  SORVEL_REQUIRE_PEER(::sorvel::testing::have_program("argon2"), "the argon2 command");
  struct Case {
    std::string password;
    std::string salt;
  };
  const std::vector<Case> cases = {
      {"correct horse battery staple", "saltsalt"},                 // the shortest salt
      {"p\xC3\xA4ssw\xC3\xB6rd \xE2\x9C\x93", "0123456789abcdef"},  // UTF-8, no normalisation
      {" padded ", "sixteen-byte-slt"},                             // no trimming
  };
  for (const auto& c : cases) {
    auto ours = sorvel::core::derive_key(c.password, sorvel::core::as_bytes(c.salt));
    ASSERT_TRUE(ours);
    EXPECT_EQ(sorvel::core::hex_encode(ours->span()), reference(c.password, c.salt)) << c.password;
  }
}

}  // namespace
