#include "app/commands/command_util.h"

#include <gtest/gtest.h>

#include "app/commands/test_call.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;

// What the interface receives from a command failing with a tagged error: one member named
// after the variant, the text as its string, byte for byte.
TEST(TaggedErrorJson, AnswersOneMemberNamedAfterTheVariant) {
  const struct {
    std::string variant, text, answer;
  } cases[] = {
      {"Server", "403 Forbidden: not signed in", R"({"Server":"403 Forbidden: not signed in"})"},
      {"PageNotFound", "notes/a \"b\".md", R"({"PageNotFound":"notes/a \"b\".md"})"},
      {"Io", "", R"({"Io":""})"},
      {"Parse", "Zeile 3 — ü", "{\"Parse\":\"Zeile 3 \u2014 \u00fc\"}"},
  };
  CommandTable table;
  std::size_t i = 0;
  for (const auto& c : cases) {
    std::string name = "fail_" + std::to_string(i++);
    ASSERT_TRUE(table.add_sync(name, [&c](const Args&) -> CommandResult {
      return std::unexpected(tagged_error_json(c.variant, c.text));
    }));
  }
  AsyncRuntime rt(1);
  i = 0;
  for (const auto& c : cases) {
    IpcAnswer a = testing::call_command(table, rt, "fail_" + std::to_string(i++), json::object());
    EXPECT_FALSE(a.ok) << c.variant;
    EXPECT_EQ(a.json, c.answer) << c.variant;
  }
  // A text that cannot be written as JSON (not UTF-8): the call still answers, with the
  // writer's own failure as the message string.
  ASSERT_TRUE(table.add_sync("fail_bytes", [](const Args&) -> CommandResult {
    return std::unexpected(tagged_error_json("Io", "bad \xff byte"));
  }));
  IpcAnswer bytes = testing::call_command(table, rt, "fail_bytes", json::object());
  EXPECT_FALSE(bytes.ok);
  auto text = core::parse_json(bytes.json);
  ASSERT_TRUE(text && text->is_string()) << bytes.json;
  EXPECT_TRUE(text->get<std::string>().starts_with("JSON error: ")) << bytes.json;

  json v = tagged_error_json("Server", "x");
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.size(), 1u);
}

}  // namespace
}  // namespace sorvel::commands
