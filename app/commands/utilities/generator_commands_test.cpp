/*
 * Runs the generator commands through the dispatcher with an empty state registry, which shows
 * that they work without a vault. One test checks the shape and figures of successful answers, the
 * other the exact error texts. Each test gets its own table and runtime from the fixture.
 */
#include <gtest/gtest.h>

#include "app/commands/test_call.h"
#include "app/commands/utilities/utilities.h"
#include "core/util/json.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;
using testing::call_command;

class GeneratorCommands : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a table that
  // lacks commands.
  void SetUp() override { ASSERT_TRUE(register_generator_commands(table)); }
  IpcAnswer call(const std::string& name, json payload) { return call_command(table, rt, name, std::move(payload)); }
  CommandTable table;
  AsyncRuntime rt{1};
};

TEST_F(GeneratorCommands, AnswersGeneratedValuesWithoutAVault) {
  IpcAnswer a = call("generate_password", {{"options", {{"length", 20}}}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_TRUE(a.json.starts_with("{\"value\":\"")) << a.json;  // members in their order
  json v = json::parse(a.json);
  EXPECT_EQ(v["value"].get<std::string>().size(), 20u);
  // Unnamed options take their defaults. The figure fits 26 + 26 + 10 = 62 possible characters: 20
  // × log2(62) ≈ 119.08 bits.
  EXPECT_NEAR(v["entropy_bits"].get<double>(), 119.08, 0.005);
  EXPECT_EQ(v["strength"]["label"], "Very Strong");

  a = call("generate_pin", {{"options", {{"length", 6}}}});
  ASSERT_TRUE(a.ok);
  v = json::parse(a.json);
  EXPECT_EQ(v["value"].get<std::string>().size(), 6u);
  // Six digits with ten choices each: 6 × log2(10) ≈ 19.93 bits.
  EXPECT_NEAR(v["entropy_bits"].get<double>(), 19.93, 0.005);
  EXPECT_EQ(v["strength"]["crack_time_display"], "instant");

  // Options may also come as an array, read by position, and an optional field may be null, as
  // `word_count` is in the next call.
  a = call("generate_passphrase", {{"options", json::array({4})}});
  ASSERT_TRUE(a.ok) << a.json;
  a = call("generate_memorable", {{"options", {{"style", "pattern"}, {"word_count", nullptr}}}});
  ASSERT_TRUE(a.ok) << a.json;

  a = call("generate_uuid", json::object());
  ASSERT_TRUE(a.ok);
  const std::string id = json::parse(a.json).get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group, which holds the UUID
  // version.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(json::parse(call("generate_uuid", json::object()).json).get<std::string>(), id);

  a = call("check_password_strength", {{"password", ""}});
  ASSERT_TRUE(a.ok);
  // Comparing the raw text also pins the member order and the number form, such as `0.0`, which a
  // comparison of parsed values would miss.
  EXPECT_EQ(a.json,
            R"({"entropy_bits":0.0,"crack_time_display":"instant","score":0,"label":"Very Weak",)"
            R"("suggestions":["Add more characters or use a passphrase","Consider using at least 12 characters",)"
            R"("Mix uppercase, lowercase, numbers, and symbols"]})");
}

// Argument errors must name the argument and the command, whereas an error from the builder, such
// as having no character category enabled, stands alone.
TEST_F(GeneratorCommands, FailuresAreMessageTexts) {
  const std::pair<std::pair<std::string, json>, std::string> cases[] = {
      {{"generate_password", json::object()},
       "invalid args `options` for command `generate_password`: command generate_password missing required key options"},
      {{"generate_pin", {{"options", json::object()}}},
       "invalid args `options` for command `generate_pin`: missing field `length`"},
      {{"generate_passphrase", {{"options", {{"word_count", 3}, {"word_list", "EFF"}}}}},
       "invalid args `options` for command `generate_passphrase`: unknown variant `EFF`, expected `eff` or `bip39`"},
      {{"generate_password",
        {{"options", {{"length", 8}, {"uppercase", false}, {"lowercase", false}, {"numbers", false}, {"special", false}}}}},
       "At least one character category must be enabled"},
      {{"check_password_strength", {{"password", 5}}},
       "invalid args `password` for command `check_password_strength`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& [call_of, text] : cases) {
    SCOPED_TRACE(call_of.first);
    IpcAnswer a = call(call_of.first, call_of.second);
    EXPECT_FALSE(a.ok);
    // Error answers are JSON strings too, so the expected text is dumped to gain the same quotes
    // and escapes.
    EXPECT_EQ(a.json, json(text).dump());
  }
}

}  // namespace
}  // namespace sorvel::commands
