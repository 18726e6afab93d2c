/*
 * Feeds small literal inputs to the import checks and readers and compares what comes back, mostly
 * as whole vectors of ImportEntry, so a changed order, default or dropped row shows up. Text goes
 * straight to the CSV, JSON and XML readers, while only the ImportFile cases create files, in a
 * TempVault directory of their own. Many error messages are compared literally, so rewording one
 * in the readers breaks a case here.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/import/formats/csv.h"
#include "app/import/formats/import_readers.h"
#include "app/import/formats/keepass_xml.h"
#include "app/pages/test_vault.h"
#include "core/util/json.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempVault;

// The folder is stored as given, without normalize_import_folder, so expected values must spell
// the finished slug ("work-email", not "Work/Email").
ImportEntry entry(std::string title, std::string folder, std::vector<ImportField> fields, std::string notes = "") {
  return ImportEntry{std::move(title), std::move(folder), std::move(fields), std::move(notes)};
}

TEST(ImportFolder, NormalizesSourceNames) {
  // Backslashes become slashes before the outer ones are cut: "\Finance\2024\" turns into
  // "/Finance/2024/", then "Finance/2024", then "finance-2024". Input that leaves nothing after
  // trimming or after the slug falls back to "imported".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  Email ", "email"},    {"Work/Email", "work-email"}, {"\\Finance\\2024\\", "finance-2024"},
      {"", "imported"},         {"///", "imported"},          {"!!!", "imported"},
      {"\U0001F4E7", "imported"}, {"\u2605", "imported"},  {"Caf\u00e9 Cr\u00e8me", "cafe-creme"},
      {"a--b", "a-b"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(normalize_import_folder(in), want) << in;
}

TEST(ImportFile, ExtensionAndRegularFileChecks) {
  TempVault dir;
  // The names cover upper case, both Markdown spellings, no dot at all, and a dot only in first
  // place. One byte of content is enough, because check_import_file never opens the file.
  for (const char* name : {"export.CSV", "a.xml", "notes.markdown", "notes.MD", "passwords", ".csv", "export.txt"})
    dir.write(name, "x");
  // A directory whose name fits the format, so it passes the extension test and can only be
  // refused by the regular-file test.
  fs::create_directory(dir.root() / "backup.csv");
  // stat follows links, so link.xml counts as the regular file it points to. With lstat the
  // KeePass expectation below would fail.
  fs::create_symlink(dir.root() / "a.xml", dir.root() / "link.xml");
  auto p = [&](const char* n) { return (dir.root() / n).string(); };
  EXPECT_TRUE(check_import_file(p("export.CSV"), ImportFormat::LastPass));
  EXPECT_TRUE(check_import_file(p("link.xml"), ImportFormat::KeePass));
  EXPECT_TRUE(check_import_file(p("notes.markdown"), ImportFormat::Markdown));
  EXPECT_TRUE(check_import_file(p("notes.MD"), ImportFormat::Markdown));
  // The file exists, so this message also shows that the extension is judged before the disk is
  // looked at.
  EXPECT_EQ(check_import_file(p("export.txt"), ImportFormat::OnePassword).error(),
            "unexpected file extension '.txt' for OnePassword import");
  // With no extension the message still prints its own dot, followed by an empty extension.
  EXPECT_EQ(check_import_file(p("passwords"), ImportFormat::KeePass).error(),
            "unexpected file extension '.' for KeePass import");
  // A dot at index 0 starts a hidden name rather than an extension, so ".csv" is treated like
  // "passwords".
  EXPECT_EQ(check_import_file(p(".csv"), ImportFormat::GenericCsv).error(),
            "unexpected file extension '.' for GenericCsv import");
  EXPECT_EQ(check_import_file(p("backup.csv"), ImportFormat::RoboForm).error(), "file not found");
  EXPECT_EQ(check_import_file(p("missing.csv"), ImportFormat::RoboForm).error(), "file not found");
}

TEST(ImportFile, SizeLimitIsFiftyMebibytes) {
  TempVault dir;
  auto at = [&](const char* name, std::uint64_t size) {
    auto path = dir.root() / name;
    dir.write(name, "");
    // Growing an empty file sets the size that stat reports without building 50 MB of content in
    // memory.
    fs::resize_file(path, size);
    return path.string();
  };
  // 50 * 1048576 = 52428800 is the limit itself and still passes; the check refuses only sizes
  // above it.
  EXPECT_TRUE(check_import_file_size(at("exact.csv", 52428800), "CSV"));
  auto over = check_import_file_size(at("over.csv", 52428801), "CSV");
  ASSERT_FALSE(over);
  // One byte over the limit is refused, yet one decimal rounds 52428801 / 1048576 to 50.0, so the
  // message shows the same number twice.
  EXPECT_EQ(over.error().message(), "Parse error: CSV file too large (50.0 MB). Maximum is 50 MB.");
  EXPECT_EQ(check_import_file_size(at("big.csv", 62914560), "CSV").error().message(),
            "Parse error: CSV file too large (60.0 MB). Maximum is 50 MB.");
  // A failed stat is a Read error, unlike the Parse error for size. Only the kind is compared,
  // since the detail comes from errno.
  EXPECT_EQ(check_import_file_size((dir.root() / "none.csv").string(), "CSV").error().kind, FormatError::Kind::Read);
}

TEST(Csv, ReaderSettings) {
  // One input holds many rules: the BOM is dropped, CRLF, LF and a lone CR each end a record,
  // doubled quotes collapse to one, quoted commas and newlines stay in the cell, "last," yields an
  // empty second cell, the blank line yields no record, and the final record needs no newline. A
  // hex escape takes every hex digit after it, so the text behind \xBF must not begin with a digit
  // or a letter from a to f.
  auto r = read_csv_records("\xEF\xBB\xBFh1,\"h,2\"\r\n\"a \"\"q\"\" b\",\"multi\nline\"\rlast,\n\nx");
  ASSERT_TRUE(r) << r.error();
  const std::vector<CsvRecord> want = {{"h1", "h,2"}, {"a \"q\" b", "multi\nline"}, {"last", ""}, {"x"}};
  EXPECT_EQ(*r, want);
  // The open quote swallows the rest of the text, and the error names the line where the quote
  // began, not the end of input.
  auto bad = read_csv_records("a,b\n1,\"open\n2,3\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unterminated quoted field starting on line 2");
}

TEST(Csv, WriterQuotesOnlyWhereNeeded) {
  std::string out;
  // The lone CR has to be quoted because the reader ends a record at a bare CR; unquoted, that
  // cell would not survive the round trip below. The empty cell stays bare.
  append_csv_record(out, {"plain", "a,b", "say \"hi\"", "two\nlines", "cr\r", ""});
  EXPECT_EQ(out, "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\",\n");
  auto back = read_csv_records(out);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0], (CsvRecord{"plain", "a,b", "say \"hi\"", "two\nlines", "cr\r", ""}));
}

TEST(GenericCsv, DetectsRolesFromHeaderWords) {
  using K = ColumnRole::Kind;
  // The header is trimmed and lower-cased before the lookup, so this one is matched as "e-mail".
  EXPECT_EQ(detect_column_role(" E-Mail ").kind, K::Email);
  EXPECT_EQ(detect_column_role("WEBSITE").kind, K::Url);
  EXPECT_EQ(detect_column_role("Type").kind, K::Folder);
  EXPECT_EQ(detect_column_role("Name").kind, K::Title);
  EXPECT_EQ(detect_column_role("2FA").kind, K::Otp);
  // A word has to equal the whole header. "Login URL" contains both "login" and "url" but matches
  // neither, so it becomes a custom field that keeps its capitals.
  EXPECT_EQ(detect_column_role("Login URL"), (ColumnRole{K::Field, "Login URL"}));
  EXPECT_EQ(detect_column_role(""), (ColumnRole{K::Field, ""}));
}

TEST(GenericCsv, RowsBecomeEntries) {
  // "title" and "name" both detect as Title, "password" and "pass" both as Password. Repeated
  // title columns give the first non-empty cell, while repeated password columns each add a field,
  // in column order.
  auto r = read_generic_csv(
      "title,name,password,pass,folder,notes\n"
      ",Second,p1,p2,Work,\n"           // the second title column fills in; two Password fields
      "T,,,,Work,\n"                    // title and folder only: dropped
      ",,,,,just notes\n"               // notes only: Untitled in imported
      "X,,p,,,,extra cell\n",           // the cell beyond the header is ignored
      std::nullopt);
  ASSERT_TRUE(r);
  const std::vector<ImportEntry> want = {
      entry("Second", "work", {{"Password", "p1"}, {"Password", "p2"}}),
      entry("Untitled", "imported", {}, "just notes"),
      entry("X", "imported", {{"Password", "p"}}),
  };
  EXPECT_EQ(*r, want);
}

TEST(GenericCsv, MappingsApplyByPosition) {
  const std::string text = "pin,title,user\n1234,Bank,octo\n";
  auto m = [](std::vector<CsvColumnMapping> v) { return std::optional(std::move(v)); };
  // "field" is not among the role words, so the column becomes a custom field keyed by the
  // mapping's header instead of "pin". The mapping list covers column 0 only, so "title" and
  // "user" are still detected.
  auto custom = read_generic_csv(text, m({{"Secret code", "field"}}));
  ASSERT_TRUE(custom);
  EXPECT_EQ(*custom, std::vector{entry("Bank", "imported", {{"Secret code", "1234"}, {"Username", "octo"}})});
  // Mapped role words are matched with their case: "Title" is no role word, so the second column
  // becomes a field named "Heading" and the entry is left without a title.
  auto capital = read_generic_csv(text, m({{"pin", "password"}, {"Heading", "Title"}}));
  ASSERT_TRUE(capital);
  EXPECT_EQ(*capital,
            std::vector{entry("Untitled", "imported", {{"Password", "1234"}, {"Heading", "Bank"}, {"Username", "octo"}})});
  auto skip = read_generic_csv(text, m({{"pin", "skip"}}));
  ASSERT_TRUE(skip);
  EXPECT_EQ(*skip, std::vector{entry("Bank", "imported", {{"Username", "octo"}})});

  using nlohmann::json;
  // A mapping may also be written as a [header, role] pair; this is the array holding one such
  // pair.
  json pair = json::array({json::array({"pin", "password"})});
  auto read = read_column_mappings(&pair);
  // Two layers are tested: that reading succeeded, and that the optional inside holds a list.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, (std::vector<CsvColumnMapping>{{"pin", "password"}}));
  json one = json::array({json::array({"pin"})});
  EXPECT_FALSE(read_column_mappings(&one));
  // An empty list reads as no mappings at all, the same result as null.
  json empty = json::array();
  EXPECT_EQ(read_column_mappings(&empty).value(), std::nullopt);
}

TEST(CsvLayouts, LastPassOnePasswordRoboForm) {
  auto lp = read_csv_layout(
      "url,username,password,totp,extra,name,grouping,fav\n"
      "http://sn,,,,secure note,Note,Personal,0\n"
      ",,,,,Empty,Work,0\n"
      "https://a.example,octo,pw,JBSW,,,Work/Email,0\n",
      ImportFormat::LastPass);
  ASSERT_TRUE(lp);
  EXPECT_EQ(*lp, (std::vector{entry("Note", "personal", {}, "secure note"),
                              entry("Untitled", "work-email",
                                    {{"URL", "https://a.example"}, {"Username", "octo"}, {"Password", "pw"}, {"TOTP", "JBSW"}})}));
  // For OnePassword an empty Title cell stays an empty title; only a missing Title column, as in
  // the next case, gives "Untitled".
  auto op = read_csv_layout("Title,Username,Password,URL\n,u,p,\n", ImportFormat::OnePassword);
  ASSERT_TRUE(op);
  EXPECT_EQ(*op, std::vector{entry("", "imported", {{"Username", "u"}, {"Password", "p"}})});
  auto op_untitled = read_csv_layout("Username\nu\n", ImportFormat::OnePassword);
  EXPECT_EQ(op_untitled.value()[0].title, "Untitled");
  // Column names are matched with their case, so the trailing "url" column is separate from "Url"
  // and its "x" is not imported.
  auto rf = read_csv_layout("Name,Url,Login,Pwd,Note,Folder,url\nBank,https://b,me,s3,,/Fin/,x\n",
                            ImportFormat::RoboForm);
  ASSERT_TRUE(rf);
  EXPECT_EQ(*rf, std::vector{entry("Bank", "fin", {{"URL", "https://b"}, {"Login", "me"}, {"Password", "s3"}})});
  // A later column of the same header text wins; a BOM does not hide the first header.
  auto dup = read_csv_layout("\xEF\xBB\xBFname,url,url\nN,first,second\n", ImportFormat::LastPass);
  EXPECT_EQ(dup.value(), std::vector{entry("N", "imported", {{"URL", "second"}})});
  auto bad = read_csv_layout("name,extra\nN,\"open", ImportFormat::LastPass);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Parse error: unterminated quoted field starting on line 2");
}

TEST(OwnJson, GroupsOrdersAndReadsValues) {
  // Entries come out sorted by title and then folder, bytewise, so "Untitled" ('U' is 0x55)
  // precedes "a" (0x61). The bare 7 still makes an entry from the defaults. The two "b" records
  // merge, and the number 1234 becomes an empty value. An object in "fields" hides "value" even
  // when it is empty. "pin: 12:34" splits at its first colon, and ": x" has no key, so it stays
  // whole as a "Value".
  auto r = read_own_json(R"([
    {"page":"b","folder":"F","label":"x","fields":{"user":"a","pin":1234}},
    {"page":"a","folder":"F","value":"user: a\n\n pin: 12:34 \nplain\n: x"},
    {"page":"b","folder":"F","fields":{"more":"m"}},
    {"page":"c","folder":"","fields":{}, "value":"ignored: yes"},
    7
  ])");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::vector{
                    entry("Untitled", "imported", {}),
                    entry("a", "f", {{"user", "a"}, {"pin", "12:34"}, {"Value", "plain"}, {"Value", ": x"}}),
                    entry("b", "f", {{"user", "a"}, {"pin", ""}, {"more", "m"}}),
                    entry("c", "imported", {}),
                }));
  // Well-formed JSON that is not an array gets the same "invalid JSON" prefix as a syntax error.
  auto obj = read_own_json("{}");
  ASSERT_FALSE(obj);
  EXPECT_TRUE(obj.error().message().starts_with("Parse error: invalid JSON: ")) << obj.error().message();
}

TEST(ImportReaders, MarkdownReadsNothing) {
  // The path does not exist, so success shows that Markdown returns before any file check or read.
  auto r = parse_import_file("/nonexistent/notes.md", ImportFormat::Markdown, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

// The argument goes in verbatim, as it does in the two helpers below, so callers escape markup
// themselves and can also plant entities or nested elements.
std::string keepass(std::string_view groups) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<KeePassFile><Root>") +
         std::string(groups) + "</Root></KeePassFile>";
}
std::string kp_entry(std::string_view strings) { return "<Entry><UUID>x</UUID>" + std::string(strings) + "</Entry>"; }
std::string kp_string(std::string_view k, std::string_view v) {
  return "<String><Key>" + std::string(k) + "</Key><Value>" + std::string(v) + "</Value></String>";
}

TEST(KeePassXml, GroupsFoldersAndStrings) {
  // The folder is the innermost group's name, not the path: "Forum" sits in Database and then
  // Internet and lands in "internet". Entries under History are left out, and so is everything
  // below "Recycle Bin", whose name is matched with its case, so "recycle bin" is kept. A group
  // named "Root" gives "imported". The first "Bank" has only empty strings and is dropped; the
  // second is kept for its note.
  std::string xml = keepass(
      "<Group><Name>Database</Name>" +
      kp_entry(kp_string("Title", "Top") + kp_string("UserName", "me")) +
      "<Group><Name> Internet </Name>" +
      kp_entry(kp_string("Title", "Forum") + kp_string("Password", "p&amp;w") +
               kp_string("Security Question", "&#x41;&nbsp;") + "<String><Key>URL</Key><Value/></String>" +
               "<History>" + kp_entry(kp_string("Title", "Old") + kp_string("Password", "old")) + "</History>") +
      "</Group>"
      "<Group><Name>Recycle Bin</Name><Group><Name>Sub</Name>" + kp_entry(kp_string("Title", "Gone") + kp_string("Password", "x")) +
      "</Group></Group>"
      "<Group><Name>recycle bin</Name>" + kp_entry(kp_string("Password", "kept")) + "</Group>"
      "<Group><Name>Work/Email</Name>" + kp_entry(kp_string("Title", "Bank") + kp_string("UserName", "") + kp_string("Notes", "")) +
      kp_entry(kp_string("Title", "Bank") + kp_string("Notes", "call the bank first")) + "</Group>"
      "</Group>"
      "<Group><Name>Root</Name>" + kp_entry(kp_string("Title", "") + kp_string("Password", "r") +
                                           "<![CDATA[ignored]]>") + "<History/></Group>");
  auto r = read_keepass_xml_text(xml);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::vector{
                    entry("Top", "database", {{"Username", "me"}}),
                    entry("Forum", "internet", {{"Password", "p&w"}, {"Security Question", "A&nbsp;"}}),
                    entry("Untitled", "recycle-bin", {{"Password", "kept"}}),
                    entry("Bank", "work-email", {}, "call the bank first"),
                    entry("Untitled", "imported", {{"Password", "r"}}),
                }));
}

TEST(KeePassXml, BadDocumentsAndEntities) {
  // In order: an end tag that does not match, a reference to a surrogate, a reference to character
  // zero, elements left open, and an empty document.
  const char* bad[] = {
      "<KeePassFile><Root></Group></KeePassFile>",
      "<KeePassFile><Root><Group><Name>&#xD800;</Name></Group></Root></KeePassFile>",
      "<KeePassFile><Root><Group><Name>&#0;</Name></Group></Root></KeePassFile>",
      "<KeePassFile><Root>",
      "",
  };
  for (const char* x : bad) {
    auto r = read_keepass_xml_text(x);
    EXPECT_FALSE(r) << x;
    // EXPECT_FALSE does not stop the case, and calling error() on a result that holds a value is
    // undefined, hence the guard.
    if (!r) {
      EXPECT_EQ(r.error().kind, FormatError::Kind::Parse) << x;
    }
  }
  // The DOCTYPE is skipped unread: no entity is expanded and no outside file is read.
  std::string doctype =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
      " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      " <!ENTITY xxe SYSTEM \"file:///etc/passwd\">\n]>\n<!-- c > -->" +
      keepass(kp_entry(kp_string("Title", "T") + kp_string("Password", "&lol2;&xxe;")));
  // The declarations inside the DOCTYPE and the comment after it contain ">" of their own, so
  // neither may be taken to end at the first one. Both references must come through as literal
  // text, and an entry directly under Root gets the folder "imported".
  auto r = read_keepass_xml_text(doctype);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, std::vector{entry("T", "imported", {{"Password", "&lol2;&xxe;"}})});
}

}  // namespace
}  // namespace sorvel
