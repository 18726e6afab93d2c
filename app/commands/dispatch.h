#pragma once
// The dispatcher of the user interface's own commands. The window shell hands it every call
// whose name does not begin with "plugin:"; it finds the command by exact name, reads the
// arguments from the call's JSON payload (or refuses a raw byte payload), takes the managed
// states the command declares, runs it inline or as a task on the async runtime, and answers
// the call exactly once with the command's JSON value or its error. It adds no checks of its
// own: who may call at all is decided by the shell before the call gets here.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/state/runtime.h"
#include "app/state/state_registry.h"
#include "core/util/json.h"


namespace sorvel::commands {

// The answer of one call: `ok` with the value as JSON text, or not `ok` with the error as JSON
// (a string for every failure of the dispatcher and of almost every command).
struct IpcAnswer {
  bool ok = false;
  std::string json;
};

using RawBytes = std::vector<std::uint8_t>;

struct IpcCall {
  std::string name;
  std::variant<nlohmann::json, RawBytes> payload = nlohmann::json::object();
  std::string window_label = "main";
  std::shared_ptr<StateRegistry> states;
  std::function<void(IpcAnswer)> answer;  // called exactly once
};

// A command's result: its value, or its error as JSON (usually its message text).
using CommandResult = std::expected<nlohmann::json, nlohmann::json>;

// A value the command has already written as JSON text, answered byte for byte (so the key
// order of its records survives; nlohmann::json keeps keys sorted).
nlohmann::json raw_json(std::string text);
// The text of a raw_json value; none for any other value.
std::optional<std::string> raw_json_text(const nlohmann::json& v);

// The reader's "invalid type: {found}, expected {expected}" text, for readers of records and
// variants.
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

// Reads one call's arguments. Every failure is already the full error text of the call
// ("invalid args `{key}` for command `{name}`: ...", or the state text).
class Args {
 public:
  explicit Args(const IpcCall& call) : call_(call) {}

  template <class T>
  using R = std::expected<T, std::string>;

  R<std::string> text(std::string_view key) const;
  R<std::optional<std::string>> opt_text(std::string_view key) const;
  R<bool> boolean(std::string_view key) const;
  R<std::optional<bool>> opt_boolean(std::string_view key) const;
  R<std::uint32_t> u32(std::string_view key) const;
  R<std::optional<std::uint32_t>> opt_u32(std::string_view key) const;
  R<std::uint64_t> u64(std::string_view key) const;
  R<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
  R<std::int64_t> i64(std::string_view key) const;
  R<std::vector<std::string>> texts(std::string_view key) const;
  R<RawBytes> bytes(std::string_view key) const;
  // A record: the object itself, handed to `read` (the owner's reader, which gives the
  // record or its own failure text).
  template <class T>
  R<T> record(std::string_view key,
              const std::function<std::expected<T, std::string>(const nlohmann::json&)>& read) const {
    auto v = object_value(key);
    if (!v) return std::unexpected(v.error());
    auto r = read(**v);
    if (!r) return std::unexpected(wrap(key, r.error()));
    return std::move(*r);
  }
  R<nlohmann::json> records(std::string_view key) const;  // an array of objects
  // The value as sent, for a record whose reader takes other forms than an object.
  R<nlohmann::json> value(std::string_view key) const;
  // The same for an optional argument: none when absent or null.
  R<std::optional<nlohmann::json>> opt_value(std::string_view key) const;
  R<std::optional<nlohmann::json>> opt_records(std::string_view key) const;
  // An enumeration: a string naming a variant without content, or an object of one key.
  // Gives the variant name and its content (null for a bare name).
  struct Variant {
    std::string name;
    nlohmann::json content;
  };
  R<Variant> enumeration(std::string_view key, const std::vector<std::string_view>& variants) const;

  template <class T>
  R<std::shared_ptr<T>> state(std::string_view key) const {
    std::shared_ptr<T> s = call_.states ? call_.states->get<T>() : nullptr;
    if (!s) return std::unexpected(state_missing(key));
    return s;
  }
  const std::string& window() const { return call_.window_label; }
  const std::string& command() const { return call_.name; }

  std::string wrap(std::string_view key, std::string_view failure) const;

 private:
  // The value under `key`: null pointer when absent; the failure text for a raw byte payload.
  R<const nlohmann::json*> lookup(std::string_view key) const;
  R<const nlohmann::json*> required(std::string_view key) const;  // absent: missing-key text
  R<const nlohmann::json*> object_value(std::string_view key) const;
  std::string state_missing(std::string_view key) const;

  const IpcCall& call_;
};

using SyncCommand = std::function<CommandResult(const Args&)>;
using AsyncCommand =
    std::function<boost::asio::awaitable<CommandResult>(const Args&)>;

// The commands the dispatcher knows, each registered once by its owner at start-up.
class CommandTable {
 public:
  // False when the name is taken or not 1 to 64 bytes long.
  bool add_sync(std::string name, SyncCommand fn);
  bool add_async(std::string name, AsyncCommand fn);
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  std::size_t size() const;

  struct Entry {
    std::string name;
    SyncCommand sync;
    AsyncCommand async;  // set for asynchronous commands
  };
  const Entry* find(std::string_view name) const;

 private:
  bool add(Entry e);
  static constexpr std::size_t kMaxName = 64;
  std::vector<Entry> by_length_[kMaxName + 1];  // matching compares only names of equal length
};

// The process-wide table that owners register their commands in.
CommandTable& command_table();

// Routes one call. True when the name is a command of `table`: the call is then answered (now,
// or later from a task on `runtime`). False when it is not: the call is released unanswered and
// the shell answers "Command {name} not found".
bool invoke_handler(IpcCall call, const CommandTable& table, AsyncRuntime& runtime);

// The answer for a command's result: its value written as JSON text (or "JSON error: {reason}"
// when that is impossible), or its error.
IpcAnswer answer_of(const CommandResult& result);

}  // namespace sorvel::commands
