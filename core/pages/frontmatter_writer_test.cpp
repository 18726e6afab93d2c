/*
 * Checks the front-matter writer from two sides: exact expected text for key order, omission and
 * quoting, and round trips that feed the written page back through split_frontmatter. The round
 * trips compare whole PageMeta records through their defaulted equality, so a field lost or
 * altered in writing or reading fails the test. Texts that are not UTF-8 take a third path, where
 * the writer must return an error naming the field rather than a page.
 */
#include "core/pages/frontmatter_writer.h"

#include <gtest/gtest.h>

#include "core/pages/frontmatter.h"
#include "core/util/utf8.h"

namespace sorvel::core {
namespace {

// 1714557600 is 2024-05-01T10:00:00Z. The second member of a time is nanoseconds, so updated_at
// lies half a second after created_at and shows whether fractions are written.
PageMeta base_meta() {
  PageMeta m;
  m.id = "0b8d8e3e-4f43-4f6a-9a55-0a4c3c2f9a10";
  m.title = "Hello";
  m.created_at = {1714557600, 0};
  m.updated_at = {1714557600, 500000000};
  m.folder = "notes";
  return m;
}

TEST(SerializeFrontmatter, KeyOrderAndOmission) {
  PageMeta m = base_meta();
  auto text = serialize_frontmatter(m, "Body\n");
  ASSERT_TRUE(text);
  // Unset optionals, the empty tag list and a false auto_encrypted leave no line, while pinned,
  // archived and encrypted are written even when false. Zero nanoseconds give no fraction;
  // 500000000 gives .500.
  EXPECT_EQ(*text,
            "---\nid: 0b8d8e3e-4f43-4f6a-9a55-0a4c3c2f9a10\ntitle: Hello\n"
            "created_at: 2024-05-01T10:00:00Z\nupdated_at: 2024-05-01T10:00:00.500Z\n"
            "pinned: false\narchived: false\nfolder: notes\nencrypted: false\n---\nBody\n");

  m.tags = {"a", "b c"};
  // An empty folder keeps its line as '', unlike empty tags, which drop theirs.
  m.folder = "";
  m.auto_encrypted = true;
  m.ttl_hours = 16;
  // An engaged but empty map is written as {}, so it stays distinct from an unset one. In the same
  // way an engaged reviewed of false gets a line.
  m.custom_meta = CustomMeta{};
  m.reviewed = false;
  // 1000 nanoseconds are one microsecond, which takes six fraction digits: .000001.
  m.verified_on = core::UtcTime{1714557600, 1000};
  text = serialize_frontmatter(m, "");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "---\nid: 0b8d8e3e-4f43-4f6a-9a55-0a4c3c2f9a10\ntitle: Hello\n"
            "created_at: 2024-05-01T10:00:00Z\nupdated_at: 2024-05-01T10:00:00.500Z\n"
            "pinned: false\narchived: false\ntags:\n- a\n- b c\nfolder: ''\nencrypted: false\n"
            "auto_encrypted: true\nttl_hours: 16\ncustom_meta: {}\n"
            "verified_on: 2024-05-01T10:00:00.000001Z\nreviewed: false\n---\n");
}

// Text that would read as a number, null or boolean is quoted, so 2024 becomes '2024', while yes
// stays plain. Single quotes double an inner quote, turning 'q' into '''q'''; a tab or U+0085
// needs the escapes of double quotes.
TEST(SerializeFrontmatter, ScalarStyles) {
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"plain words", "plain words"},
      {"yes", "yes"},
      {"", "''"},
      {"2024", "'2024'"},
      {"-12", "'-12'"},
      {"0x1F", "'0x1F'"},
      {"007", "'007'"},
      {"1.5e3", "'1.5e3'"},
      {".inf", "'.inf'"},
      {"~", "'~'"},
      {"Null", "'Null'"},
      {"TRUE", "'TRUE'"},
      {"- item", "'- item'"},
      {"#tag", "'#tag'"},
      {"a: b", "'a: b'"},
      {"a #b", "'a #b'"},
      {"ends:", "'ends:'"},
      {" lead", "' lead'"},
      {"it's", "it's"},
      {"'q'", "'''q'''"},
      {"tab\there", "\"tab\\there\""},
      {"nel\xC2\x85", "\"nel\\x85\""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\nb", "|-\n  a\n  b"},
      {"a\nb\n", "|\n  a\n  b"},
      {" a\nb", "|2-\n   a\n  b"},
      {"a \nb", "\"a \\nb\""},
      {"\n", "\"\\n\""},
  };
  // Each text is written as a value, not a key, with blocks allowed at indent 2. The header |-
  // marks a text without a final line feed and | one that has it. A text starting with a space
  // needs the explicit |2-, since a reader would otherwise count that space as indentation. A
  // space before a line feed, or a line feed alone, falls back to double quotes.
  for (const auto& c : cases)
    EXPECT_EQ(yaml_scalar(c.text, false, true, 2), c.written) << c.text;
}

// Every text the writer can be given must read back as the same text.
TEST(SerializeFrontmatter, RoundTripsThroughTheReader) {
  // The list mixes YAML indicators, words that resolve to other types, the markers --- and ...,
  // several kinds of line break and a byte-order mark. The 1500 letters exceed the 1024 characters
  // YAML allows for a key on one line, which matters where the text serves as a map key.
  const std::string texts[] = {
      "", "yes", "no", "on", "2024", "0o17", "1e5", "null", "~", "true", "- x", "? x", ": x",
      "[a]", "{a}", "a, b", "*star", "&amp", "!tag", "|pipe", ">gt", "%pc", "@at", "`tick",
      "\"dq\"", "a: b", "a #b", "ends:", " lead", "trail ", "tab\tin", "\x1b", "\xC2\x85",
      "\xE2\x80\xA8", "\xEF\xBB\xBF" "bom", "line\nfeed", "line\nfeed\n", "a\n\n", "\nlead",
      " a\nb", "a \nb", "x\n---\ny", "---", "...", "\\back", "caf\xC3\xA9 \xE2\x9C\x93",
      std::string(1500, 'k'),
  };
  for (const auto& t : texts) {
    PageMeta m;
    m.id = t;
    m.title = t;
    m.folder = t;
    // The second tag shows that the text ends where it should and does not swallow the next item.
    m.tags = {t, "x"};
    m.agent_ns = t;
    // The text is tried as a key as well as a value; for the empty text, k stands in as the key.
    m.custom_meta = CustomMeta{{t.empty() ? "k" : t, t}, {"z", t}};
    m.superseded_by = t;  // the last text value of the record
    auto text = serialize_frontmatter(m, "body");
    ASSERT_TRUE(text);
    auto back = split_frontmatter(*text);
    ASSERT_TRUE(back) << back.error().message() << "\n" << *text;
    EXPECT_EQ(back->meta, m) << *text;
    EXPECT_EQ(back->body, "body");
    // Without the nested map, most of these are the form read without the YAML reader.
    m.custom_meta.reset();
    text = serialize_frontmatter(m, "body");
    // The same page is read with simple_form on and off, so both ways of reading must agree on the
    // record.
    for (bool simple_form : {true, false}) {
      back = split_frontmatter_with(*text, MetaRecord::App, simple_form);
      ASSERT_TRUE(back) << back.error().message() << "\n" << *text;
      EXPECT_EQ(back->meta, m) << *text;
    }
  }
}

TEST(SerializeFrontmatter, YearsOutsideFourDigitsReadBack) {
  PageMeta m = base_meta();
  // Days since the epoch times 86400 give seconds. A year above 9999 is written with a plus sign,
  // and a negative one with a minus sign and four digits, as in -0001.
  m.created_at = {days_from_civil(10000, 1, 1) * 86400, 0};
  m.valid_from = UtcTime{days_from_civil(-1, 12, 31) * 86400, 0};
  auto text = serialize_frontmatter(m, "");
  ASSERT_TRUE(text);
  // The leading line feed in the searched text ties the match to the start of a line.
  EXPECT_NE(text->find("\ncreated_at: +10000-01-01T00:00:00Z\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\nvalid_from: -0001-12-31T00:00:00Z\n"), std::string::npos) << *text;
  auto back = split_frontmatter(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->meta, m);
}

TEST(SerializeFrontmatter, TrailingLineFeedOfTheLastValueSurvives) {
  PageMeta m = base_meta();
  // verified_on and reviewed are unset, so this is the last value before the closing marker. There
  // a text ending in a line feed is expected in double quotes, with the line feed escaped, instead
  // of as a literal block.
  m.superseded_by = "first\nsecond\n";
  auto text = serialize_frontmatter(m, "");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("superseded_by: \"first\\nsecond\\n\"\n---\n"), std::string::npos) << *text;
  auto back = split_frontmatter(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->meta.superseded_by, "first\nsecond\n");
  // Not last: the literal block keeps it.
  m.superseded_by.reset();
  m.agent_ns = "first\nsecond\n";
  // This gives agent_ns a key after it, which is what allows the literal block.
  m.memory_kind = "semantic";
  text = serialize_frontmatter(m, "");
  EXPECT_NE(text->find("agent_ns: |\n  first\n  second\n"), std::string::npos) << *text;
  EXPECT_EQ(split_frontmatter(*text)->meta.agent_ns, "first\nsecond\n");
}

TEST(SerializeFrontmatter, ReadWriteOfTheDocumentedCases) {
  std::string text =
      "---\nid: a\ntitle: 2024\ncreated_at: 2024-05-01 10:00:00+02:00\n"
      "updated_at: 2024-05-01T08:00:00Z\ntags:\nfolder:\nauto_encrypted: false\n"
      "ttl_hours: 0x10\ncustom_meta: {}\nunknown: kept?\n---\n\n\nBody";
  auto r = split_frontmatter(text);
  ASSERT_TRUE(r) << r.error().message();
  auto out = serialize_frontmatter(r->meta, r->body);
  // The unquoted title 2024 was read as text and comes back quoted, 10:00 at +02:00 becomes
  // 08:00Z, and 0x10 becomes 16. The empty tags, the false auto_encrypted and the unknown key
  // vanish, the empty folder turns into '', and the blank lines before the body are gone.
  EXPECT_EQ(*out,
            "---\nid: a\ntitle: '2024'\ncreated_at: 2024-05-01T08:00:00Z\n"
            "updated_at: 2024-05-01T08:00:00Z\npinned: false\narchived: false\nfolder: ''\n"
            "encrypted: false\nttl_hours: 16\ncustom_meta: {}\n---\nBody");
}

// Every double-quoted escape reads as UTF-8, and the page stays UTF-8 through a rewrite:
// \_ and \N used to come back as the lone bytes 0xA0 and 0x85.
TEST(SerializeFrontmatter, EscapesReadAsUtf8AndSurviveARewrite) {
  const struct {
    std::string_view escaped;
    // The expected bytes. \xe9 names the code point U+00E9, so it yields the two bytes C3 A9, not
    // one. The view carries its own length because the \0 case is a single zero byte that a C
    // string would end at.
    std::string_view text;
  } cases[] = {
      {"\\_", "\xC2\xA0"},
      {"no\\_break",
       "no\xC2\xA0"
       "break"},
      {"\\N", "\xC2\x85"},
      {"\\L", "\xE2\x80\xA8"},
      {"\\P", "\xE2\x80\xA9"},
      {"\\x41\\xe9", "A\xC3\xA9"},
      {"\\u2713", "\xE2\x9C\x93"},
      {"\\U0001F600", "\xF0\x9F\x98\x80"},
      {"\\0", std::string_view("\0", 1)},
      {"\\a\\b\\t\\v\\f\\r\\e", "\a\b\t\v\f\r\x1B"},
      {"\\ \\/\\\"\\\\", " /\"\\"},
      {"a\\\n  b", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    // The escape is placed in two block values and in a flow list, so both contexts must decode it
    // alike.
    std::string page = "---\nid: \"" + std::string(c.escaped) + "\"\ntitle: \"" +
                       std::string(c.escaped) +
                       "\"\ncreated_at: 2024-01-01T00:00:00Z\nupdated_at: 2024-01-01T00:00:00Z\n"
                       "tags: [\"" +
                       std::string(c.escaped) + "\"]\n---\n";
    auto read = split_frontmatter(page);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->meta.title, c.text);
    EXPECT_EQ(read->meta.tags, std::vector<std::string>{std::string(c.text)});
    auto written = serialize_frontmatter(read->meta, "body");
    ASSERT_TRUE(written);
    EXPECT_TRUE(is_valid_utf8(*written)) << *written;
    auto again = split_frontmatter(*written);
    ASSERT_TRUE(again) << again.error().message() << "\n" << *written;
    EXPECT_EQ(again->meta, read->meta) << *written;
  }
}

// Invalid UTF-8 anywhere is refused instead of written: the page would drop out of every
// listing, and a broken lead byte could swallow the quote or line feed after it.
TEST(SerializeFrontmatter, RefusesTextsThatAreNotUtf8) {
  // 0xC3 opens a two-byte sequence, but the quote after it is no continuation byte, so the text is
  // malformed from index 1.
  const std::string bad = "a\xC3\"\nb";
  const struct {
    std::string_view field;
    // Lambdas without captures convert to this plain function pointer, so each row brings its own
    // setter.
    void (*set)(PageMeta&, const std::string&);
  } cases[] = {
      {"id", [](PageMeta& m, const std::string& t) { m.id = t; }},
      {"title", [](PageMeta& m, const std::string& t) { m.title = t; }},
      {"tags",
       [](PageMeta& m, const std::string& t) {
         // The valid first tag makes sure the check goes beyond the first item.
         m.tags = {"ok", t};
       }},
      {"folder", [](PageMeta& m, const std::string& t) { m.folder = t; }},
      {"custom_meta",
       [](PageMeta& m, const std::string& t) {
         // A bad key and, in the next row, a bad value are both reported under custom_meta.
         m.custom_meta = CustomMeta{{t, "v"}};
       }},
      {"custom_meta",
       [](PageMeta& m, const std::string& t) {
         m.custom_meta = CustomMeta{{"k", t}};
       }},
      {"agent_ns", [](PageMeta& m, const std::string& t) { m.agent_ns = t; }},
      {"superseded_by", [](PageMeta& m, const std::string& t) { m.superseded_by = t; }},
  };
  for (const auto& c : cases) {
    PageMeta m = base_meta();
    c.set(m, bad);
    auto r = serialize_frontmatter(m, "body");
    ASSERT_FALSE(r) << c.field;
    EXPECT_EQ(r.error().message(), "invalid frontmatter: YAML serialization failed: " +
                                       std::string(c.field) + " is not valid UTF-8");
  }
  // 0xFF never occurs in UTF-8. The body is checked like the fields and named body in the message.
  EXPECT_EQ(serialize_frontmatter(base_meta(), "body \xFF").error().message(),
            "invalid frontmatter: YAML serialization failed: body is not valid UTF-8");
  // The scalar writer on its own never emits invalid UTF-8 either.
  EXPECT_EQ(yaml_scalar("a\xC3\"", false, true, 2), "a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace sorvel::core
