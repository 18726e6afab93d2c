/*
 * Tests the dispatcher with small made-up commands and then against the command list in
 * ui/commands.json. make_call ties a call to a Probe, whose future delivers the answer and whose
 * counter shows how often it came; read_kind maps the kind names of that list to the getters of
 * Args. The last two tests share the list: one registers a made-up handler for each entry, the
 * other compares it with the commands the application registers. Error texts are mostly compared
 * in full, so new wording in the dispatcher or the record reader has to be repeated here.
 */
#include "app/commands/dispatch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "app/commands/test_call.h"
#include "app/commands/ui_commands.h"
#include "app/internal/test_records.h"
#include "app/managed_states.h"
#include "app/vault/credential_store.h"
#include "core/vault/vault_config.h"
#include "app/vault/vault_state.h"
#include "tests/wait.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;

// The future is taken from the promise in its initialiser, so the promise has to be declared
// first. The counter is a plain int: for an asynchronous command, read it only while the task
// cannot be answering.
struct Probe {
  std::promise<IpcAnswer> promise;
  std::future<IpcAnswer> future = promise.get_future();
  int calls = 0;
};

// The callback shares ownership of the probe, so a late answer from a task still finds it. Without
// a registry, a command that takes a state gets the missing-state text.
IpcCall make_call(std::string name, std::variant<json, RawBytes> payload,
                  const std::shared_ptr<Probe>& probe,
                  std::shared_ptr<StateRegistry> states = nullptr) {
  IpcCall c;
  c.name = std::move(name);
  c.payload = std::move(payload);
  c.states = std::move(states);
  c.answer = [probe](IpcAnswer a) {
    // Counted before the promise is set, because set_value throws when it is called a second time.
    ++probe->calls;
    probe->promise.set_value(std::move(a));
  };
  return c;
}

// Reads one argument of the named kind, answering its value (null for none) or its error.
CommandResult read_kind(const Args& a, std::string_view kind, std::string_view key) {
  // Turns the result of any getter into a command result. The requires test picks the branch at
  // compile time: an optional inside the result has has_value(), so none becomes null, while a
  // plain value is converted directly.
  auto out = [](auto r) -> CommandResult {
    if (!r) return std::unexpected(json(r.error()));
    if constexpr (requires { r->has_value(); }) {
      if (!r->has_value()) return json(nullptr);
      return json(**r);
    } else {
      return json(*r);
    }
  };
  if (kind == "text") return out(a.text(key));
  if (kind == "optional text") return out(a.opt_text(key));
  if (kind == "boolean") return out(a.boolean(key));
  if (kind == "optional boolean") return out(a.opt_boolean(key));
  if (kind == "unsigned 32-bit integer") return out(a.u32(key));
  if (kind == "optional unsigned 32-bit integer") return out(a.opt_u32(key));
  if (kind == "unsigned 64-bit integer") return out(a.u64(key));
  if (kind == "optional unsigned 64-bit integer") return out(a.opt_u64(key));
  if (kind == "signed 64-bit integer") return out(a.i64(key));
  // Has to come before the general "list of " test below, which would send this kind to records()
  // and demand objects as elements.
  if (kind == "list of texts") return out(a.texts(key));
  if (kind == "bytes") return out(a.bytes(key));
  if (kind.starts_with("optional list of ")) return out(a.opt_records(key));
  if (kind.starts_with("list of ")) return out(a.records(key));
  if (kind == "search scope") {
    // The variants are fixed here, and just the name is answered; the content of a variant such as
    // {"folder": "work"} is dropped.
    auto v = a.enumeration(key, {"all", "secrets_only", "folder"});
    if (!v) return std::unexpected(json(v.error()));
    return json(v->name);
  }
  // Any kind not matched above is taken as a record. The reader hands the object back unchanged,
  // so this checks only that the value is an object.
  auto r = a.record<json>(key, [](const json& j) -> std::expected<json, std::string> { return j; });
  return out(r);
}

TEST(Dispatcher, ArgumentKindsAbsentNullWrongTypeOutOfRange) {
  const std::string b = "invalid args `k` for command `probe_cmd`: ";
  const std::string missing = b + "command probe_cmd missing required key k";
  struct Case {
    std::string kind;
    json value;  // the payload is {"k": value}; a discarded value means the key is absent
    bool ok;
    std::string expect;  // the answer's JSON text
  };
  // Null is itself a value under test, so a discarded value marks the absent key.
  const json absent = json(json::value_t::discarded);
  // Limits come in pairs: 4294967295 fits u32 and 4294967296 does not; 255 fits a byte and 256
  // does not. For i64 the smallest value is accepted and 9223372036854775808, one above the
  // largest, is refused. An integer out of range gives "invalid value", another type gives
  // "invalid type". The smallest i64 is written as a subtraction because its digits alone do not
  // fit a signed literal.
  std::vector<Case> cases = {
      {"text", absent, false, json(missing).dump()},
      {"text", nullptr, false, json(b + "invalid type: null, expected a string").dump()},
      {"text", 5, false, json(b + "invalid type: integer `5`, expected a string").dump()},
      {"text", "héllo", true, json("héllo").dump()},
      {"optional text", absent, true, "null"},
      {"optional text", nullptr, true, "null"},
      {"optional text", true, false, json(b + "invalid type: boolean `true`, expected a string").dump()},
      {"boolean", absent, false, json(missing).dump()},
      {"boolean", nullptr, false, json(b + "invalid type: null, expected a boolean").dump()},
      {"boolean", "true", false, json(b + "invalid type: string \"true\", expected a boolean").dump()},
      {"optional boolean", nullptr, true, "null"},
      {"unsigned 32-bit integer", 4294967295u, true, "4294967295"},
      {"unsigned 32-bit integer", 4294967296u, false,
       json(b + "invalid value: integer `4294967296`, expected u32").dump()},
      {"unsigned 32-bit integer", -1, false, json(b + "invalid value: integer `-1`, expected u32").dump()},
      {"unsigned 32-bit integer", 1.5, false,
       json(b + "invalid type: floating point `1.5`, expected u32").dump()},
      {"unsigned 32-bit integer", nullptr, false, json(b + "invalid type: null, expected u32").dump()},
      {"optional unsigned 32-bit integer", absent, true, "null"},
      {"unsigned 64-bit integer", 18446744073709551615u, true, "18446744073709551615"},
      {"unsigned 64-bit integer", -3, false, json(b + "invalid value: integer `-3`, expected u64").dump()},
      {"optional unsigned 64-bit integer", "7", false,
       json(b + "invalid type: string \"7\", expected u64").dump()},
      {"signed 64-bit integer", -9223372036854775807 - 1, true, "-9223372036854775808"},
      {"signed 64-bit integer", 9223372036854775808u, false,
       json(b + "invalid value: integer `9223372036854775808`, expected i64").dump()},
      {"list of texts", json::array({"a", "b"}), true, R"(["a","b"])"},
      {"list of texts", json::array({"a", 1}), false,
       json(b + "invalid type: integer `1`, expected a string").dump()},
      {"list of texts", nullptr, false, json(b + "invalid type: null, expected a sequence").dump()},
      {"bytes", json::array({0, 255}), true, "[0,255]"},
      {"bytes", json::array({0, 256}), false, json(b + "invalid value: integer `256`, expected u8").dump()},
      {"bytes", "AAE=", false, json(b + "invalid type: string \"AAE=\", expected a sequence").dump()},
      {"bytes", absent, false, json(missing).dump()},
      {"VaultConfig", json::object({{"a", 1}}), true, R"({"a":1})"},
      {"VaultConfig", json::array(), false, json(b + "invalid type: sequence, expected a map").dump()},
      {"VaultConfig", nullptr, false, json(b + "invalid type: null, expected a map").dump()},
      {"list of SecretField", json::array({1}), false,
       json(b + "invalid type: integer `1`, expected a map").dump()},
      {"optional list of CsvColumnMapping", nullptr, true, "null"},
      {"search scope", "all", true, R"("all")"},
      {"search scope", json::object({{"folder", "work"}}), true, R"("folder")"},
      {"search scope", "everything", false,
       json(b + "unknown variant `everything`, expected one of `all`, `secrets_only`, `folder`").dump()},
      {"search scope", nullptr, false,
       json(b + "invalid type: null, expected a string or a map of one key").dump()},
  };
  AsyncRuntime runtime(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " with " + (c.value.is_discarded() ? "key absent" : c.value.dump()));
    // A new table for each case, since a name can be registered only once.
    CommandTable table;
    std::string kind = c.kind;
    table.add_sync("probe_cmd", [kind](const Args& a) { return read_kind(a, kind, "k"); });
    json payload = json::object();
    if (!c.value.is_discarded()) payload["k"] = c.value;
    auto probe = std::make_shared<Probe>();
    ASSERT_TRUE(invoke_handler(make_call("probe_cmd", payload, probe), table, runtime));
    ASSERT_EQ(probe->calls, 1);  // a synchronous command is answered before the handler returns
    IpcAnswer a = probe->future.get();
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.json, c.expect);
  }
}

TEST(Dispatcher, NamesMatchExactlyAndUnknownNamesAreReleasedUnanswered) {
  CommandTable table;
  ASSERT_TRUE(table.add_sync("list_pages", [](const Args&) -> CommandResult { return json::array(); }));
  // The second handler is refused and the first stays in place: the calls at the end still answer
  // [] and not null.
  EXPECT_FALSE(table.add_sync("list_pages", [](const Args&) -> CommandResult { return nullptr; }));
  AsyncRuntime runtime(1);
  // "List_pages" has the ten bytes of the real name and is refused by the byte comparison. The
  // other names differ in length, so they never reach that entry's bucket; the empty name is
  // turned away before any bucket is read.
  for (std::string name : {"List_pages", " list_pages", "list_pages ", "list_page", "list_pagess", ""}) {
    SCOPED_TRACE("'" + name + "'");
    auto probe = std::make_shared<Probe>();
    EXPECT_FALSE(invoke_handler(make_call(name, json::object(), probe), table, runtime));
    EXPECT_EQ(probe->calls, 0);
  }
  // A command without arguments ignores its payload, a raw byte body included.
  for (auto payload : {std::variant<json, RawBytes>(json(42)), std::variant<json, RawBytes>(RawBytes{1, 2})}) {
    auto probe = std::make_shared<Probe>();
    EXPECT_TRUE(invoke_handler(make_call("list_pages", payload, probe), table, runtime));
    EXPECT_EQ(probe->future.get().json, "[]");
  }
}

// The command reads path before content and returns at the first failure, so each error text shows
// which read ended the call. The flag shows that the body behind the reads was not reached.
TEST(Dispatcher, FirstFailingArgumentInOrderEndsTheCall) {
  CommandTable table;
  bool entered = false;
  table.add_sync("update_page", [&](const Args& a) -> CommandResult {
    auto path = a.text("path");
    if (!path) return std::unexpected(json(path.error()));
    auto content = a.text("content");
    if (!content) return std::unexpected(json(content.error()));
    entered = true;
    return nullptr;
  });
  AsyncRuntime runtime(1);
  struct Case {
    std::variant<json, RawBytes> payload;
    std::string error;
  };
  // With "Content" in place of "content" the key counts as missing, because keys are
  // case-sensitive. An array has no keys, so path is reported missing, while a byte payload gets a
  // text of its own.
  std::vector<Case> cases = {
      {json::object(), "invalid args `path` for command `update_page`: command update_page missing required key path"},
      {json::object({{"path", "a.md"}, {"Content", "x"}}),
       "invalid args `content` for command `update_page`: command update_page missing required key content"},
      // A snake_case spelling of a camelCase key is simply another key.
      {json::array({"a.md", "x"}), "invalid args `path` for command `update_page`: command update_page missing required key path"},
      {RawBytes{1}, "invalid args `path` for command `update_page`: command update_page expected a value for key path but the IPC call used a bytes payload"},
  };
  for (const Case& c : cases) {
    auto probe = std::make_shared<Probe>();
    ASSERT_TRUE(invoke_handler(make_call("update_page", c.payload, probe), table, runtime));
    IpcAnswer a = probe->future.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, json(c.error).dump());
  }
  EXPECT_FALSE(entered);
  auto probe = std::make_shared<Probe>();
  // A key that the command does not read is ignored and does not fail the call.
  invoke_handler(make_call("update_page", json{{"path", "a.md"}, {"content", "x"}, {"extra", 1}}, probe),
                 table, runtime);
  EXPECT_TRUE(probe->future.get().ok);
  EXPECT_TRUE(entered);
}

TEST(Dispatcher, StatesComeFromTheRegistryAndAMissingOneIsNamed) {
  CommandTable table;
  // The state is found by its type; the name "state" serves only the error text.
  table.add_sync("lock_vault", [](const Args& a) -> CommandResult {
    auto vault = a.state<VaultState>("state");
    if (!vault) return std::unexpected(json(vault.error()));
    auto root = (*vault)->vault_path();
    return root ? json(root->string()) : json("Vault not open");
  });
  AsyncRuntime runtime(1);
  auto probe = std::make_shared<Probe>();
  // The registry is present but empty, which gives the same text as a call without one.
  invoke_handler(make_call("lock_vault", json::object(), probe, std::make_shared<StateRegistry>()), table,
                 runtime);
  EXPECT_EQ(probe->future.get().json,
            json("state not managed for field `state` on command `lock_vault`. You must call "
                 "`.manage()` before using this command")
                .dump());

  auto registry = std::make_shared<StateRegistry>();
  ASSERT_TRUE(register_managed_states(*registry));
  EXPECT_FALSE(register_managed_states(*registry));  // a type registered twice is refused
  // The names at fixed positions pin the order as well as the number of states, so adding or
  // moving one means changing these checks.
  std::vector<std::string> names = registry->names();
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "sorvel_lib::local_api::pairing::PairingState");
  EXPECT_EQ(names[3], "sorvel_lib::commands::git::GitState");
  EXPECT_EQ(names.back(), "sorvel_lib::inbox::InboxState");
  // The same command now gets its state, but no vault has been opened, so it answers with its own
  // text.
  probe = std::make_shared<Probe>();
  invoke_handler(make_call("lock_vault", json::object(), probe, registry), table, runtime);
  EXPECT_EQ(probe->future.get().json, R"("Vault not open")");
}

TEST(Dispatcher, AsyncCommandsReturnAtOnceAndAnswerFromTheirTask) {
  CommandTable table;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // The command waits for the flag before it reads its argument. That keeps both tasks from
  // answering until the test has seen that neither call was answered when the handler returned;
  // otherwise the two checks would race with the tasks.
  table.add_async("sync_v2_push", [&](const Args& a) -> boost::asio::awaitable<CommandResult> {
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
    }
    auto n = a.u32("n");  // read inside the task: its failure arrives as the rejection
    if (!n) co_return std::unexpected(json(n.error()));
    co_return json(*n * 2);
  });
  // The single byte 0xff is not valid UTF-8, so writing this value as JSON fails.
  table.add_sync("bad_value", [](const Args&) -> CommandResult { return json(std::string("\xff")); });
  // Declared after the mutex, the condition variable and the flag, which the command captures by
  // reference, so the runtime is destroyed before them.
  AsyncRuntime runtime(2);
  auto ok = std::make_shared<Probe>();
  auto bad = std::make_shared<Probe>();
  ASSERT_TRUE(invoke_handler(make_call("sync_v2_push", json{{"n", 21}}, ok), table, runtime));
  ASSERT_TRUE(invoke_handler(make_call("sync_v2_push", json{{"n", "x"}}, bad), table, runtime));
  EXPECT_EQ(ok->calls, 0);
  EXPECT_EQ(bad->calls, 0);
  {
    std::lock_guard lock(m);
    // Set under the mutex, so a task cannot miss the change between testing the flag and going to
    // sleep. Both tasks may be waiting, hence notify_all.
    release = true;
  }
  cv.notify_all();
  // The wait has a limit, so a task that never answers fails the test instead of hanging it.
  ASSERT_EQ(ok->future.wait_for(testing::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(ok->future.get().json, "42");
  IpcAnswer b = bad->future.get();
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.json, json("invalid args `n` for command `sync_v2_push`: invalid type: string \"x\", expected u32").dump());

  // A result that cannot be written as JSON is an error, not silently altered text.
  auto probe = std::make_shared<Probe>();
  invoke_handler(make_call("bad_value", json::object(), probe), table, runtime);
  IpcAnswer a = probe->future.get();
  EXPECT_FALSE(a.ok);
  // Only the start is compared, because the rest of the text comes from the JSON library.
  EXPECT_TRUE(json::parse(a.json).get<std::string>().starts_with("JSON error: ")) << a.json;
}

// The one list of commands that the user interface's wrappers are generated from: every entry
// must be dispatchable with its keys and kinds, and its first required key is the one that an
// empty payload names.
json command_list() {
  std::ifstream in(std::string(SORVEL_SOURCE_DIR) + "/ui/commands.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = core::parse_json(ss.str());
  // Text that cannot be parsed gives an empty list. The callers check the length first, so this
  // fails there instead of letting their loops pass without testing anything.
  if (!doc) return json::array();
  return (*doc)["commands"];
}

TEST(Dispatcher, CommandListIsConsistentWithTheArgumentKinds) {
  const json list = command_list();
  // The total and the number of asynchronous commands further down are fixed values: adding a
  // command to the list means changing them, and the total in the last test too.
  ASSERT_EQ(list.size(), 193u);
  CommandTable table;
  int async_count = 0;
  for (const json& c : list) {
    std::string name = c["name"];
    SCOPED_TRACE(name);
    EXPECT_GE(name.size(), 7u);
    EXPECT_LE(name.size(), 32u);
    for (const json& arg : c["args"]) {
      std::string key = arg["key"];
      EXPECT_TRUE(key.find('_') == std::string::npos && std::islower(key[0])) << key;
    }
    json args = c["args"];
    // Reads the arguments in the listed order and returns the first failure unchanged. The
    // argument list is captured by copy because the handler is called in a later loop, after this
    // iteration's variables are gone.
    auto fn = [args](const Args& a) -> CommandResult {
      json got = json::array();
      for (const json& arg : args) {
        CommandResult r = read_kind(a, arg["kind"].get<std::string>(), arg["key"].get<std::string>());
        if (!r) return r;
        got.push_back(*r);
      }
      return got;
    };
    // An asynchronous entry wraps the same reader in a coroutine, so both modes must give the same
    // texts.
    bool added = c["mode"] == "async"
                     ? table.add_async(name, [fn](const Args& a) -> boost::asio::awaitable<CommandResult> {
                         co_return fn(a);
                       })
                     : table.add_sync(name, fn);
    EXPECT_TRUE(added) << "duplicate name";
    async_count += c["mode"] == "async";
  }
  EXPECT_EQ(async_count, 51);
  AsyncRuntime runtime(2);
  for (const json& c : list) {
    std::string name = c["name"];
    SCOPED_TRACE(name);
    auto probe = std::make_shared<Probe>();
    // With an empty object, optional arguments read as none and the first required one fails. For
    // an optional argument a followed by a required b, the error has to name b.
    ASSERT_TRUE(invoke_handler(make_call(name, json::object(), probe), table, runtime));
    ASSERT_EQ(probe->future.wait_for(testing::kWaitLimit), std::future_status::ready);
    IpcAnswer a = probe->future.get();
    std::string first_required;
    for (const json& arg : c["args"]) {
      if (!arg["kind"].get<std::string>().starts_with("optional")) {
        first_required = arg["key"];
        break;
      }
    }
    // Entries with no required argument succeed here, because these handlers take no state.
    if (first_required.empty()) {
      EXPECT_TRUE(a.ok) << a.json;
    } else {
      EXPECT_EQ(a.json, json(fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}",
                                         first_required, name))
                            .dump());
    }
  }
}

// A value of the kind that its reader refuses by type, with the reader's text (empty: the
// record's own reader decides the wording).
std::pair<json, std::string> wrong_value(const std::string& kind) {
  // Strips the nine characters of "optional ", since a present value of the wrong type is refused
  // alike for both forms. A text gets the number 5, as "x" would be accepted there.
  std::string k = kind.starts_with("optional ") ? kind.substr(9) : kind;
  if (k == "text") return {5, "invalid type: integer `5`, expected a string"};
  if (k == "boolean") return {"x", "invalid type: string \"x\", expected a boolean"};
  if (k == "unsigned 32-bit integer") return {"x", "invalid type: string \"x\", expected u32"};
  if (k == "unsigned 64-bit integer") return {"x", "invalid type: string \"x\", expected u64"};
  if (k == "signed 64-bit integer") return {"x", "invalid type: string \"x\", expected i64"};
  if (k == "list of texts" || k == "bytes") return {"x", "invalid type: string \"x\", expected a sequence"};
  // The empty text tells the caller to compare only the prefix with the argument and command
  // names.
  return {"x", ""};
}

json accepted_value(const std::string& kind) {
  // A known record sample wins; null means there is none for this kind, and the choices below
  // apply.
  if (json record = testing::record_argument_sample(kind); !record.is_null()) return record;
  // Matching the end of the kind covers the optional forms and the integer widths together.
  if (kind.ends_with("boolean")) return true;
  if (kind.ends_with("integer")) return 1;
  if (kind == "list of texts" || kind == "bytes") return json::array();
  if (kind == "ImageTransformParams") return json{{"format", "png"}, {"rotation", 0}, {"quality", 1}};
  if (kind == "search scope") return "all";
  if (kind == "TagOperation") return json{{"type", "delete"}, {"tag", "x"}};
  if (kind == "ConsolidatePlan") return json{{"groups", json::array()}, {"total_secrets", 0}, {"total_pages_scanned", 0}};
  if (kind == "ConflictResolution") return "keep_local";
  if (kind == "ImportFormat") return "KeePass";
  if (kind == "optional list of CsvColumnMapping") return json::array();
  // Taken from the default configuration itself, so the sample follows its fields when they
  // change.
  if (kind == "VaultConfig") return json::parse(core::VaultConfig::default_config().to_pretty_json());
  return "x";
}

// The whole list against the commands the application registers: each name is registered
// with its mode, or marked as waiting for its subsystem and not registered; and each
// registered command reads its arguments in the listed order, answering a missing one and one
// of the wrong type with the dispatcher's texts, before any state is taken or work is done.
TEST(Dispatcher, EveryListedCommandIsRegisteredOrWaitsForItsSubsystem) {
  const json list = command_list();
  ASSERT_EQ(list.size(), 193u);
  CommandTable table;
  CryptoCommandEnv env;
  // A store in memory keeps the commands from turning to the desktop's Secret Service.
  env.credentials = std::make_shared<MemoryCredentialStore>();
  ASSERT_TRUE(register_ui_commands(table, env));
  AsyncRuntime runtime(2);
  // No registry is passed, so a command that has read its arguments stops at the first state it
  // takes.
  auto call = [&](const std::string& name, json payload) {
    return testing::call_command(table, runtime, name, std::move(payload));
  };
  std::size_t registered = 0;
  for (const json& c : list) {
    const std::string name = c["name"];
    SCOPED_TRACE(name);
    const CommandTable::Entry* e = table.find(name);
    if (c.value("waiting", false)) {
      EXPECT_EQ(e, nullptr) << "registered but listed as waiting";
      continue;
    }
    // Ends the test, because the entry is dereferenced just below.
    ASSERT_NE(e, nullptr) << "neither registered nor listed as waiting";
    ++registered;
    EXPECT_EQ(e->async != nullptr, c["mode"] == "async");
    // Grows by one accepted argument per round. For arguments a and b the calls send nothing, then
    // a bad a, then a good a alone, then a good a with a bad b. A command that reads b before a
    // fails here, so the listed order is binding.
    json payload = json::object();
    for (const json& arg : c["args"]) {
      const std::string key = arg["key"], kind = arg["kind"];
      const std::string prefix = fmt::format("invalid args `{}` for command `{}`: ", key, name);
      // An absent optional argument is no error, so for those only the wrong type is tried.
      if (!kind.starts_with("optional")) {
        IpcAnswer a = call(name, payload);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.json, json(prefix + fmt::format("command {} missing required key {}", name, key)).dump());
      }
      auto [bad, text] = wrong_value(kind);
      // The bad value goes into a copy, so it does not spoil the payload of the next rounds.
      json with_bad = payload;
      with_bad[key] = bad;
      IpcAnswer a = call(name, with_bad);
      EXPECT_FALSE(a.ok);
      if (text.empty()) EXPECT_TRUE(json::parse(a.json).get<std::string>().starts_with(prefix)) << a.json;
      else EXPECT_EQ(a.json, json(prefix + text).dump());
      payload[key] = accepted_value(kind);
    }
    // With every argument read, the first state it takes is the one it names as missing.
    if (!c["args"].empty() && !c["states"].empty()) {
      // The payload now satisfies every listed argument, so the remaining obstacle is the state.
      // The error must name the first one in the list, which binds the order in which states are
      // taken.
      IpcAnswer a = call(name, payload);
      EXPECT_EQ(a.json, json(fmt::format("state not managed for field `{}` on command `{}`. You "
                                         "must call `.manage()` before using this command",
                                         c["states"][0]["key"].get<std::string>(), name))
                            .dump());
    }
  }
  // Covers the opposite direction: the loop finds listed commands that are not registered, and the
  // count finds registered ones that are not listed.
  EXPECT_EQ(table.size(), registered) << "a command is registered that the list does not name";
}

}  // namespace
}  // namespace sorvel::commands
