/*
 * Checks batch generation, the three file layouts and the export to disk, from the pure functions
 * up to real files in temporary directories. Expected texts are spelled out in full, so a changed
 * message or a stray newline fails a test. The last test hands the exported files to Python, whose
 * readers judge the quoting independently of this code.
 */
#include "app/generator/bulk.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/pages/test_vault.h"
#include "core/util/json.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel {
namespace {

using testing::TempVault;

TEST(GenerateBulk, CountsTypesAndOptionFailures) {
  // A count of 0 is raised to 1 rather than giving an empty batch.
  EXPECT_EQ(generate_bulk_values("pin", R"({"length": 4})", 0)->size(), 1u);
  // The options text is not JSON, yet the call succeeds, because uuid never reads it; 5000 is cut
  // to 1000.
  auto many = generate_bulk_values("uuid", "not JSON at all", 5000);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->size(), 1000u);
  // 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(many->front().size(), 36u);

  auto passwords = generate_bulk_values("password", R"({"length": 16})", 20);
  ASSERT_TRUE(passwords);
  for (const std::string& p : *passwords) {
    EXPECT_EQ(p.size(), 16u);
    // The set holds letters and digits only, so this also fixes that symbols stay out when the
    // options don't mention them.
    EXPECT_EQ(p.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
  }
  EXPECT_EQ(generate_bulk_values("passphrase", R"({"word_count": 3, "separator": " "})", 2)->size(), 2u);
  EXPECT_EQ(generate_bulk_values("memorable", "{}", 2)->size(), 2u);

  // Type names match exactly, so PIN is unknown although pin exists. Columns count from 1: in the
  // fourth case the first object fills columns 1 to 13, a space follows, and the second object's
  // brace is at 15.
  const std::tuple<const char*, const char*, std::string> failures[] = {
      {"PIN", "{}", "Unknown generator type: PIN"},
      {"password", "", "EOF while parsing a value at line 1 column 1"},
      {"pin", "{}", "missing field `length` at line 1 column 2"},
      {"pin", "{\"length\": 4} {}", "trailing characters at line 1 column 15"},
      {"password", R"({"length": 8, "uppercase": false, "lowercase": false, "numbers": false})",
       "At least one character category must be enabled"},
  };
  for (const auto& [type, options, text] : failures) {
    SCOPED_TRACE(type);
    auto r = generate_bulk_values(type, options, 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text);
  }
}

TEST(GeneratedFile, TheThreeLayouts) {
  // One value holds a quote and one a line break, the characters on which the layouts differ. In
  // txt the break is written as it is, so three values fill four lines; JSON escapes it.
  const std::vector<std::string> values = {"a\"b", "two\nlines", "x"};
  EXPECT_EQ(*generated_file_content(values, "txt"), "a\"b\ntwo\nlines\nx");
  EXPECT_EQ(*generated_file_content(values, "csv"), "value\n\"a\"\"b\"\n\"two\nlines\"\n\"x\"\n");
  EXPECT_EQ(*generated_file_content(values, "json"), "[\n  \"a\\\"b\",\n  \"two\\nlines\",\n  \"x\"\n]");
  // An empty list still gives a valid file: nothing for txt, the header alone for csv, an empty
  // array for json.
  EXPECT_EQ(*generated_file_content({}, "txt"), "");
  EXPECT_EQ(*generated_file_content({}, "csv"), "value\n");
  EXPECT_EQ(*generated_file_content({}, "json"), "[]");
  EXPECT_EQ(generated_file_content(values, "CSV").error(), "Unknown export format: CSV");
}

TEST(ExportGenerated, PrivateFileOutsideTheVaultOnly) {
  // The second TempVault serves only as a directory that lies outside the first.
  TempVault vault, outside;
  const std::vector<std::string> values = {"p@ss", "w\"rd"};
  const auto target = outside.root() / "generated-password.csv";
  ASSERT_TRUE(export_generated_values(values, target, "csv", vault.root()));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // generated passwords are never world-readable
  EXPECT_EQ(outside.read("generated-password.csv"), "value\n\"p@ss\"\n\"w\"\"rd\"\n");

  // Inside the vault the file would be committed and synced in clear: refused, nothing written.
  auto inside = export_generated_values(values, vault.root() / "notes" / "out.txt", "txt", vault.root());
  ASSERT_FALSE(inside);
  EXPECT_TRUE(inside.error().starts_with("crypto error: refusing to export secrets into the vault directory"))
      << inside.error();
  EXPECT_FALSE(vault.exists("notes/out.txt"));
  // The path is spelled outside the vault but leads into it through a link, so a check that
  // compared the spelling alone would let it pass.
  std::filesystem::create_directory_symlink(vault.root(), outside.root() / "into-vault");
  EXPECT_FALSE(export_generated_values(values, outside.root() / "into-vault" / "x.txt", "txt", vault.root()));
  EXPECT_FALSE(vault.exists("x.txt"));

  // Without an open vault there is nothing to stay out of.
  EXPECT_TRUE(export_generated_values(values, outside.root() / "a.json", "json", std::nullopt));
  // The parent directory is not created; the system's error text comes back alone, without the
  // path.
  EXPECT_EQ(export_generated_values(values, outside.root() / "missing" / "a.txt", "txt", std::nullopt).error(),
            "No such file or directory");
  EXPECT_EQ(export_generated_values(values, outside.root() / "b.txt", "TXT", std::nullopt).error(),
            "Unknown export format: TXT");
  // The format is refused before the write, so not even an empty file is left.
  EXPECT_FALSE(outside.exists("b.txt"));
}

// Python's csv and json modules read the exported files back to the same values.
TEST(ExportGenerated, PythonReadsTheFilesBack) {
  SORVEL_REQUIRE_PEER(testing::python_has("csv, json"), "python3");
  TempVault dir;
  // A comma, a quote and a line break each need CSV quoting, while "=1+2" and the UTF-8 letters
  // must come back unchanged.
  const std::vector<std::string> values = {"plain", "with,comma", "quote\"inside", "two\nlines", "=1+2", "\xC3\xA9t\xC3\xA9"};
  ASSERT_TRUE(export_generated_values(values, dir.root() / "v.csv", "csv", std::nullopt));
  ASSERT_TRUE(export_generated_values(values, dir.root() / "v.json", "json", std::nullopt));
  // Written straight from the list, not through the export code, so Python compares against an
  // independent copy.
  dir.write("expected.json", nlohmann::json(values).dump());
  // The shell passes the script in single quotes, so its body uses double quotes only. Opening the
  // CSV with newline="" leaves line breaks inside fields to the csv reader.
  const std::string script = std::string(testing::kPython) + " -c '"
      "import csv, json, sys\n"
      "d = sys.argv[1]\n"
      "rows = list(csv.reader(open(d + \"/v.csv\", newline=\"\", encoding=\"utf-8\")))\n"
      "vals = json.load(open(d + \"/v.json\", encoding=\"utf-8\"))\n"
      "assert rows[0] == [\"value\"], rows\n"
      "want = json.load(open(d + \"/expected.json\", encoding=\"utf-8\"))\n"
      "assert [r[0] for r in rows[1:]] == want, rows\n"
      "assert vals == want, vals\n"
      "print(\"ok\")' " + dir.root().string();
  // A failed assert ends Python before the print, so the output would lack "ok".
  EXPECT_EQ(testing::stdout_of(script), "ok\n");
}

}  // namespace
}  // namespace sorvel
