#include "app/commands/command_util.h"

#include <gtest/gtest.h>

#include "app/commands/test_call.h"
#include "app/inbox/inbox_watcher.h"
#include "app/local_api/approval.h"
#include "app/local_api/rate_limit.h"
#include "app/managed_states.h"
#include "app/state/state_registry.h"
#include "app/vault/vault_lock.h"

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

// The services a command hands the vault carry every hook over the registered states, so that
// an unlock, a vault switch and the key lock reach the search, the inbox, the rotation
// reminders and the local API as they did when the vault named those states itself.
TEST(VaultServicesOf, HooksReachTheRegisteredStates) {
  auto states = std::make_shared<StateRegistry>();
  ASSERT_TRUE(register_managed_states(*states));
  auto inbox = states->get<InboxState>();
  auto approvals = states->get<ApprovalManager>();
  auto limiter = states->get<SecretReadLimiter>();
  ASSERT_TRUE(inbox && approvals && limiter);
  inbox->running->store(true);
  approvals->session_approved = true;
  const auto t0 = std::chrono::steady_clock::time_point();
  limiter->record_read("client", 3, t0);

  CommandTable table;
  std::shared_ptr<const VaultHooks> hooks;
  ASSERT_TRUE(table.add_sync("probe", [&](const Args& a) -> CommandResult {
    hooks = vault_services_of(a).hooks;
    return json(nullptr);
  }));
  AsyncRuntime rt(1);
  ASSERT_TRUE(testing::call_command(table, rt, "probe", json::object(), states).ok);
  ASSERT_TRUE(hooks);
  EXPECT_TRUE(hooks->open_index && hooks->close_index && hooks->index_page && hooks->unindex_page);
  EXPECT_TRUE(hooks->start_inbox);
  EXPECT_TRUE(hooks->check_rotation);
  ASSERT_TRUE(hooks->stop_inbox && hooks->refuse_pending_approvals && hooks->clear_read_limiter);
  hooks->stop_inbox();
  hooks->refuse_pending_approvals();
  hooks->clear_read_limiter();
  EXPECT_FALSE(inbox->running->load());
  EXPECT_FALSE(approvals->session_approved);
  EXPECT_EQ(limiter->recent_read_count("client", t0), 0u);
}

}  // namespace
}  // namespace sorvel::commands
