// Small exports of each format, read into records; each record is shown as the compact JSON
// [title, content, tags, meta, kind, created] so a table row holds the whole expected result.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/memory_import/memory_import.h"
#include "core/util/json.h"

namespace sorvel::memory_import {
namespace {

using Json = nlohmann::ordered_json;
using F = ImportFormat;

std::string show(const std::expected<std::vector<ImportedMemory>, std::string>& result) {
  if (!result) return "error: " + result.error();
  Json out = Json::array();
  for (const auto& r : *result) {
    Json meta = Json::array();
    for (const auto& [k, v] : r.meta) meta.push_back(Json::array({k, v}));
    out.push_back(Json::array({r.title, r.content, r.tags, meta, r.kind,
                               r.created_time ? Json(core::format_rfc3339(*r.created_time)) : Json(nullptr)}));
  }
  return core::dump_compact(out);
}

struct Row {
  F format;
  std::string text;
  std::string file;
  std::string expected;
};

void check(const std::vector<Row>& rows) {
  for (const auto& row : rows)
    EXPECT_EQ(show(import_memories(row.format, row.text, row.file)), row.expected)
        << import_format_text(row.format) << " " << row.text;
}

std::string mem0_one(std::string title, std::string content, std::string created = "null") {
  return "[[\"" + title + "\",\"" + content + R"(",["imported","mem0"],[["source","mem0"]],"semantic",)" + created +
         "]]";
}

TEST(MemoryImport, FormatTexts) {
  EXPECT_EQ(import_format_text(F::Mem0), "mem0");
  EXPECT_EQ(import_format_text(F::Letta), "letta");
  EXPECT_EQ(import_format_text(F::Zep), "zep");
  EXPECT_EQ(import_format_text(F::ClaudeMd), "claude-md");
  EXPECT_EQ(import_format_text(F::CursorRules), "cursor-rules");
}

TEST(MemoryImport, JsonListsAndFailures) {
  check({
      // The first known key holding an array wins, whatever the order in the text.
      {F::Mem0, R"({"results": "none", "memories": [{"memory": "Likes tea"}]})", "x.json",
       mem0_one("Likes tea", "Likes tea")},
      {F::Mem0, R"({"memories": [{"memory": "b"}], "results": [{"memory": "a"}]})", "", mem0_one("a", "a")},
      {F::Mem0, R"({"nodes": [{"text": "n"}], "items": [{"text": "i"}]})", "", mem0_one("i", "i")},
      {F::Letta, R"({"passages": [{"text": "p"}]})", "",
       R"([["p","p",["imported","letta"],[["source","letta"]],"semantic",null]])"},
      {F::Zep, R"([{"fact": "z", "uuid": "1"}])", "",
       R"([["z","z",["imported","zep"],[["source","zep"]],"semantic",null]])"},
      {F::Mem0, R"("just text")", "", "error: JSON is neither an array nor an object"},
      {F::Mem0, "42", "", "error: JSON is neither an array nor an object"},
      {F::Mem0, "null", "", "error: JSON is neither an array nor an object"},
      {F::Mem0, R"({"results": {}, "other": []})", "", "error: JSON object has no array of records under a known key"},
      {F::Mem0, "[]", "", "[]"},
      // A repeated key is the last one's value, not a refusal of the whole export.
      {F::Mem0, R"({"results": 1, "results": [{"memory": "r"}]})", "", mem0_one("r", "r")},
  });
  for (std::string bad : {std::string(), std::string("{"), std::string("[1,]"), std::string(200, '[') + std::string(200, ']')}) {
    auto r = import_memories(F::Mem0, bad, "");
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("not JSON: ")) << r.error();
    EXPECT_GT(r.error().size(), 10u);
  }
  EXPECT_TRUE(import_memories(F::Mem0, std::string(127, '[') + std::string(127, ']'), ""));
}

TEST(MemoryImport, JsonElementsAndContent) {
  check({
      {F::Mem0, R"([{"memory": "   ", "text": "hello"}])", "", "[]"},
      {F::Mem0, R"([{"memory": 5, "text": "hello"}])", "", mem0_one("hello", "hello")},
      {F::Mem0, R"([{"summary": "  s  "}, {"other": "x"}, 3, true, null, ["a"], {"data": "d"}])", "",
       R"([["s","s",["imported","mem0"],[["source","mem0"]],"semantic",null],)"
       R"(["d","d",["imported","mem0"],[["source","mem0"]],"semantic",null]])"},
      // Strings give a record even when empty or blank.
      {F::Mem0, R"(["", " two "])", "",
       R"([["memory","",["imported","mem0"],[["source","mem0"]],"semantic",null],)"
       R"(["two","two",["imported","mem0"],[["source","mem0"]],"semantic",null]])"},
  });
}

TEST(MemoryImport, JsonTitles) {
  const std::string sixty(60, 'a');
  const std::string greek = "\u03b1\u03b2\u03b3";  // two bytes each: the limit counts characters
  std::string long_greek;
  for (int i = 0; i < 21; ++i) long_greek += greek;  // 63 characters
  struct T {
    std::string content, title;
  } rows[] = {
      {"\n  \t\n  ## Deploy steps  \nrun it", "Deploy steps"},
      {sixty, sixty},
      {sixty + "b", sixty + "\u2026"},
      {long_greek, long_greek.substr(0, 120) + "\u2026"},
      {"###\nbody", "memory"},
      {"#  #x", "#x"},
      {"\u3000title\u3000", "title"},  // ideographic space is white space
  };
  for (const auto& row : rows) {
    Json doc = Json::array({Json::object({{"memory", row.content}})});
    auto r = import_memories(F::Mem0, core::dump_compact(doc), "");
    ASSERT_TRUE(r && r->size() == 1) << row.content;
    EXPECT_EQ((*r)[0].title, row.title) << row.content;
  }
}

TEST(MemoryImport, JsonCreationTimes) {
  const std::string ten = "\"2024-05-01T10:00:00Z\"";
  struct T {
    std::string members, created;
  } rows[] = {
      {R"("created_at": "2024-05-01T12:00:00+02:00")", ten},
      {R"("created_at": "2024-05-01 12:00:00+02:00")", ten},
      {R"("created_at": "2024-05-01t10:00:00.250z")", "\"2024-05-01T10:00:00.250Z\""},
      {R"("created_at": "1714557600")", ten},
      {R"("created_at": "1714557600000")", ten},
      {R"("created_at": "1714557600999")", ten},
      {R"("created_at": "+1714557600")", ten},
      {R"("created_at": "-86400")", "\"1969-12-31T00:00:00Z\""},
      {R"("created_at": 1714557600)", ten},
      {R"("created_at": 1714557600000)", ten},
      {R"("created_at": 1714557600.0)", "null"},
      {R"("created_at": 1.7e9)", "null"},
      {R"("created_at": " 1714557600")", "null"},
      {R"("created_at": " 2024-05-01T10:00:00Z")", "null"},
      {R"("created_at": "")", "null"},
      {R"("created_at": 18446744073709551615)", "null"},
      {R"("created_at": "99999999999")", "\"5138-11-16T09:46:39Z\""},
      {R"("created_at": "-99999999999")", "null"},  // before year 1
      {R"("createdAt": "2024-05-01T10:00:00Z")", ten},
      {R"("timestamp": "1714557600")", ten},
      {R"("created": "1714557600")", ten},
      // The first string key is read; a later key is not tried when it fails.
      {R"("created_at": 7, "createdAt": "2024-05-01T10:00:00Z")", ten},
      {R"("created_at": 1714557600, "createdAt": "soon")", ten},
      {R"("timestamp": "soon", "created": "1714557600")", "null"},
      {R"("created_at": "   ", "createdAt": "2024-05-01T10:00:00Z")", "null"},
  };
  for (const auto& row : rows) {
    auto r = import_memories(F::Mem0, "[{\"memory\": \"m\", " + row.members + "}]", "");
    ASSERT_TRUE(r && r->size() == 1) << row.members;
    EXPECT_EQ(show(r), mem0_one("m", "m", row.created)) << row.members;
  }
}

TEST(MemoryImport, JsonSourceTags) {
  check({
      {F::Mem0,
       R"([{"memory": "x", "user_id": "u1", "categories": ["food", 3, ""], "metadata": {"topic": "db", "n": 3}}])",
       "", R"([["x","x",["imported","mem0","u1","food","","topic:db"],[["source","mem0"]],"semantic",null]])"},
      {F::Zep,
       R"([{"session_id": "s", "run_id": "r", "agent_id": 1, "user_id": "", "categories": "c",)"
       R"( "metadata": {"b": "2", "a": "1"}, "content": "c"}])",
       "", R"([["c","c",["imported","zep","","r","s","b:2","a:1"],[["source","zep"]],"semantic",null]])"},
  });
}

TEST(MemoryImport, ClaudeMdSections) {
  const std::string fenced = "Intro\n## Build\nmake\n```\n## Note\n```\n## Empty\n";
  const std::string meta = R"([["source","claude-md"],["file","CLAUDE.md"]])";
  const std::string tags = R"(["imported","claude-md"])";
  auto rec = [&](std::string title, std::string content, std::string file_meta) {
    return "[\"" + title + "\",\"" + content + "\"," + tags + "," + file_meta + ",\"procedural\",null]";
  };
  check({
      {F::ClaudeMd, fenced, "CLAUDE.md",
       "[" + rec("CLAUDE \u2014 overview", "Intro", meta) + "," + rec("Build", "make\\n```\\n## Note\\n```", meta) + "]"},
      // CRLF lines, other heading levels as body, a tilde fence, a heading without text.
      {F::ClaudeMd, "## A\r\n# top\r\n### sub\r\n~~~\r\n## in\r\n~~~\r\n##\r\n##   \r\nx\r\n##B\r\n", "dir.v1.md",
       "[" + rec("A", "# top\\n### sub\\n~~~\\n## in\\n~~~\\n##", R"([["source","claude-md"],["file","dir.v1.md"]])") +
           "," + rec("", "x\\n##B", R"([["source","claude-md"],["file","dir.v1.md"]])") + "]"},
      {F::ClaudeMd, "lead", "", "[" + rec("notes \u2014 overview", "lead", R"([["source","claude-md"],["file",""]])") + "]"},
      {F::ClaudeMd, "x", ".rules", "[" + rec(".rules \u2014 overview", "x", R"([["source","claude-md"],["file",".rules"]])") + "]"},
      {F::ClaudeMd, "", "a.md", "[]"},
      {F::ClaudeMd, "## Only\n  \n", "a.md", "[]"},
      // An unclosed fence hides every later heading.
      {F::ClaudeMd, "```\n## x\n", "a.md",
       "[" + rec("a \u2014 overview", "```\\n## x", R"([["source","claude-md"],["file","a.md"]])") + "]"},
  });
}

// A "## " line starts a memory only outside secret blocks and code fences, as it starts a
// section of a memory page: a block stays whole in one memory, closing line included.
TEST(MemoryImport, ClaudeMdNeverSplitsABlockOrAFence) {
  const std::string meta = R"([["source","claude-md"],["file","a.md"]])";
  auto rec = [&](std::string title, std::string content) {
    return "[\"" + title + "\",\"" + content + R"(",["imported","claude-md"],)" + meta +
           ",\"procedural\",null]";
  };
  check({
      {F::ClaudeMd, "## Keys\n:::secret[db]\n## not a memory\npassword: p\n:::\n## Next\nn\n",
       "a.md",
       "[" + rec("Keys", ":::secret[db]\\n## not a memory\\npassword: p\\n:::") + "," +
           rec("Next", "n") + "]"},
      // A tilde line inside a backtick fence does not close it.
      {F::ClaudeMd, "## Code\n```\n~~~\n## in fence\n```\n## After\na\n", "a.md",
       "[" + rec("Code", "```\\n~~~\\n## in fence\\n```") + "," + rec("After", "a") + "]"},
      // An unclosed block runs to the end of the text.
      {F::ClaudeMd, "lead\n:::secret[k]\n## still inside\n", "a.md",
       "[" + rec("a \u2014 overview", "lead\\n:::secret[k]\\n## still inside") + "]"},
      // A fence marker inside a block is the block's text.
      {F::ClaudeMd, "## B\n:::secret[k]\n```\n:::\n## C\nc\n", "a.md",
       "[" + rec("B", ":::secret[k]\\n```\\n:::") + "," + rec("C", "c") + "]"},
  });
}

TEST(MemoryImport, CursorRules) {
  auto rec = [](std::string title, std::string content, std::string extra_meta, std::string file = "style.mdc") {
    return "[[\"" + title + "\",\"" + content + R"(",["imported","cursor-rules"],[["source","cursor-rules"],["file",")" +
           file + "\"]" + extra_meta + "],\"procedural\",null]]";
  };
  const std::string lf = "---\ndescription: \"Use tabs\"\nglobs: *.go\n---\nIndent with tabs.\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  check({
      {F::CursorRules, lf, "style.mdc", rec("Use tabs", "Indent with tabs.", R"(,["globs","*.go"])")},
      {F::CursorRules, crlf, "style.mdc",
       rec("style", R"(---\r\ndescription: \"Use tabs\"\r\nglobs: *.go\r\n---\r\nIndent with tabs.)", "")},
      {F::CursorRules, "---\ndescription: x\nglobs: *.go\n---\n", "style.mdc", "[]"},
      {F::CursorRules, "   \n", "style.mdc", "[]"},
      // Quotes stripped in two passes, a later description wins, empty values and unknown or
      // differently cased keys ignored, a line without ":" skipped, values split at the first ":".
      {F::CursorRules,
       "---\ndescription: first\n description : \"'Second: two'\"\nDescription: no\nglobs:\nalwaysApply: true\n"
       "noise\nglobs: 'a'\n---\n\n\nbody\n",
       "r.mdc", rec("Second: two", "body", R"(,["alwaysApply","true"],["globs","a"])", "r.mdc")},
      // No closing marker: the whole text is the body; the title falls back without a stem.
      {F::CursorRules, "---\ndescription: x\n", "", rec("cursor-rules", "---\\ndescription: x", "", "")},
      // The closing marker must start after the opening four bytes.
      {F::CursorRules, "---\n---\nz", "a.b.mdc", rec("a.b", "---\\n---\\nz", "", "a.b.mdc")},
      {F::CursorRules, "---\n\n---tail", "n.mdc", rec("n", "tail", "", "n.mdc")},
  });
}

}  // namespace
}  // namespace sorvel::memory_import
