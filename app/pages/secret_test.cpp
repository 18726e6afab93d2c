#include "app/pages/secret.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/crypto/aead.h"
#include "core/pages/text.h"
#include "core/util/encoding.h"
#include "core/util/json.h"
#include "core/util/log.h"

namespace sorvel {
namespace {

const std::vector<std::uint8_t> kSecretKey(32, 7);

TEST(SecretBlocks, SharedFixtureTable) {
  std::ifstream in(std::string(SORVEL_SOURCE_DIR) + "/tests/fixtures/secret_blocks.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = core::parse_json(text);
  ASSERT_TRUE(doc) << doc.error().message;
  for (const auto& c : (*doc)["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    std::string body = c["body"];
    EXPECT_EQ(find_secret_blocks(body), c["labels"].get<std::vector<std::string>>());
    EXPECT_EQ(contains_secret_block(body), !c["labels"].empty());
    auto headers = scan_secret_block_headers(body);
    ASSERT_EQ(headers.size(), c["headers"].size());
    for (std::size_t i = 0; i < headers.size(); ++i) {
      const auto& h = c["headers"][i];
      EXPECT_EQ(headers[i].label, h[0].get<std::string>());
      EXPECT_EQ(headers[i].sealed, h[1].get<bool>());
      EXPECT_EQ(headers[i].empty, h[2].get<bool>());
      EXPECT_EQ(headers[i].closed, h[3].get<bool>());
    }
    EXPECT_EQ(redact_secret_blocks(body), c["redacted"].get<std::string>());
  }
}

TEST(SecretBlocks, SealAndOpen) {
  std::string page = "intro\n:::secret[Mail]\nuser: a\npassword: b\n:::\n";
  auto sealed = seal_secret_blocks(page, kSecretKey);
  ASSERT_TRUE(sealed);
  auto lines = core::split_lines(*sealed);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], ":::secret[Mail]");
  EXPECT_TRUE(lines[2].starts_with("enc:v1:"));
  EXPECT_EQ(lines[3], ":::");
  // The text around the block is kept byte for byte, its final line break included.
  EXPECT_TRUE(sealed->ends_with(":::\n"));
  EXPECT_EQ(decrypt_secret_blocks(*sealed, kSecretKey), page);
  // Sealing again leaves a sealed body alone; a sealed token plus a line is sealed as a whole.
  EXPECT_EQ(*seal_secret_blocks(*sealed, kSecretKey), *sealed);
  std::string twice = std::string(":::secret[x]\n") + std::string(lines[2]) + "\nmore\n:::";
  auto again = seal_secret_blocks(twice, kSecretKey);
  EXPECT_EQ(decrypt_secret_blocks(*again, kSecretKey), twice);
  // An empty block is sealed too: nonce and tag only.
  auto empty = seal_secret_blocks(":::secret[e]\n\n:::", kSecretKey);
  EXPECT_EQ(core::split_lines(*empty)[1].size(), 7u + 40u);
  // Indentation of the closing line is dropped; fenced and unclosed blocks stay plain.
  EXPECT_TRUE(seal_secret_blocks("  :::secret[i]\n  k: v\n  :::", kSecretKey)->ends_with("\n:::"));
  std::string fenced = "```\n:::secret[x]\nk: v\n:::\n```";
  EXPECT_EQ(*seal_secret_blocks(fenced, kSecretKey), fenced);
  EXPECT_EQ(*seal_secret_blocks("a\n:::secret[u]\nk: v", kSecretKey), "a\n:::secret[u]\nk: v");
  EXPECT_EQ(*seal_secret_blocks("a\n:::secret[u]", kSecretKey), "a\n:::secret[u]");
  // Each line end stays as it was sent: the sealed value takes the opener's, the closer its own.
  for (const std::string eol : {"\r\n", "\r", "\n"}) {
    const std::string text = "a" + eol + ":::secret[k]" + eol + "user: u" + eol + "pw: p" + eol +
                             ":::" + eol + "b" + eol;
    auto s = seal_secret_blocks(text, kSecretKey);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->starts_with("a" + eol + ":::secret[k]" + eol + "enc:v1:"));
    EXPECT_TRUE(s->ends_with(eol + ":::" + eol + "b" + eol));
    EXPECT_EQ(s->find("pw: p"), std::string::npos);
    EXPECT_EQ(decrypt_secret_blocks(*s, kSecretKey), text);
  }
  // Leading empty body lines vanish; white-space-only lines stay.
  EXPECT_EQ(decrypt_secret_blocks(*seal_secret_blocks(":::secret[x]\n\n \nk: v\n:::", kSecretKey),
                                  kSecretKey),
            ":::secret[x]\n \nk: v\n:::");
}

TEST(SecretBlocks, OnlyTheSealersOwnFormCountsAsSealed) {
  const std::string real(core::split_lines(*seal_secret_blocks(":::secret[x]\nk: v\n:::", kSecretKey))[1]);
  const auto b64 = [](std::size_t n) { return core::base64_encode(std::string(n, '\x01')); };
  const std::pair<std::string, bool> cases[] = {
      {real, true},
      {"  " + real + "\n", true},
      {"enc:v1:" + b64(28), true},
      {"enc:v1:" + b64(27), false},
      {"enc:v1:PlainNotesSecret4471", false},
      {"enc:v1:", false},
      {"enc:v1:abc", false},
      {"enc:v1:" + b64(30).substr(0, 38) + "=", false},
      {real + " x", false},
  };
  for (const auto& [body, sealed] : cases) EXPECT_EQ(is_sealed_body(body), sealed) << body;
  // Notes that merely begin like a sealed body are sealed, also when saved again unchanged.
  const std::string notes = ":::secret[Note]\n\nenc:v1:PlainNotesSecret4471\n:::";
  auto once = seal_secret_blocks(notes, kSecretKey);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->find("PlainNotesSecret4471"), std::string::npos) << *once;
  const std::string opened = decrypt_secret_blocks(*once, kSecretKey);
  EXPECT_EQ(opened, ":::secret[Note]\nenc:v1:PlainNotesSecret4471\n:::");
  auto twice = seal_secret_blocks(opened, kSecretKey);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->find("PlainNotesSecret4471"), std::string::npos) << *twice;
}

TEST(SecretBlocks, TheLineThatEndsATextOutsideBlocksAndFences) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"text", ""},
      {"```js\ncode", "```"},
      {"````\n```\nstill code", "````"},
      {"~~~~~\n", "~~~~~"},
      {"```\ncode\n```\nafter", ""},
      {":::secret[a]\nk: v", ":::"},
      {":::secret[a]\n```\nk: v", ":::"},
      {"```\n:::secret[a]\nk: v", "```"},
      {":::secret[a]\nk: v\n:::\n~~~\n", "~~~"},
  };
  for (auto [text, line] : cases) EXPECT_EQ(closing_line_for(text), line) << text;
}

TEST(SecretBlocks, OpeningFailuresKeepTheCiphertext) {
  std::string page = ":::secret[x]\nenc:v1:AAAAbroken\n:::";
  log::LogCapture capture;
  log::set_level("sorvel_lib::pages::secret", log::Level::Warn);
  EXPECT_EQ(decrypt_secret_blocks(page, kSecretKey), page);
  EXPECT_TRUE(capture.contains("[secret] block decrypt failed, preserving ciphertext: "));
  std::vector<std::uint8_t> other(32, 9);
  auto sealed = seal_secret_blocks(":::secret[x]\nk: v\n:::", kSecretKey);
  EXPECT_EQ(decrypt_secret_blocks(*sealed, other), *sealed);
}

TEST(SecretBlocks, FullBodyEncryption) {
  auto enc = encrypt_enc_v1("whole body", kSecretKey);
  ASSERT_TRUE(enc);
  EXPECT_EQ(*decrypt_full_body("  " + *enc + "\n", kSecretKey), "whole body");
  EXPECT_EQ(decrypt_full_body("plain", kSecretKey).error().message(),
            "crypto error: content is not full-body encrypted");
  std::vector<std::uint8_t> other(32, 9);
  EXPECT_EQ(decrypt_full_body(*enc, other).error().kind, core::PageError::Kind::Crypto);
}

TEST(SecretBlocks, FieldLines) {
  struct Case {
    std::string line;
    std::optional<SecretField> field;
  } cases[] = {
      {"user name: alice", SecretField{"user name", "alice"}},
      {"password:   pw  ", SecretField{"password", "pw  "}},
      {"host: db:5432", SecretField{"host", "db:5432"}},
      {"key.v_1-x: y", SecretField{"key.v_1-x", "y"}},
      {"key(1): v", std::nullopt},
      {": v", std::nullopt},
      {"no colon", std::nullopt},
      {"enc:v1:abc", std::nullopt},
  };
  for (const auto& c : cases) {
    auto l = parse_secret_body_line(c.line);
    if (c.field) {
      ASSERT_TRUE(std::holds_alternative<SecretField>(l)) << c.line;
      EXPECT_EQ(std::get<SecretField>(l), *c.field);
    } else {
      EXPECT_EQ(std::get<std::string>(l), c.line);
    }
  }
  auto blocks = parse_secret_blocks(":::secret[a]\nu: 1\nnote\n:::\n:::secret[a]\nu: 2\n:::");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].fields, (std::vector<SecretField>{{"u", "1"}}));  // first block twice
}

TEST(SecretBlocks, RenderAndDelete) {
  std::string page = "# T\n:::secret[a]\nuser: u\nnote line\npassword: p\n:::\n";
  auto r = render_secret_block(page, "a", {{"password", "new"}, {"user", ""}, {"url", "x"}},
                               {}, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content, "# T\n:::secret[a]\nnote line\npassword: new\nurl: x\n:::\n");
  EXPECT_FALSE(r->only_headings_left);
  EXPECT_EQ(render_secret_block(page, "a", {{"missing", ""}}, {"password"}, false)->content,
            "# T\n:::secret[a]\nuser: u\nnote line\n:::\n");
  EXPECT_EQ(render_secret_block(page, "b", {}, {}, false).error(), SecretBlockError::BlockNotFound);
  EXPECT_EQ(render_secret_block(page, "a\n", {}, {}, true).error(), SecretBlockError::InvalidInput);
  EXPECT_EQ(render_secret_block(page, "a", {{"k", "v\r"}}, {}, true).error(),
            SecretBlockError::InvalidInput);
  const std::string foreign = *seal_secret_blocks(":::secret[a]\nk: v\n:::", std::vector<std::uint8_t>(32, 1));
  EXPECT_EQ(render_secret_block(foreign, "a", {}, {}, false).error(), SecretBlockError::Sealed);
  // Insertion separators.
  std::pair<std::string, std::string> inserts[] = {
      {"text", "text\n\n:::secret[a\\]b]\nk: v\n:::"},
      {"text\n", "text\n\n:::secret[a\\]b]\nk: v\n:::\n"},
      {"text\n\n", "text\n\n:::secret[a\\]b]\nk: v\n:::\n"},
      {"", ":::secret[a\\]b]\nk: v\n:::"},
  };
  for (const auto& [before, after] : inserts) {
    auto ins = render_secret_block(before, "a]b", {{"k", "v"}, {"e", ""}}, {}, true);
    ASSERT_TRUE(ins);
    EXPECT_EQ(ins->content, after) << before;
    EXPECT_TRUE(find_secret_block(ins->content, "a]b"));
    auto del = delete_secret_block(ins->content, "a]b");
    ASSERT_TRUE(del);
  }
  auto del = delete_secret_block("A\n\n\n\n:::secret[x]\nk: v\n:::\n\nB\n", "x");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->content, "A\n\nB\n");
  EXPECT_FALSE(del->only_headings_left);
  EXPECT_TRUE(delete_secret_block("# H\n:::secret[x]\n:::\n", "x")->only_headings_left);
  EXPECT_FALSE(delete_secret_block("text", "x"));
  EXPECT_TRUE(only_headings_left(""));
}

}  // namespace
}  // namespace sorvel

namespace sorvel {
namespace {

TEST(SecretBlocks, RenameTable) {
  struct Case {
    const char* name;
    std::string body, old_label, new_label;
    std::expected<std::string, SecretBlockError> want;
  };
  const std::string login = ":::secret[Login]\nk: v\n:::\n";
  const std::vector<Case> cases = {
      {"crlf_kept", "a\r\n:::secret[Bank]\r\nk: v\r\n:::\r\n", "Bank", "Bank 2",
       "a\r\n:::secret[Bank 2]\r\nk: v\r\n:::\r\n"},
      {"indent_kept_comment_dropped", "  :::secret[Bank] old note\nk: v\n:::", "Bank", "B",
       "  :::secret[B]\nk: v\n:::"},
      {"escaped", login, "Login", "a]b\\c", ":::secret[a\\]b\\\\c]\nk: v\n:::\n"},
      {"line_feed_refused", login, "Login", "a\nb",
       std::unexpected(SecretBlockError::InvalidInput)},
      {"equal_labels_unchanged_without_block", "x\r\n", "None", "None", "x\r\n"},
      {"closed_conflict", login + ":::secret[B]\n:::\n", "Login", "B",
       std::unexpected(SecretBlockError::LabelConflict)},
      {"fenced_no_conflict", "```\n:::secret[B]\n:::\n```\n" + login, "Login", "B",
       "```\n:::secret[B]\n:::\n```\n:::secret[B]\nk: v\n:::\n"},
      {"unclosed_not_found", ":::secret[Open]\nk: v\n", "Open", "X",
       std::unexpected(SecretBlockError::BlockNotFound)},
      {"unclosed_new_label_no_conflict", login + ":::secret[X]\n", "Login", "X",
       ":::secret[X]\nk: v\n:::\n:::secret[X]\n"},
  };
  for (const auto& c : cases) {
    auto got = rename_secret_block(c.body, c.old_label, c.new_label);
    EXPECT_EQ(got, c.want) << c.name;
    if (got && c.new_label != c.old_label) {
      EXPECT_TRUE(find_secret_block(*got, c.new_label).has_value()) << c.name;
    }
  }
}

// Each block as sealing cuts it, with its own fields; a repeated label gives both.
TEST(SecretBlocks, EachBlockInOrder) {
  auto blocks = parse_each_secret_block(
      ":::secret[A]\nk: 1\n:::\n```\n:::secret[F]\nk: f\n:::\n```\n:::secret[A]\nk: 2\nk: 3\n:::\n"
      ":::secret[Open]\nk: o\n");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].fields, (std::vector<SecretField>{{"k", "1"}}));
  EXPECT_EQ(blocks[1].fields, (std::vector<SecretField>{{"k", "2"}, {"k", "3"}}));
  EXPECT_TRUE(is_secret_field_key(" user name-1._"));
  for (const char* bad : {"", "  ", "a:b", "a/b", "\xc3\xa9"}) EXPECT_FALSE(is_secret_field_key(bad)) << bad;
}

}  // namespace
}  // namespace sorvel
