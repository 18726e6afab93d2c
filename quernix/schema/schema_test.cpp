/*
 * Checks the schema through its public calls: building, lookup by name, splitting and matching
 * dotted paths, resolving a name to a fast column, and the JSON form in both directions. Most
 * tests fill a SchemaBuilder, consume it with std::move(b).build() and query the Schema that
 * results; field ids follow insertion order, so the numbers expected below depend on the order of
 * the add_field calls. Table tests stream the input into the failure message, which tells the rows
 * of one loop apart.
 */
#include "quernix/schema/schema.h"

#include <gtest/gtest.h>

namespace quernix {
namespace {

FieldEntry text_field(std::string name) {
  return {std::move(name), FieldType::str({TextFieldIndexing{}, true, {}, false})};
}

// With expand_dots set, an escaped dot in a path still separates segments of the column name;
// ResolvesFastColumns compares both settings.
FieldEntry json_field(std::string name, bool expand_dots, bool fast = true) {
  return {std::move(name),
          FieldType::json_object({true, TextFieldIndexing{}, {fast, std::nullopt}, expand_dots})};
}

TEST(Schema, FieldIdsAndLookup) {
  SchemaBuilder b;
  EXPECT_EQ(b.add_field(text_field("title")), 0u);
  EXPECT_EQ(b.add_field(text_field("body")), 1u);
  // A repeated name fails at add_field, not later at build(), and the two fields already added
  // keep their ids.
  EXPECT_THROW(b.add_field(text_field("title")), Panic);
  Schema s = std::move(b).build();
  EXPECT_EQ(*s.get_field("body"), 1u);
  // Lookup is case-sensitive, and the error repeats the name as it was asked for.
  auto missing = s.get_field("Body");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, QuernixError::Kind::FieldNotFound);
  EXPECT_EQ(missing.error().message(), "The field does not exist: 'Body'");
}

TEST(Schema, SplitJsonPath) {
  using V = std::vector<std::string>;
  struct Case {
    std::string in;
    V out;
  };
  // A plain dot always ends a segment, so "a." yields an empty last segment and "" yields one
  // empty segment. A backslash makes the next character literal; at the end of the input it is
  // dropped. The C++ literals double each backslash, so "a\\.b" is the path a\.b.
  const Case cases[] = {{"", {""}},        {"a.b", {"a", "b"}}, {"a\\.b", {"a.b"}},
                        {"a\\\\b", {"a\\b"}}, {"a.", {"a", ""}},   {"a..b", {"a", "", "b"}},
                        {"a\\", {"a"}}};
  for (const auto& c : cases) EXPECT_EQ(split_json_path(c.in), c.out) << c.in;
}

TEST(Schema, FindFieldTakesLongestPrefix) {
  SchemaBuilder b;
  b.add_field(text_field("a"));
  b.add_field(text_field("a.b"));
  Schema s = std::move(b).build();
  struct Case {
    std::string path;
    std::optional<std::pair<Field, std::string>> expected;
  };
  // Both a (id 0) and a.b (id 1) are prefixes of a.b.c; the longer one wins and leaves "c". The
  // remainder is empty when the name uses up the path, and an escaped dot matches the dot in a
  // field name too.
  const Case cases[] = {
      {"a.b.c", {{1, "c"}}}, {"a.x", {{0, "x"}}},    {"a.b", {{1, ""}}},
      {"a\\.b.c", {{1, "c"}}}, {"x.y", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = s.find_field(c.path);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.path;
    if (got) {
      EXPECT_EQ(got->first, c.expected->first) << c.path;
      EXPECT_EQ(got->second, c.expected->second) << c.path;
    }
  }
  // Here a\.b is a single segment, so the field a is not a prefix of it and nothing matches.
  SchemaBuilder only_a;
  only_a.add_field(text_field("a"));
  EXPECT_FALSE(std::move(only_a).build().find_field("a\\.b"));
}

TEST(Schema, ResolvesFastColumns) {
  SchemaBuilder b;
  // The third flag is the fast one, as the golden JSON further down shows, so price is fast and
  // slow is not.
  b.add_field({"price", FieldType::u64({false, false, true, false, false})});
  b.add_field({"slow", FieldType::u64({true, true, false, false, false})});
  b.add_field(json_field("attrs", false));
  b.add_field(json_field("dotted", true));
  b.add_field(json_field("my.attrs", false));
  b.add_field({"tags", FieldType::facet({false})});
  Schema s = std::move(b).build();
  // Kept apart from the names because a hex escape takes in the hex digits that follow:
  // "\x01color" would begin with the character 0x1C.
  const std::string sep(1, '\x01');
  struct Case {
    std::string name;
    std::optional<std::string> column;
  };
  // A missing column is a successful result holding nullopt, not an error. That covers an unknown
  // name, a path below a field that is not JSON (price.x) and a JSON field named without a path
  // (attrs).
  const Case cases[] = {
      {"price", "price"},
      {"price.x", std::nullopt},
      {"attrs.color", "attrs" + sep + "color"},
      {"attrs.a\\.b", "attrs" + sep + "a.b"},
      {"dotted.a\\.b", "dotted" + sep + "a" + sep + "b"},
      {"attrs", std::nullopt},
      {"my\\.attrs.x", "my.attrs" + sep + "x"},
      {"tags", "tags"},
      {"nothing", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = resolve_fast_field(s, c.name);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.column) << c.name;
  }
  // In contrast to an unknown name, a field that exists but is not fast gives an error.
  auto slow = resolve_fast_field(s, "slow");
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(),
            "An invalid argument was passed: 'Field \"slow\" is not configured as fast field'");
}

// Takes syntactically valid JSON, so an error returned from here comes from the schema reader and
// not from the parser.
json::Result<Schema> read_schema(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return read_schema_json(*v);
}

TEST(Schema, JsonFormGoldenAndRoundTrip) {
  SchemaBuilder b;
  b.add_field({"title", FieldType::str({TextFieldIndexing{RecordOption::Position, true, "default"},
                                        true, {}, false})});
  b.add_field({"n", FieldType::u64({true, true, false, true, false})});
  Schema s = std::move(b).build();
  // Compared byte for byte, so key order, indentation and the lack of a final newline are all part
  // of the expected form.
  const std::string golden = R"([
  {
    "name": "title",
    "type": "text",
    "options": {
      "indexing": {
        "record": "position",
        "fieldnorms": true,
        "tokenizer": "default"
      },
      "stored": true,
      "fast": false
    }
  },
  {
    "name": "n",
    "type": "u64",
    "options": {
      "indexed": true,
      "fieldnorms": true,
      "fast": false,
      "stored": true
    }
  }
])";
  EXPECT_EQ(json::to_pretty(schema_to_json(s)), golden);
  auto back = read_schema(golden);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(*back->get_field("n"), 1u);
}

TEST(Schema, ReaderRules) {
  // Keys may come in any order, so options can precede the type that gives them meaning, and an
  // unknown key such as description is ignored.
  auto reordered = read_schema(
      R"([{"options": {"stored": true}, "description": [1], "type": "facet", "name": "f"}])");
  ASSERT_TRUE(reordered) << reordered.error().to_string();
  EXPECT_EQ(reordered->field_entry(0).field_type, FieldType::facet({true}));
  EXPECT_EQ(read_schema("[]")->num_fields(), 0u);

  struct Case {
    std::string json;
    std::string error;
  };
  // Used as the value of an unknown key: a value that is ignored still counts toward the recursion
  // limit.
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  // A name repeated inside one entry and a name shared by two entries are separate errors with
  // separate messages. The expected texts are fragments, found by substring search below.
  const Case cases[] = {
      {R"({"name": "x"})", "expected struct Schema"},
      {R"([1])", "expected struct FieldEntry"},
      {R"([{"name": 1, "type": "facet", "options": {"stored": true}}])", "expected a string"},
      {R"([{"type": "facet", "options": {"stored": true}}])", "missing field `name`"},
      {R"([{"name": "f", "type": "facet"}])", "missing field `options`"},
      {R"([{"name": "f", "options": {"stored": true}}])", "missing field `type`"},
      {R"([{"name": "f", "name": "g", "type": "facet", "options": {"stored": true}}])",
       "duplicate field `name`"},
      {R"([{"name": "f", "type": "facet", "type": "facet", "options": {"stored": true}}])",
       "duplicate field `type`"},
      {R"([{"name": "f", "type": "float", "options": {}}])", "unknown variant `float`"},
      {R"([{"name": "f", "type": "facet", "options": {"stored": true}},
           {"name": "f", "type": "facet", "options": {"stored": true}}])",
       "duplicate field name in schema"},
      {R"([{"name": "f", "type": "facet", "options": {"stored": true}, "x": )" + deep + "}]",
       "recursion limit"},
  };
  for (const auto& c : cases) {
    auto got = read_schema(c.json);
    ASSERT_FALSE(got) << c.json;
    EXPECT_NE(got.error().message.find(c.error), std::string::npos)
        << c.json << " gave: " << got.error().message;
  }
}

}  // namespace
}  // namespace quernix
