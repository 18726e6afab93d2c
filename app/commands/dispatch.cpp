/*
 * Turns a named call with a JSON or byte payload into one JSON answer. invoke_handler finds the
 * command in a table bucketed by name length, then runs it in place or spawns run_async; both
 * paths pass the result through answer_of and turn an exception into an error answer. Commands
 * read their arguments through Args, whose typed getters build on lookup and required and return a
 * ready error text instead of throwing. The table takes no lock, so registration has to be
 * finished before other threads route calls through it.
 */
#include "app/commands/dispatch.h"

#include <fmt/format.h>

#include <cstring>
#include <exception>

#include "core/util/log.h"
#include "core/util/record.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;

constexpr std::string_view kDispatchLog = "sorvel_lib::commands";

}  // namespace

std::string invalid_type(const json& v, std::string_view expected) { return core::invalid_type(v, expected); }

namespace {

// A value of the record reader's kinds, or its failure text.
template <class T>
std::expected<T, std::string> read_as(const json& v) {
  T out{};
  // read_value gives a text on failure and nothing on success, so a present value here is the
  // error.
  if (auto e = core::read_value(v, out)) return std::unexpected(std::move(*e));
  return out;
}

// Takes the call and the command by value so that both live in the coroutine frame: Args keeps a
// reference to the call, and a coroutine lambda uses its captures from inside fn until it
// finishes.
boost::asio::awaitable<void> run_async(IpcCall call, AsyncCommand fn) {
  IpcAnswer answer;
  try {
    Args args(call);
    CommandResult r = co_await fn(args);
    answer = answer_of(r);
  } catch (const std::exception& e) {
    // A command must not throw; if one does, its call still gets an answer.
    log::error(kDispatchLog, "[commands] {} failed unexpectedly: {}", call.name, e.what());
    answer = {false, core::dump_compact(json(fmt::format("command {} failed: {}", call.name, e.what())))};
  }
  // Stands outside the try block, so an exception from the callback itself cannot lead to a second
  // answer.
  call.answer(std::move(answer));
}

}  // namespace

std::string Args::wrap(std::string_view key, std::string_view failure) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, call_.name, failure);
}

std::string Args::state_missing(std::string_view key) const {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
      "this command",
      key, call_.name);
}

// A payload that is JSON but not an object, such as an array, counts as having no keys. A key sent
// as null is found: the result then points to a JSON null and is not a null pointer. The pointer
// leads into the call's payload and is valid only as long as the call.
Args::R<const json*> Args::lookup(std::string_view key) const {
  if (std::holds_alternative<RawBytes>(call_.payload)) {
    return std::unexpected(wrap(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                         call_.name, key)));
  }
  const json& p = std::get<json>(call_.payload);
  if (!p.is_object()) return nullptr;
  auto it = p.find(key);
  if (it == p.end()) return nullptr;
  return &*it;
}

// Tests for absence only. A key sent as null passes, so text() answers it with "invalid type:
// null, expected a string" and not with the missing-key text.
Args::R<const json*> Args::required(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return v;
  if (*v == nullptr) {
    return std::unexpected(
        wrap(key, fmt::format("command {} missing required key {}", call_.name, key)));
  }
  return v;
}

Args::R<const json*> Args::object_value(std::string_view key) const {
  auto v = required(key);
  if (!v) return v;
  if (!(*v)->is_object()) return std::unexpected(wrap(key, invalid_type(**v, "a map")));
  return v;
}

Args::R<std::string> Args::text(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(wrap(key, invalid_type(**v, "a string")));
  return (*v)->get<std::string>();
}

// Absent and null both give none, but a value of another type is still an error and is not treated
// as absent. The other optional getters follow the same rule.
Args::R<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>();
  if (!(*v)->is_string()) return std::unexpected(wrap(key, invalid_type(**v, "a string")));
  return (*v)->get<std::string>();
}

Args::R<bool> Args::boolean(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return std::unexpected(wrap(key, invalid_type(**v, "a boolean")));
  return (*v)->get<bool>();
}

Args::R<std::optional<bool>> Args::opt_boolean(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr || (*v)->is_null()) return std::optional<bool>();
  if (!(*v)->is_boolean()) return std::unexpected(wrap(key, invalid_type(**v, "a boolean")));
  return (*v)->get<bool>();
}

Args::R<std::uint32_t> Args::u32(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  auto u = read_as<std::uint32_t>(**v);
  if (!u) return std::unexpected(wrap(key, u.error()));
  return *u;
}

Args::R<std::optional<std::uint32_t>> Args::opt_u32(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::uint32_t>();
  auto u = read_as<std::uint32_t>(**v);
  if (!u) return std::unexpected(wrap(key, u.error()));
  return *u;
}

Args::R<std::uint64_t> Args::u64(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  auto u = read_as<std::uint64_t>(**v);
  if (!u) return std::unexpected(wrap(key, u.error()));
  return *u;
}

Args::R<std::optional<std::uint64_t>> Args::opt_u64(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::uint64_t>();
  auto u = read_as<std::uint64_t>(**v);
  if (!u) return std::unexpected(wrap(key, u.error()));
  return *u;
}

Args::R<std::int64_t> Args::i64(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  auto i = read_as<std::int64_t>(**v);
  if (!i) return std::unexpected(wrap(key, i.error()));
  return *i;
}

Args::R<std::vector<std::string>> Args::texts(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  auto texts = read_as<std::vector<std::string>>(**v);
  if (!texts) return std::unexpected(wrap(key, texts.error()));
  return std::move(*texts);
}

// Reads a JSON array of numbers from 0 to 255 under the key. A call whose whole payload is raw
// bytes has already been refused in lookup.
Args::R<RawBytes> Args::bytes(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  auto bytes = read_as<RawBytes>(**v);
  if (!bytes) return std::unexpected(wrap(key, bytes.error()));
  return std::move(*bytes);
}

Args::R<json> Args::value(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  return **v;
}

Args::R<std::optional<json>> Args::opt_value(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr || (*v)->is_null()) return std::optional<json>();
  return std::optional<json>(**v);
}

// Checks the outer shape alone: the first element that is not an object ends the read with its own
// type in the text. The fields inside are left to the command.
Args::R<json> Args::records(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_array()) return std::unexpected(wrap(key, invalid_type(**v, "a sequence")));
  for (const json& e : **v) {
    if (!e.is_object()) return std::unexpected(wrap(key, invalid_type(e, "a map")));
  }
  return **v;
}

Args::R<std::optional<json>> Args::opt_records(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr || (*v)->is_null()) return std::optional<json>();
  auto r = records(key);
  if (!r) return std::unexpected(r.error());
  return std::optional<json>(std::move(*r));
}

// Accepts "all" as name `all` with null content, and {"folder": "work"} as name `folder` with
// content "work". The name must match a variant exactly, including case. Whether a variant may
// carry content is not checked, so {"all": 1} passes too and the caller has to look at the content
// where it matters.
Args::R<Args::Variant> Args::enumeration(std::string_view key,
                                         const std::vector<std::string_view>& variants) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  const json& j = **v;
  Variant out;
  if (j.is_string()) {
    out.name = j.get<std::string>();
  } else if (j.is_object() && j.size() == 1) {
    out.name = j.begin().key();
    out.content = j.begin().value();
  } else {
    return std::unexpected(wrap(key, invalid_type(j, "a string or a map of one key")));
  }
  for (std::string_view name : variants) {
    if (name == out.name) return out;
  }
  std::string list;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    list += fmt::format("{}`{}`", i == 0 ? "" : ", ", variants[i]);
  }
  return std::unexpected(wrap(key, fmt::format("unknown variant `{}`, expected one of {}", out.name, list)));
}

bool CommandTable::add(Entry e) {
  if (e.name.empty() || e.name.size() > kMaxName || contains(e.name)) return false;
  // Growing a bucket can move its entries, so a pointer from find() must not be kept across a
  // later registration.
  by_length_[e.name.size()].push_back(std::move(e));
  return true;
}

bool CommandTable::add_sync(std::string name, SyncCommand fn) {
  return add(Entry{std::move(name), std::move(fn), nullptr});
}

bool CommandTable::add_async(std::string name, AsyncCommand fn) {
  return add(Entry{std::move(name), nullptr, std::move(fn)});
}

std::size_t CommandTable::size() const {
  std::size_t n = 0;
  for (const auto& bucket : by_length_) n += bucket.size();
  return n;
}

// The length check also guards the array index: there are 65 buckets, so a name of 64 bytes uses
// the last one. Names in a bucket share one length, which lets memcmp compare exactly that many
// bytes.
const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  if (name.empty() || name.size() > kMaxName) return nullptr;
  for (const Entry& e : by_length_[name.size()]) {
    if (std::memcmp(e.name.data(), name.data(), name.size()) == 0) return &e;
  }
  return nullptr;
}

// Built on first use, so an owner may register from a static initialiser without depending on the
// order of source files.
CommandTable& command_table() {
  static CommandTable table;
  return table;
}

namespace {
constexpr std::uint8_t kRawJsonSubtype = 0x52;  // JSON itself has no binary values
}  // namespace

// Carries the text as a binary value whose subtype marks it. answer_of recognises it only as the
// whole result; nested inside another value it would be written as an ordinary binary value.
json raw_json(std::string text) {
  return json::binary(json::binary_t::container_type(text.begin(), text.end()), kRawJsonSubtype);
}

std::optional<std::string> raw_json_text(const json& v) {
  if (!v.is_binary() || !v.get_binary().has_subtype() || v.get_binary().subtype() != kRawJsonSubtype)
    return std::nullopt;
  const auto& bytes = v.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

// Raw text is passed on unparsed, for an error as well as for a value, so its writer must supply
// valid JSON. For other values dump() throws on invalid UTF-8, and the answer then becomes an
// error even if the command succeeded.
IpcAnswer answer_of(const CommandResult& result) {
  const json& v = result ? *result : result.error();
  if (auto raw = raw_json_text(v)) return {result.has_value(), std::move(*raw)};
  try {
    // Strict: a value that is not valid UTF-8 is an error, never silently altered data.
    return {result.has_value(), v.dump()};
  } catch (const json::exception& e) {
    return {false, core::dump_compact(json(fmt::format("JSON error: {}", e.what())))};
  }
}

bool invoke_handler(IpcCall call, const CommandTable& table, AsyncRuntime& runtime) {
  const CommandTable::Entry* entry = table.find(call.name);
  if (entry == nullptr) return false;
  if (entry->async) {
    runtime.spawn(run_async(std::move(call), entry->async));
    return true;
  }
  IpcAnswer answer;
  try {
    Args args(call);
    // Runs on the caller's thread, so a slow synchronous command holds up whoever routed the call.
    answer = answer_of(entry->sync(args));
  } catch (const std::exception& e) {
    log::error(kDispatchLog, "[commands] {} failed unexpectedly: {}", call.name, e.what());
    answer = {false, core::dump_compact(json(fmt::format("command {} failed: {}", call.name, e.what())))};
  }
  call.answer(std::move(answer));
  return true;
}

}  // namespace sorvel::commands
