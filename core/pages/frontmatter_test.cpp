/*
 * Checks how a page text is split into a metadata record and a body, comparing either the record
 * and body or the error with what is expected. Pages are put together from a shared base record,
 * so a row need only spell out what deviates from it. Table-driven tests cover text checks,
 * reading rules, time stamps and line ends; the line-end test also compares pages from the
 * program's own writer with pages from PyYAML. The last part feeds seeded random edits to the
 * reader and holds the quick reading path to the results of the full YAML path, error texts
 * included.
 */
#include "core/pages/frontmatter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "core/pages/frontmatter_writer.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel::core {
namespace {

const std::string kBase =
    "id: a\ntitle: t\ncreated_at: 2024-01-01T00:00:00Z\nupdated_at: 2024-01-01T00:00:00Z\n";

// The YAML text must end in a line feed, or the closing mark would be glued to its last line and
// not be found at the start of a line.
std::string page(const std::string& yaml, const std::string& body = "body\n") {
  return "---\n" + yaml + "---\n" + body;
}

TEST(SplitFrontmatter, TextFormErrors) {
  // The row with a NUL byte gives its length of 5 explicitly, because a std::string built from a
  // plain literal would stop at the NUL and lose the character under test. The row with the bytes
  // C2 85 is U+0085, a control character that takes two bytes in UTF-8, so a check of single bytes
  // below 0x20 would miss it.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "invalid frontmatter: missing opening ---"},
      // Only one mark, and only at the very start, reads as absent.
      {"\xEF\xBB\xBF\xEF\xBB\xBF---\n" + kBase + "---\n", "invalid frontmatter: missing opening ---"},
      {" \xEF\xBB\xBF---\n" + kBase + "---\n", "invalid frontmatter: missing opening ---"},
      {"# title\n", "invalid frontmatter: missing opening ---"},
      {"---", "invalid frontmatter: missing closing ---"},
      {"---\nid: a\n", "invalid frontmatter: missing closing ---"},
      {page(kBase + "x: \x01\n"), "invalid frontmatter: frontmatter contains invalid control characters"},
      {page(kBase + "x: \x1b\n"), "invalid frontmatter: frontmatter contains invalid control characters"},
      {page(kBase + "x: \f\n"), "invalid frontmatter: frontmatter contains invalid control characters"},
      {page(kBase + "x: \xC2\x85\n"), "invalid frontmatter: frontmatter contains invalid control characters"},
      {page(kBase + std::string("x: \0\n", 5)), "invalid frontmatter: frontmatter contains invalid control characters"},
  };
  for (const auto& c : cases) {
    auto r = split_frontmatter(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(SplitFrontmatter, SizeLimitIsCheckedBeforeYaml) {
  // The front-matter text runs from after the opening "---" up to the closing line feed.
  auto sized = [](std::size_t n) {
    // The leading line feed stands for the end of the opening line, since the measured text starts
    // right after the three dashes.
    std::string yaml = "\n" + kBase + "x: ";
    // Pads to exactly n bytes. The prefix is 85 bytes (1 for the line feed, 81 for the base
    // record, 3 for the key), so n = 65536 adds 65451 fill characters. An n below 85 would wrap
    // around in the unsigned subtraction.
    yaml += std::string(n - yaml.size(), 'y');
    return "---" + yaml + "\n---\n";
  };
  // The limit is inclusive: 65536 bytes pass, and one byte more is refused.
  EXPECT_TRUE(split_frontmatter(sized(65536)));
  auto r = split_frontmatter(sized(65537));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid frontmatter: frontmatter too large (65537 bytes, max 65536)");
  // Over the limit and full of control characters still reports the size.
  std::string bad = "---\n" + std::string(70000, '\x01') + "\n---\n";
  EXPECT_NE(split_frontmatter(bad).error().message().find("too large"), std::string::npos);
}

TEST(SplitFrontmatter, DelimitersAndBody) {
  // Blank space before the opening mark is skipped. The body here starts with four line feeds, one
  // from page() and three from the argument, and they are dropped together.
  auto r = split_frontmatter(" \t\n\n" + page(kBase, "\n\n\nHello\n"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "Hello\n");
  // A byte-order mark before the text, as some editors save it, reads as absent.
  for (std::string lead : {"\xEF\xBB\xBF", "\xEF\xBB\xBF\n \t"}) {
    r = split_frontmatter(lead + page(kBase, "Hello\n"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->meta.id, "a");
    EXPECT_EQ(r->body, "Hello\n");
    // The byte-order mark is also accepted when the smaller Core record is read.
    EXPECT_TRUE(split_frontmatter(lead + page(kBase), MetaRecord::Core));
  }
  // Text on the opening line belongs to the front matter; after the closing one, to the body.
  r = split_frontmatter("--- {id: a, title: t, created_at: 2024-01-01T00:00:00Z,\n"
                        "  updated_at: 2024-01-01T00:00:00Z}\n---- rest\nmore");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->meta.id, "a");
  // Three dashes after a line feed already close the front matter, whatever follows on that line.
  // Of the four dashes in the text, the fourth is therefore the first character of the body.
  EXPECT_EQ(r->body, "- rest\nmore");
  // Carriage returns are allowed in the front matter and kept at the start of the body.
  std::string crlf = "---\r\nid: a\r\ntitle: t\r\ncreated_at: 2024-01-01T00:00:00Z\r\n"
                     "updated_at: 2024-01-01T00:00:00Z\r\n---\r\nbody\r\n";
  r = split_frontmatter(crlf);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->meta.title, "t");
  // Only line feeds are stripped from the start of the body, so the carriage return of the closing
  // line stops the stripping and stays, together with its line feed.
  EXPECT_EQ(r->body, "\r\nbody\r\n");
  // A page without body.
  r = split_frontmatter(page(kBase, ""));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "");
}

// Expects text with bare LF line ends: an existing CR LF would come out as CR CR LF.
std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Pages that another editor saved with CR LF line ends read as the same page with LF ends,
// whatever kind of value ends the front matter, whether the program's own writer or PyYAML
// wrote them; the body keeps the CR LF that ends the closing line.
TEST(SplitFrontmatter, CrLfPagesReadWhateverKindOfValueComesLast) {
  SORVEL_REQUIRE_PEER(testing::python_has("yaml"), "python3-yaml");
  struct Case {
    const char* kind;
    const char* key;
    const char* python;  // the value as PyYAML is handed it
    // Must put the same value into the record as the `python` expression denotes, because one
    // expected record is compared with the pages of both writers. For example, 1714979289 is
    // 2024-05-06 07:08:09 UTC, the date in the Python column.
    std::function<void(PageMeta&)> set;
  };
  const Case cases[] = {
      {"boolean", "reviewed", "False", [](PageMeta& m) { m.reviewed = false; }},
      {"quoted", "superseded_by", "'2024'", [](PageMeta& m) { m.superseded_by = "2024"; }},
      {"empty quoted", "superseded_by", "''", [](PageMeta& m) { m.superseded_by = ""; }},
      {"number", "ttl_hours", "12", [](PageMeta& m) { m.ttl_hours = 12; }},
      {"timestamp", "verified_on", "datetime.datetime(2024, 5, 6, 7, 8, 9, tzinfo=utc)",
       [](PageMeta& m) { m.verified_on = UtcTime{1714979289, 0}; }},
      {"list", "tags", "['a', 'b c']", [](PageMeta& m) { m.tags = {"a", "b c"}; }},
      {"block scalar", "superseded_by", "Literal('line one\\nline two')",
       [](PageMeta& m) { m.superseded_by = "line one\nline two"; }},
      {"map", "custom_meta", "{'k': 'v', 'n': '12'}",
       [](PageMeta& m) { m.custom_meta = CustomMeta{{"k", "v"}, {"n", "12"}}; }},
  };
  // One run of PyYAML writes every row's front matter, the row's key last.
  std::string script =
      "import datetime, sys, yaml\n"
      "class Literal(str): pass\n"
      "yaml.add_representer(Literal,\n"
      "    lambda d, v: d.represent_scalar('tag:yaml.org,2002:str', v, style='|'))\n"
      "utc = datetime.timezone.utc\n"
      "t = datetime.datetime(2024, 1, 1, tzinfo=utc)\n"
      "for key, value in [\n";
  // The value is pasted in as Python source, so it can use names that the script defines before
  // the list, such as utc and Literal. Keys are dumped in insertion order (sort_keys=False), which
  // leaves the row's own key at the end of the front matter.
  for (const auto& c : cases) script += std::string("    ('") + c.key + "', " + c.python + "),\n";
  script +=
      "]:\n"
      "    doc = {'id': 'a', 'title': 't', 'created_at': t, 'updated_at': t, key: value}\n"
      "    sys.stdout.write(yaml.dump(doc, sort_keys=False, allow_unicode=True) + '\\x1e')\n";
  const std::string path = ::testing::TempDir() + "/crlf_pages.py";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Python opens it.
  std::ofstream(path) << script;
  const std::string dumped = testing::stdout_of(std::string(testing::kPython) + " " + path);
  std::remove(path.c_str());
  std::vector<std::string> pyyaml;
  // The script ends each document with the byte 0x1E, which occurs in none of the values. A piece
  // is kept only once its end byte is found, so a cut-off last document is left out and shows up
  // in the count below.
  for (std::size_t at = 0, end; (end = dumped.find('\x1e', at)) != std::string::npos; at = end + 1)
    pyyaml.push_back(dumped.substr(at, end - at));
  // Guards the indexing by row further down, and prints the raw output if Python failed or wrote
  // too little.
  ASSERT_EQ(pyyaml.size(), std::size(cases)) << dumped;

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    PageMeta expected;
    expected.id = "a";
    expected.title = "t";
    // 1704067200 is 2024-01-01T00:00:00Z, the same moment that the script gives as t.
    expected.created_at = expected.updated_at = UtcTime{1704067200, 0};
    c.set(expected);
    auto ours = serialize_frontmatter(expected, "body\n");
    ASSERT_TRUE(ours) << c.kind;
    const std::pair<const char*, std::string> writers[] = {{"ours", *ours},
                                                           {"PyYAML", page(pyyaml[i])}};
    for (const auto& [writer, lf] : writers) {
      SCOPED_TRACE(std::string(c.kind) + ", written by " + writer + ":\n" + lf);
      // The LF form must be readable first; otherwise a failure below could come from the page
      // itself and not from its line ends.
      ASSERT_TRUE(split_frontmatter(lf));
      auto r = split_frontmatter(with_crlf(lf));
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->meta, expected);
      EXPECT_EQ(r->body, "\r\nbody\r\n");
    }
  }
  // The import of outside Markdown files reads its hints the same way.
  auto hints = read_import_hints("title: Notes\r\nfolder: ''\r\ntags: [a]\r");
  // The hint text ends in a lone carriage return, which is what remains of a CR LF line end once
  // the text is cut before the closing line feed. The list in front of it must still read as one
  // clean tag.
  ASSERT_TRUE(hints);
  EXPECT_EQ(hints->title, "Notes");
  EXPECT_EQ(hints->tags, std::vector<std::string>{"a"});
}

// One row per reading rule: the YAML added to (or replacing) the base record and what it must
// read as, or the error text it must give.
struct ReadCase {
  const char* name;
  // The complete front matter of the row, so a row that needs the base record has to include it
  // itself.
  std::string yaml;
  std::function<void(const PageMeta&)> check;  // null when an error is expected
  // Compared with the whole message, position included. Rows with a check leave it empty, and it
  // is then not looked at.
  std::string error = {};
};

// A failed ASSERT here returns from this function and skips the remaining rows, while one inside a
// row's check only leaves that check and the next row still runs.
void run(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = split_frontmatter(page(c.yaml));
    if (c.check) {
      ASSERT_TRUE(r) << r.error().message();
      c.check(r->meta);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(SplitFrontmatter, ReadingRules) {
  run({
      {"defaults", kBase,
       [](const PageMeta& m) {
         EXPECT_FALSE(m.pinned);
         EXPECT_TRUE(m.tags.empty());
         EXPECT_EQ(m.folder, "");
         EXPECT_FALSE(m.agent_ns);
         EXPECT_FALSE(m.custom_meta);
         EXPECT_FALSE(m.reviewed);
       }},
      {"plain scalars are text", "id: 12\ntitle: 2024\ncreated_at: 2024-01-01T00:00:00Z\n"
                                 "updated_at: 2024-01-01T00:00:00Z\nfolder: ~\n",
       [](const PageMeta& m) {
         EXPECT_EQ(m.id, "12");
         EXPECT_EQ(m.title, "2024");
         // The folder is a plain text field, so a tilde is kept as text. For optional keys such as
         // memory_type, an unquoted tilde means absent.
         EXPECT_EQ(m.folder, "~");
       }},
      {"boolean spellings", kBase + "pinned: TRUE\narchived: True\nencrypted: FALSE\n",
       [](const PageMeta& m) {
         EXPECT_TRUE(m.pinned);
         EXPECT_TRUE(m.archived);
         EXPECT_FALSE(m.encrypted);
       }},
      {"yes is no boolean", kBase + "pinned: yes\n", nullptr,
       "YAML error: pinned: invalid type: string \"yes\", expected a boolean at line 6 column 9"},
      {"quoted true is no boolean", kBase + "pinned: 'true'\n", nullptr,
       "YAML error: pinned: invalid type: string \"true\", expected a boolean at line 6 column 9"},
      {"empty boolean", kBase + "pinned:\n", nullptr,
       "YAML error: pinned: invalid type: unit value, expected a boolean at line 6 column 1"},
      {"null forms of optional keys",
       kBase + "agent_ns:\nmemory_type: ~\nttl_hours: null\ncustom_meta: Null\nreviewed: NULL\n",
       [](const PageMeta& m) {
         EXPECT_FALSE(m.agent_ns);
         EXPECT_FALSE(m.memory_type);
         EXPECT_FALSE(m.ttl_hours);
         EXPECT_FALSE(m.custom_meta);
         EXPECT_FALSE(m.reviewed);
       }},
      {"quoted null is text", kBase + "agent_ns: 'null'\nmemory_kind: \"~\"\n",
       [](const PageMeta& m) {
         EXPECT_EQ(m.agent_ns, "null");
         EXPECT_EQ(m.memory_kind, "~");
       }},
      {"ttl radix forms", kBase + "ttl_hours: 0x10\n",
       [](const PageMeta& m) { EXPECT_EQ(m.ttl_hours, 16u); }},
      {"ttl octal", kBase + "ttl_hours: 0o17\n",
       [](const PageMeta& m) { EXPECT_EQ(m.ttl_hours, 15u); }},
      {"ttl binary with plus", kBase + "ttl_hours: +0b101\n",
       [](const PageMeta& m) { EXPECT_EQ(m.ttl_hours, 5u); }},
      {"ttl zero and max", kBase + "ttl_hours: 18446744073709551615\n",
       [](const PageMeta& m) { EXPECT_EQ(m.ttl_hours, 18446744073709551615ull); }},
      {"ttl leading zero", kBase + "ttl_hours: 010\n", nullptr,
       "YAML error: ttl_hours: invalid type: string \"010\", expected u64 at line 6 column 12"},
      {"ttl negative", kBase + "ttl_hours: -1\n", nullptr,
       "YAML error: ttl_hours: invalid type: string \"-1\", expected u64 at line 6 column 12"},
      {"ttl quoted", kBase + "ttl_hours: '5'\n", nullptr,
       "YAML error: ttl_hours: invalid type: string \"5\", expected u64 at line 6 column 12"},
      {"ttl fraction", kBase + "ttl_hours: 1.5\n", nullptr,
       "YAML error: ttl_hours: invalid type: string \"1.5\", expected u64 at line 6 column 12"},
      {"ttl overflow", kBase + "ttl_hours: 18446744073709551616\n", nullptr,
       "YAML error: ttl_hours: invalid value: integer `18446744073709551616`, expected u64 at "
       "line 6 column 12"},
      {"tags block and flow", kBase + "tags:\n- a\n- 'b c'\n",
       [](const PageMeta& m) { EXPECT_EQ(m.tags, (std::vector<std::string>{"a", "b c"})); }},
      {"tags flow", kBase + "tags: [x, 'y']\n",
       [](const PageMeta& m) { EXPECT_EQ(m.tags, (std::vector<std::string>{"x", "y"})); }},
      {"tags empty value", kBase + "tags:\n",
       [](const PageMeta& m) { EXPECT_TRUE(m.tags.empty()); }},
      {"tags single word", kBase + "tags: work\n", nullptr,
       "YAML error: tags: invalid type: string \"work\", expected a sequence at line 6 column 7"},
      {"tags tilde", kBase + "tags: ~\n", nullptr,
       "YAML error: tags: invalid type: string \"~\", expected a sequence at line 6 column 7"},
      {"custom_meta map, last repeat wins", kBase + "custom_meta:\n  a: 1\n  b: x\n  a: 2\n",
       [](const PageMeta& m) {
         ASSERT_TRUE(m.custom_meta);
         // Within custom_meta a repeated key overwrites the earlier one, whereas repeating a field
         // of the record itself, such as title, is an error. Numbers are kept as text here.
         EXPECT_EQ(m.custom_meta->at("a"), "2");
         EXPECT_EQ(m.custom_meta->at("b"), "x");
       }},
      {"custom_meta empty map is present", kBase + "custom_meta: {}\n",
       [](const PageMeta& m) {
         // An empty map differs from an absent one, and the writer keeps that difference by
         // writing `{}` for it.
         ASSERT_TRUE(m.custom_meta);
         EXPECT_TRUE(m.custom_meta->empty());
       }},
      {"auto_encrypted", kBase + "auto_encrypted: true\n",
       [](const PageMeta& m) { EXPECT_TRUE(m.auto_encrypted); }},
      {"unknown keys of any shape are skipped",
       kBase + "extra:\n  deep: [1, {a: b}]\nExtra: x\nextra: again\n", [](const PageMeta&) {}},
      {"keys are case-sensitive", kBase + "Pinned: yes\n",
       [](const PageMeta& m) { EXPECT_FALSE(m.pinned); }},
      {"quoted keys match", kBase + "'pinned': true\n",
       [](const PageMeta& m) { EXPECT_TRUE(m.pinned); }},
      {"duplicate field", kBase + "title: again\n", nullptr,
       "YAML error: duplicate field `title` at line 6 column 1"},
      {"missing id first", "title: t\n", nullptr,
       "YAML error: missing field `id` at line 2 column 1"},
      {"missing updated_at", "id: a\ntitle: t\ncreated_at: 2024-01-01T00:00:00Z\n", nullptr,
       "YAML error: missing field `updated_at` at line 2 column 1"},
      {"comments only", "# nothing\n\n", nullptr, "YAML error: missing field `id`"},
      {"list at top", "- a\n", nullptr,
       "YAML error: invalid type: sequence, expected struct PageMeta at line 2 column 1"},
      {"scalar at top", "hello\n", nullptr,
       "YAML error: invalid type: string \"hello\", expected struct PageMeta at line 2 column 1"},
      {"title as list", "id: a\ntitle: [x]\n", nullptr,
       "YAML error: title: invalid type: sequence, expected a string at line 3 column 8"},
      {"second document", kBase + "...\nid: b\n", nullptr,
       "YAML error: deserializing from YAML containing more than one document is not supported"},
  });
}

TEST(SplitFrontmatter, TimeStampsAreReadLenientlyAndConvertedToUtc) {
  struct Case {
    std::string text;
    // Expected seconds are in UTC, so the offset is taken off the local time: 10:00 at +02:00 is
    // 08:00 UTC, 7200 seconds less, and 10:00 at -0130 is 11:30 UTC, 5400 seconds more.
    std::int64_t secs;
    std::uint32_t nanos;
  } ok[] = {
      {"2024-05-01T10:00:00Z", 1714557600, 0},
      {"2024-05-01 10:00:00+02:00", 1714557600 - 7200, 0},
      {"2024-05-01t10:00:00z", 1714557600, 0},
      {"2024-05-01T10:00:00 UTC", 1714557600, 0},
      {"2024-05-01T10:00:00utc  ", 1714557600, 0},
      {"2024-05-01T10:00:00-0130", 1714557600 + 5400, 0},
      {"2024-05-01T10:00:00.5Z", 1714557600, 500000000},
      {"2024-05-01T10:00:00.1234567891234Z", 1714557600, 123456789},
      {"2024-02-29T00:00:00Z", 1709164800, 0},
  };
  for (const auto& c : ok) {
    auto t = parse_page_time(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error();
    EXPECT_EQ(t->secs, c.secs) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
  }
  // A time without a zone counts as incomplete and is not taken as UTC. Month 13 or hour 24 is out
  // of range by itself, while 29 February 2023 has valid parts but names no existing day, hence
  // the different message.
  std::pair<std::string, std::string> bad[] = {
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T10:00:00", "premature end of input"},
      {"2024-05-01T10:00", "premature end of input"},
      {"2024-05-01X10:00:00Z", "input contains invalid characters"},
      {"2024/05/01T10:00:00Z", "input contains invalid characters"},
      {"2024-13-01T10:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2023-02-29T00:00:00Z", "no possible date and time matching input"},
      {"2024-05-01T10:00:00Z x", "trailing input"},
  };
  for (const auto& [text, msg] : bad) {
    auto t = parse_page_time(text);
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error(), msg) << text;
  }
  // In a page the reader's message carries the key and its position.
  auto r = split_frontmatter(page("id: a\ntitle: t\ncreated_at: 2024-05-01\n"));
  // The page also lacks updated_at, but the bad value is met first and is the error that gets
  // reported.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "YAML error: created_at: premature end of input at line 4 column 13");
}

TEST(SplitFrontmatter, AliasExpansionIsBounded) {
  // Nine levels of ten aliases each would stand for 10^9 items.
  std::string yaml = kBase + "extra0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level lists the one before it ten times, so level 1 reads `[*a0, *a0, ...]`. The source
  // stays under one kilobyte, far below the size limit on the front matter, which is why expansion
  // needs a bound of its own. The keys are unknown to the record, yet their aliases still count.
  for (int i = 1; i < 9; ++i) {
    yaml += "extra" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) yaml += (k ? ", *a" : "*a") + std::to_string(i - 1);
    yaml += "]\n";
  }
  auto r = split_frontmatter(page(yaml));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("alias expansion exceeds 65536 bytes"), std::string::npos)
      << r.error().message();
  // A modest alias is fine.
  r = split_frontmatter(page(kBase + "folder: &f work\nagent_ns: *f\n"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->meta.agent_ns, "work");
}

TEST(SplitFrontmatter, HostileYamlGivesErrorsNotCrashes) {
  const std::string cases[] = {
      std::string(60000, '[') + "\n",
      std::string(30000, '{') + std::string(30000, '}') + "\n",
      kBase + "x: *nope\n",
      kBase + "x: &a [*a]\n",
      kBase + "x: 'unterminated\n",
      kBase + "  bad indent: [\n",
      "id: a\ntitle: \"\\xZZ\"\n",
  };
  // The longest inputs hold about 60000 brackets, which stays below the 65536-byte limit, so they
  // reach the YAML reader and test deep nesting there.
  for (const auto& y : cases) {
    auto r = split_frontmatter(page(y));
    // Only the first 40 characters are printed, to keep a failure message readable.
    ASSERT_FALSE(r) << y.substr(0, 40);
    EXPECT_EQ(r.error().kind, PageError::Kind::Yaml) << y.substr(0, 40);
  }
}

TEST(SplitFrontmatter, CoreRecordTreatsAutoEncryptedAsUnknown) {
  std::string text = page(kBase + "auto_encrypted: maybe\nauto_encrypted: again\n");
  // In the App record the key is a boolean field, so `maybe` is refused. The Core record skips the
  // key like an unknown one: neither the bad value nor the repetition matters, and the flag stays
  // false.
  EXPECT_FALSE(split_frontmatter(text, MetaRecord::App));
  auto r = split_frontmatter(text, MetaRecord::Core);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->meta.auto_encrypted);
}

}  // namespace
}  // namespace sorvel::core

namespace sorvel::core {
namespace {

// Small random edits of a seed text, from a fixed stream (xorshift): each replaces, inserts (a
// character of `alphabet`) or erases (up to `max_erase` characters), `keep` characters from
// either end of the text.
struct Mutator {
  // Must not start at zero, because shifts and exclusive-ors of zero give zero forever. It carries
  // over between calls, so successive calls draw different edits while a fresh run repeats the
  // same sequence.
  std::uint64_t state;
  std::string_view alphabet;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::string operator()(std::string text, int max_edits, std::uint64_t max_erase,
                         std::size_t keep = 0) {
    // Draws from 1 to max_edits, which must be positive for the remainder to be defined.
    int edits = 1 + static_cast<int>(next() % static_cast<std::uint64_t>(max_edits));
    // The size is tested again before each edit because erasing may have shortened the text;
    // without this the remainder below could be taken by zero or the subtraction could wrap.
    for (int e = 0; e < edits && text.size() > 2 * keep; ++e) {
      // With 10 characters and keep = 4, the position is 4 or 5.
      std::size_t at = keep + next() % (text.size() - 2 * keep);
      switch (next() % 3) {
        case 0: text[at] = alphabet[next() % alphabet.size()]; break;
        case 1: text.insert(at, 1, alphabet[next() % alphabet.size()]); break;
        // The count may run past the end of the text; std::string::erase then stops at the end.
        default: text.erase(at, 1 + next() % max_erase); break;
      }
    }
    return text;
  }
};

// Mutated pages must give a record or an error, never a crash or an out-of-bounds read.
TEST(SplitFrontmatter, MutatedPagesNeverCrash) {
  const std::string seed = page(kBase + "tags: [a, 'b']\ncustom_meta:\n  k: &x v\n  j: *x\n"
                                        "ttl_hours: 0x10\nreviewed: true\n");
  Mutator mutate{0x9E3779B97F4A7C15ull, "-:[]{}&*!|>'\"#%@`?,\n\r\t ~0xZ\\."};
  for (int round = 0; round < 3000; ++round) {
    // No characters are kept at either end, so the opening and closing marks get damaged too.
    std::string text = mutate(seed, 6, 4);
    auto r = split_frontmatter(text);
    // Both outcomes are fine, but a refusal has to come with a message.
    if (!r) {
      EXPECT_FALSE(r.error().message().empty());
    }
  }
}

// The writer's own form is read without the YAML reader; whatever it reads must be what the
// YAML reader makes of the same text, record and error alike.
void expect_same_reading(const std::string& text) {
  // The last argument decides whether the quick path for the writer's own form may be used; false
  // forces the YAML reader, whose result is the reference.
  auto quick = split_frontmatter_with(text, MetaRecord::App, true);
  auto full = split_frontmatter_with(text, MetaRecord::App, false);
  // Once both sides agree on success or failure, testing one of them is enough to pick the branch
  // below.
  ASSERT_EQ(quick.has_value(), full.has_value()) << text;
  if (full) {
    EXPECT_EQ(quick->meta, full->meta) << text;
    EXPECT_EQ(quick->body, full->body) << text;
  } else {
    EXPECT_EQ(quick.error().message(), full.error().message()) << text;
  }
}

TEST(SplitFrontmatter, TheWritersFormReadsAsTheYamlReaderReadsIt) {
  // Whether a value is accepted does not matter, only that both paths agree on it. One literal is
  // split in two before its final `a`, because a hex escape takes in every hex digit that follows
  // and would swallow that letter.
  const std::string values[] = {
      "plain", "a, b", "a[1]{2}", "it's", "say \"hi\"", "a#b", "a #b", "a: b", "a:b", "a:",
      "http://x/y?z=1&w", "'quoted'", "'it''s'", "''", "'a'b", "'a''", "'", "null", "Null", "~",
      "true", "False", "yes", "0x1F", "-5", "+5", "1e3", ".inf", "é ü", "a\xC2\xA0", "\xC2\xA0" "a",
      "a \xE2\x80\xA8 b", "a  b", "a ", " a", "@x", "%x", "`x", "&x", "*x", "!x", "|", ">", "[a]",
      "{a: b}", "-", "- a", "?", "? a", ": a", "a\\b", "2024-01-01T00:00:00Z", "<<"};
  for (const std::string& v : values) {
    // The same value is tried as a text, as the very first value, as a list item, as a boolean and
    // as a number, since its meaning depends on the kind of field.
    expect_same_reading(page(kBase + "folder: " + v + "\n"));
    expect_same_reading(page("id: " + v + "\ntitle: t\ncreated_at: 2024-01-01T00:00:00Z\n"
                             "updated_at: 2024-01-01T00:00:00Z\n"));
    expect_same_reading(page(kBase + "tags:\n- " + v + "\n- b\n"));
    expect_same_reading(page(kBase + "pinned: " + v + "\n"));
    expect_same_reading(page(kBase + "ttl_hours: " + v + "\n"));
  }
  // Mostly small departures from the layout the writer produces, such as indented list items, a
  // second space after the colon, notes, a tab or repeated keys. They show whether the quick path
  // wrongly accepts a form it should leave to the YAML reader.
  const std::string forms[] = {
      kBase + "tags:\n", kBase + "tags:\nfolder: f\n", kBase + "tags:\n- a\n-  b\n",
      kBase + "tags:\n  - a\n", kBase + "tags: []\n", kBase + "tags:\n-\n", kBase + "\n",
      kBase + "# note\n", kBase + "folder: f # note\n", kBase + "folder:  f\n", kBase + "folder:f\n",
      kBase + "folder: f\r\n", kBase + "folder:\tf\n", kBase + "Folder: f\n", kBase + "folder: f\n  g\n",
      kBase + "folder: a\nfolder: b\n", kBase + "other: x\n", kBase + "custom_meta: {}\n",
      kBase + "custom_meta:\n  k: v\n", kBase + "...\n", "id: a\ntitle: t\n", "\n" + kBase,
      kBase + "null: x\n", kBase + "title: again\n", kBase + "- a\n"};
  for (const std::string& f : forms) expect_same_reading(page(f));
  // Here the first key follows the opening dashes directly, and in the next case a space stands
  // between them and the line feed.
  expect_same_reading("---" + kBase + "---\n");
  expect_same_reading("--- \n" + kBase + "---\n");
}

TEST(SplitFrontmatter, MutatedWriterFormsReadAsTheYamlReaderReadsThem) {
  // The keys follow the order in which serialize_frontmatter writes them, so that lightly edited
  // texts remain close to the form the quick path handles.
  const std::string seed = page(kBase + "pinned: false\narchived: true\ntags:\n- a\n- 'it''s'\n"
                                        "folder: notes/x\nencrypted: false\nttl_hours: 12\n");
  Mutator mutate{0x2545F4914F6CDD1Dull, "-:[]{}&*!|>'\"#%@`?,\n ~0xZ\\.an"};
  // Keeping four characters protects the opening line, which is exactly three dashes and a line
  // feed. With at most three edits of up to three erased characters, the texts stay near the
  // writer's form.
  for (int round = 0; round < 2000; ++round) expect_same_reading(mutate(seed, 3, 3, 4));
}

}  // namespace
}  // namespace sorvel::core
