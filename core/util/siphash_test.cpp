#include "core/util/siphash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel::core {
namespace {

// CPython hashes bytes with SipHash-1-3; with randomisation off its key is zero. Every length
// up to three blocks and more, so each tail length and the length byte are covered.
TEST(SipHash13, EqualsCPythonsBytesHashUnderTheZeroKey) {
  SORVEL_REQUIRE_PEER(std::filesystem::exists(testing::kPython), testing::kPython);
  std::string cmd = std::string("PYTHONHASHSEED=0 ") + testing::kPython +
                    " -c 'for n in range(1, 41): print(hash(bytes(range(n))) % 2**64)'";
  std::string want;
  for (int n = 1; n <= 40; ++n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += static_cast<char>(i);
    want += std::to_string(siphash13(0, 0, bytes)) + "\n";
  }
  EXPECT_EQ(testing::stdout_of(cmd), want);
}

TEST(SipHash13, TheKeyChangesTheHash) {
  EXPECT_NE(siphash13(0, 0, "abc"), siphash13(1, 0, "abc"));
  EXPECT_NE(siphash13(0, 0, "abc"), siphash13(0, 1, "abc"));
  EXPECT_EQ(siphash13(0, 0, "abc"), 13851880170939887858ULL);  // hash(b'abc'), seed 0
}

}  // namespace
}  // namespace sorvel::core
