#pragma once
// Tests call a registered command the way the interface does: through the dispatcher, with
// the given states, waiting (at most half a minute) for its one answer.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/commands/dispatch.h"
#include "tests/wait.h"

namespace sorvel::testing {

inline commands::IpcAnswer call_command(const commands::CommandTable& table, AsyncRuntime& runtime,
                                        const std::string& name, nlohmann::json payload,
                                        std::shared_ptr<StateRegistry> states =
                                            std::make_shared<StateRegistry>()) {
  auto promise = std::make_shared<std::promise<commands::IpcAnswer>>();
  auto answer = promise->get_future();
  commands::IpcCall c;
  c.name = name;
  c.payload = std::move(payload);
  c.states = std::move(states);
  c.answer = [promise](commands::IpcAnswer a) { promise->set_value(std::move(a)); };
  EXPECT_TRUE(commands::invoke_handler(std::move(c), table, runtime)) << name;
  if (answer.wait_for(kWaitLimit) != std::future_status::ready) {
    ADD_FAILURE() << name << " gave no answer";
    return {};
  }
  return answer.get();
}

// The parsed answer of a command that must succeed; null, with a test failure, otherwise.
inline nlohmann::json call_ok(const commands::CommandTable& table, AsyncRuntime& runtime,
                              const std::string& name, nlohmann::json payload,
                              std::shared_ptr<StateRegistry> states) {
  commands::IpcAnswer a = call_command(table, runtime, name, std::move(payload), std::move(states));
  EXPECT_TRUE(a.ok) << name << ": " << a.json;
  return a.ok ? nlohmann::json::parse(a.json) : nlohmann::json();
}

}  // namespace sorvel::testing
