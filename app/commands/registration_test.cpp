// The vault access and page commands as the interface's list names them: every one registered
// once, run the way the list says, and reading exactly the argument keys it lists, in order.

#include <fstream>
#include <sstream>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "app/commands/biometric.h"
#include "app/commands/crypto.h"
#include "app/commands/pages.h"
#include "app/commands/test_call.h"
#include "app/managed_states.h"
#include "app/vault/vault_state.h"
#include "core/util/json.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;

json list_of_subsystem(int n) {
  std::ifstream in(std::string(SORVEL_SOURCE_DIR) + "/ui/commands.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = core::parse_json(ss.str());
  json out = json::array();
  if (!doc) return out;
  for (const json& c : (*doc)["commands"])
    if (c["subsystem"] == n) out.push_back(c);
  return out;
}

// A value of the argument's kind that its reader accepts as such.
json sample(const std::string& kind) {
  if (kind == "boolean") return true;
  if (kind == "list of texts" || kind == "bytes") return json::array();
  if (kind == "ImageTransformParams") return json{{"format", "png"}, {"rotation", 0}, {"quality", 1}};
  return "x";
}

using testing::call_command;

TEST(CommandRegistration, EveryVaultCommandReadsItsListedArguments) {
  CommandTable table;
  ASSERT_TRUE(register_crypto_commands(table));
  ASSERT_TRUE(register_biometric_commands(table, std::make_shared<MemoryCredentialStore>()));
  ASSERT_TRUE(register_pages_commands(table));
  EXPECT_FALSE(register_pages_commands(table));  // a second registration is refused
  const json list = list_of_subsystem(11);
  ASSERT_EQ(list.size(), 65u);
  EXPECT_EQ(table.size(), list.size());
  AsyncRuntime rt(2);
  for (const json& c : list) {
    const std::string name = c["name"];
    SCOPED_TRACE(name);
    const CommandTable::Entry* e = table.find(name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->async != nullptr, c["mode"] == "async");
    json payload = json::object();
    for (const json& arg : c["args"]) {
      const std::string key = arg["key"], kind = arg["kind"];
      if (!kind.starts_with("optional")) {
        IpcAnswer a = call_command(table, rt, name, payload);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.json, json(fmt::format("invalid args `{}` for command `{}`: command {} missing "
                                           "required key {}", key, name, name, key)).dump());
      }
      payload[key] = sample(kind);
    }
  }
}

TEST(CommandRegistration, AnswersKeepTheirKeyOrderThroughTheDispatcher) {
  CommandTable table;
  ASSERT_TRUE(register_pages_commands(table));
  ASSERT_TRUE(register_crypto_commands(table));
  auto states = std::make_shared<StateRegistry>();
  ASSERT_TRUE(register_managed_states(*states));
  AsyncRuntime rt(2);
  IpcAnswer closed = call_command(table, rt, "list_pages", json::object(), states);
  EXPECT_EQ(closed.json, R"("vault not open")");
  EXPECT_EQ(call_command(table, rt, "get_vault_config", json::object(), states).json,
            R"("vault not found at no vault open")");
  EXPECT_EQ(call_command(table, rt, "plaintext_secret_findings", json{{"content", "x\naws = AKIAABCDEFGHIJKLMNOP"}}, states).json,
            R"([{"kind":"aws-access-key","line":2}])");
  EXPECT_EQ(call_command(table, rt, "inspect_vault_dir", json{{"path", "  "}}, states).json, R"("empty")");
}

}  // namespace
}  // namespace sorvel::commands
