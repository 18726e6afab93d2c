/*
 * Tests for the text conversions of a share: image replacement, finding a block body and parsing
 * its fields, and building the body of a received secret. The last test runs the whole circle,
 * feeding a built body to the page code's block parser, back through the finder and field parser,
 * and finally to the sealing step.
 */
#include "app/share/share_content.h"

#include <gtest/gtest.h>

#include "app/pages/secret.h"

namespace sorvel {
namespace {

using core::SecretField;

TEST(ShareContent, LocalImagesBecomeTheirAltText) {
  EXPECT_EQ(replace_media_images("a ![cat](_media/c.png) b ![](_media/d.png) ![w](https://x/i.png) ![x](other/p.png)"),
            "a [Image: cat] b [Image] ![w](https://x/i.png) ![x](other/p.png)");
  // Alt text may span lines, and the text right after the closing parenthesis is kept.
  EXPECT_EQ(replace_media_images("![multi\nline](_media/m.png)!"), "[Image: multi\nline]!");
  // The unclosed "![" pairs with the "]" of the later "![a]", but a space follows that bracket
  // instead of "(", so neither is replaced.
  EXPECT_EQ(replace_media_images("! ![no close (_media/x) ![a] (_media/b)"), "! ![no close (_media/x) ![a] (_media/b)");
  EXPECT_EQ(replace_media_images("![é😀](_media/é.png)"), "[Image: é😀]");
}

TEST(ShareContent, BlockBodiesAreFoundOutsideFencesWithTheirIndentation) {
  const std::string content =
      "~~~\n:::secret[Bank]\nuser: fake\n:::\n~~~\n"
      "   :::secret[Bank]  \r\n    user: me\r\n  url: https://x.example:8443/p\n\n  no colon here\n  :::  \nafter";
  auto body = find_secret_block_body(content, "Bank");
  ASSERT_TRUE(body);
  // The "fake" block inside the "~~~" fence is skipped. Indentation and the blank line survive,
  // while the carriage returns do not.
  EXPECT_EQ(*body, "    user: me\n  url: https://x.example:8443/p\n\n  no colon here");
  EXPECT_EQ(parse_secret_fields(*body),
            (std::vector<SecretField>{{"user", "me"}, {"url", "https://x.example:8443/p"}, {"", "no colon here"}}));
  // Labels must match exactly: neither a prefix nor a trailing space is accepted.
  EXPECT_FALSE(find_secret_block_body(content, "Ban"));
  EXPECT_FALSE(find_secret_block_body(content, "Bank "));
  EXPECT_EQ(find_secret_block_body(":::secret[Open]\nk: v", "Open"), "k: v");  // runs to the end
  // An empty block is found and gives an empty string, not nullopt.
  EXPECT_EQ(find_secret_block_body(":::secret[E]\n:::", "E"), "");
  // The opener holds the escaped label, while the lookup takes the unescaped one.
  EXPECT_EQ(find_secret_block_body(":::secret[a\\]b]\nk: v\n:::", "a]b"), "k: v");
}

TEST(ShareContent, ReceivedSecretsAreEscapedSoTheyReadBackWhole) {
  EXPECT_EQ(build_shared_secret_body("L", {}), "# L\n\n:::secret[L]\n:::\n");
  const std::vector<SecretField> fields{{"k]", "v]:::x"}, {"", "lone"}};
  const std::string body = build_shared_secret_body("x\\", fields);
  // The label is a single backslash after "x", doubled in both heading and opener; left single, it
  // would escape the closing "]".
  EXPECT_EQ(body, "# x\\\\\n\n:::secret[x\\\\]\nk]: v]\\:\\:\\:x\nlone\n:::\n");
  EXPECT_EQ(build_shared_secret_body("L", {{"a:::b", "v"}}), "# L\n\n:::secret[L]\na\\:\\:\\:b: v\n:::\n");
  const auto blocks = parse_secret_blocks(body);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].label, "x\\");
  // Shared on, the fields read back as they came in.
  auto back = find_secret_block_body(body, blocks[0].label);
  ASSERT_TRUE(back);
  EXPECT_EQ(parse_secret_fields(*back), fields);
  EXPECT_EQ(shared_secret_label("a\\:\\:\\:b"), "a:::b");
  // With a 32-byte key the block must seal, so the plain value can no longer appear in the result.
  auto sealed = seal_secret_blocks(body, std::vector<std::uint8_t>(32, 3));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("lone"), std::string::npos) << *sealed;
}

}  // namespace
}  // namespace sorvel
