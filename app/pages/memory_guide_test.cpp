#include "app/pages/memory_guide.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

#include "core/util/encoding.h"

namespace sorvel {
namespace {

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The guide is a fixed text that agents and the memory bootstrap see byte for byte: its size,
// its lines, its ten em dashes and its digest are those of the agreed text.
TEST(MemoryGuide, IsTheAgreedTextByteForByte) {
  EXPECT_EQ(MEMORY_GUIDE.size(), 4464u);
  EXPECT_EQ(std::count(MEMORY_GUIDE.begin(), MEMORY_GUIDE.end(), '\n'), 87);
  EXPECT_TRUE(MEMORY_GUIDE.ends_with("secret blocks are.\n"));
  EXPECT_TRUE(MEMORY_GUIDE.starts_with("# Project memory guide\n\n"));
  EXPECT_EQ(occurrences(MEMORY_GUIDE, "\u2014"), 10u);
  EXPECT_EQ(MEMORY_GUIDE.find('\r'), std::string_view::npos);

  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  ASSERT_EQ(EVP_Digest(MEMORY_GUIDE.data(), MEMORY_GUIDE.size(), md, &n, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(core::hex_encode(std::span<const std::uint8_t>(md, n)),
            "54fe8afd51ad5bec6e9cacb8e2164d0ddc5c8c33e4f1ee60f35db6d55e370d96");
}

}  // namespace
}  // namespace sorvel
