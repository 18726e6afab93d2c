#include "app/import/secrets_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "app/import/formats/import_readers.h"
#include "app/pages/test_vault.h"
#include "core/util/json.h"
#include "tests/peer_util.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::page_text;
using testing::TempVault;

const std::vector<std::uint8_t> kKey(32, 7);

PageMeta meta(std::string title, std::string folder) {
  PageMeta m;
  m.title = std::move(title);
  m.folder = std::move(folder);
  return m;
}

TEST(SecretRows, BlocksFencesAndOpeners) {
  auto rows = secret_rows(
      ":::secret[A]\n  user: a  \n```\nhidden\n```\npass: b\n:::\n"
      ":::secret[Empty]\n  \n:::\n"
      "```\n:::secret[Fenced]\nx: y\n:::\n```\n"
      ":::secret[Dropped]\nfirst\n:::secret[Second]\nsecond\n:::\n"
      ":::secret[Open]\nnever closed",
      meta("P", "f"));
  // The blocks sealing seals, whole: fence lines and an opener inside a body are its text.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, "A");
  EXPECT_EQ(rows[0].value, "user: a  \n```\nhidden\n```\npass: b");
  EXPECT_EQ(rows[1].label, "Dropped");
  EXPECT_EQ(rows[1].value, "first\n:::secret[Second]\nsecond");
}

TEST(SecretsJson, FieldsOrValue) {
  auto one = [](std::string value) {
    return core::parse_json(secrets_json({{"P", "f", "L", std::move(value)}})).value()[0];
  };
  EXPECT_EQ(one("b: 2\na: 1")["fields"], nlohmann::json({{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(one("free text")["value"], "free text");
  // "API Key" is a known name; "Recovery codes" is not: one field and one other line give fields.
  EXPECT_EQ(one("API Key: k\nRecovery codes: r")["fields"], nlohmann::json({{"API Key", "k"}}));
  EXPECT_TRUE(one("a: 1\nb: 2\nplain").contains("fields"));
  EXPECT_TRUE(one("a: 1\nplain\nmore").contains("value"));
  EXPECT_EQ(one("a: 1\na: 2")["fields"], nlohmann::json({{"a", "2"}}));
  EXPECT_EQ(secrets_json({}), "[]");
}

TEST(SecretsExport, CsvAndJsonReadBackByPython) {
  TempVault vault, out;
  vault.write("w/a.md", page_text("id-a", "Caf\u00e9, \"quoted\"", *seal_secret_blocks(
                                      ":::secret[Bank]\nusername: u\npassword: =SUM(A1)\n:::\n:::secret[Note]\n-free\n:::",
                                      kKey), "folder: w\n"));
  vault.write("b.md", page_text("id-b", "None", "no blocks"));
  const std::string csv = (out.root() / "s.csv").string(), js = (out.root() / "s.json").string();
  out.write("s.csv", "older content");
  auto c = export_secrets_file(vault.root(), kKey, csv, "csv");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->pages_exported, 1u);
  EXPECT_EQ(c->secrets_exported, 2u);
  EXPECT_EQ(fs::status(csv).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto rows = core::parse_json(sorvel::testing::stdout_of("/usr/bin/python3 -c 'import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1],newline=\"\")))))' '" + csv + "'"));
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, nlohmann::json::parse(R"j([["page","folder","label","value"],)j"
                                         R"j(["Café, \"quoted\"","w","Bank","username: u\npassword: =SUM(A1)"],)j"
                                         R"j(["Café, \"quoted\"","w","Note","'-free"]])j"));
  ASSERT_TRUE(export_secrets_file(vault.root(), kKey, js, "json"));
  std::ifstream in(js);
  std::string text(std::istreambuf_iterator<char>(in), {});
  const std::string pretty = sorvel::testing::stdout_of("/usr/bin/python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])),indent=2,ensure_ascii=False))' '" + js + "'");
  EXPECT_EQ(text, pretty);
  // The own-format import reads the file back.
  auto back = read_own_json(text);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].title, "Caf\u00e9, \"quoted\"");
  EXPECT_EQ((*back)[0].fields, (std::vector<ImportField>{{"password", "=SUM(A1)"}, {"username", "u"}, {"Value", "-free"}}));

  auto bad = export_secrets_file(vault.root(), kKey, (out.root() / "x").string(), "JSON");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid frontmatter: unknown export format: JSON");
  EXPECT_FALSE(fs::exists(out.root() / "x"));
  auto inside = export_secrets_file(vault.root(), kKey, (vault.root() / "s.csv").string(), "csv");
  ASSERT_FALSE(inside);
  EXPECT_TRUE(inside.error().message().starts_with("crypto error: refusing"));
}

}  // namespace
}  // namespace sorvel
