/*
 * Runs check_envelope over a table of messages that each differ from one good message in a single
 * point, or that are no object at all, and compares the exact refusal text.
 */
#include "app/shell/ipc_envelope.h"

#include <gtest/gtest.h>

namespace sorvel::shell {
namespace {

using nlohmann::json;

TEST(IpcEnvelope, OnlyTheBridgeOfTheOwnPageGetsThrough) {
  const std::string key = "k3y";
  const std::string origin = "sorvel://localhost";
  const json good = {{"key", key}, {"origin", origin}, {"cmd", "list_pages"}, {"args", {{"a", 1}}}};
  // Both helpers change a copy, so the good message stays whole for the other rows.
  auto without = [&](const char* field) {
    json m = good;
    m.erase(field);
    return m;
  };
  auto with = [&](const char* field, json v) {
    json m = good;
    m[field] = std::move(v);
    return m;
  };
  struct Case {
    json message;
    bool page_is_ours;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {good, true, ""},
      {json::array({good}), true, "not an object"},
      {"text", true, "not an object"},
      {without("key"), true, "missing or wrong launch key"},
      {with("key", "k3"), true, "missing or wrong launch key"},
      {with("key", 7), true, "missing or wrong launch key"},
      {without("origin"), true, "foreign origin"},
      {with("origin", "https://evil.example"), true, "foreign origin"},
      {with("origin", "sorvel://localhost.evil"), true, "foreign origin"},
      {good, false, "not from the application's own page"},
      {without("cmd"), true, "no command name"},
      {with("cmd", json::array({"list_pages"})), true, "no command name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.dump());
    auto r = check_envelope(c.message, key, origin, c.page_is_ours);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->cmd, "list_pages");
      EXPECT_EQ(r->args, json({{"a", 1}}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.refusal);
    }
  }
  // The arguments are optional, so this message is accepted, and the caller still gets an object
  // to look keys up in.
  auto no_args = check_envelope(without("args"), key, origin, true);
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args, json::object());
}

}  // namespace
}  // namespace sorvel::shell
