/*
 * Checks the arguments of a service command against a static table and builds a new object from
 * the values that pass. check_service_args finds the row of the command, wraps the payload in the
 * dispatcher's argument reader and hands each declared argument to read_one, in table order. The
 * first failure ends the check and its text is returned. Keys that are not declared are not
 * copied, so the handler sees just what the table names.
 */
#include "app/shell/service_args.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/commands/dispatch.h"

namespace sorvel::shell {
namespace {

using nlohmann::json;

// These lists are named constants because ServiceCommand holds a span, which does not own what it
// points to; they have to live as long as the table.
constexpr ServiceArg kDialogOpen[] = {{"directory", ArgKind::OptBool}, {"multiple", ArgKind::OptBool},
                                      {"title", ArgKind::OptText}, {"defaultPath", ArgKind::OptText},
                                      {"filters", ArgKind::OptFilters}};
constexpr ServiceArg kDialogSave[] = {{"title", ArgKind::OptText}, {"defaultPath", ArgKind::OptText},
                                      {"filters", ArgKind::OptFilters}};
constexpr ServiceArg kDialogMessage[] = {{"message", ArgKind::OptText}};
constexpr ServiceArg kWriteText[] = {{"text", ArgKind::Text}};
constexpr ServiceArg kOpenUrl[] = {{"url", ArgKind::Text}};
constexpr ServiceArg kReveal[] = {{"path", ArgKind::Text}};
constexpr ServiceArg kExit[] = {{"code", ArgKind::OptI32}};
constexpr ServiceArg kFullscreen[] = {{"fullscreen", ArgKind::Bool}};
constexpr ServiceArg kSize[] = {{"width", ArgKind::U32}, {"height", ArgKind::U32}};
constexpr ServiceArg kPosition[] = {{"x", ArgKind::I32}, {"y", ArgKind::I32}};

// A command with arguments that is added to the handler needs its row here too. Without one the
// check passes and returns an empty object, and a handler that reads args.at("width") would throw.
constexpr ServiceCommand kCommands[] = {
    {"plugin:app|name", {}},
    {"plugin:app|version", {}},
    {"plugin:app|identifier", {}},
    {"plugin:app|shell_version", {}},
    {"plugin:app|supports_multiple_windows", {}},
    {"plugin:updater|check", {}},
    {"plugin:updater|download", {}},
    {"plugin:updater|download_and_install", {}},
    {"plugin:updater|install", {}},
    {"plugin:event|listen", {}},
    {"plugin:event|unlisten", {}},
    {"plugin:dialog|open", kDialogOpen},
    {"plugin:dialog|save", kDialogSave},
    {"plugin:dialog|message", kDialogMessage},
    {"plugin:clipboard|read_text", {}},
    {"plugin:clipboard|write_text", kWriteText},
    {"plugin:opener|open_url", kOpenUrl},
    {"plugin:opener|reveal_item_in_dir", kReveal},
    {"plugin:process|exit", kExit},
    {"plugin:process|restart", {}},
    {"plugin:window|is_maximized", {}},
    {"plugin:window|is_minimized", {}},
    {"plugin:window|is_fullscreen", {}},
    {"plugin:window|is_visible", {}},
    {"plugin:window|is_focused", {}},
    {"plugin:window|is_resizable", {}},
    {"plugin:window|title", {}},
    {"plugin:window|scale_factor", {}},
    {"plugin:window|inner_size", {}},
    {"plugin:window|outer_size", {}},
    {"plugin:window|inner_position", {}},
    {"plugin:window|outer_position", {}},
    {"plugin:window|maximize", {}},
    {"plugin:window|unmaximize", {}},
    {"plugin:window|toggle_maximize", {}},
    {"plugin:window|internal_toggle_maximize", {}},
    {"plugin:window|minimize", {}},
    {"plugin:window|set_fullscreen", kFullscreen},
    {"plugin:window|set_size", kSize},
    {"plugin:window|set_position", kPosition},
    {"plugin:window|close", {}},
    {"plugin:window|destroy", {}},
};

// The dispatcher's reader does not know i32: read as i64 and refuse what does not fit, in its
// wording.
std::expected<std::int32_t, std::string> read_i32(const commands::Args& a, std::string_view key) {
  auto v = a.i64(key);
  if (!v) return std::unexpected(v.error());
  // For example 4294967296 fits i64 but is above 2147483647, so it is refused here. A value that
  // is no integer has already failed above, which is why that text names i64.
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(a.wrap(key, fmt::format("invalid value: integer `{}`, expected i32", *v)));
  return static_cast<std::int32_t>(*v);
}

// Rebuilds each filter from its name and extensions, so other members are dropped. An empty
// extension is refused, since it would give a pattern that ends in a bare dot; an empty list of
// extensions passes.
std::expected<json, std::string> read_filters(const commands::Args& a, std::string_view key) {
  auto list = a.records(key);
  if (!list) return std::unexpected(list.error());
  json out = json::array();
  for (const json& f : *list) {
    auto name = f.find("name");
    auto exts = f.find("extensions");
    bool ok = name != f.end() && name->is_string() && exts != f.end() && exts->is_array();
    // The guard matters: without it a filter that lacks "extensions" would be dereferenced at its
    // end iterator.
    if (ok)
      for (const json& e : *exts) ok &= e.is_string() && !e.get_ref<const std::string&>().empty();
    if (!ok) return std::unexpected(a.wrap(key, "invalid value: expected filters with a name and a list of extensions"));
    out.push_back(json{{"name", *name}, {"extensions", *exts}});
  }
  return out;
}

// Reads one declared argument into `out` under its own key, or returns the reader's error and
// leaves `out` as it was.
std::expected<void, std::string> read_one(const commands::Args& a, const nlohmann::json& given,
                                          const ServiceArg& arg, json& out) {
  const std::string key(arg.key);
  auto put = [&](auto r) -> std::expected<void, std::string> {
    if (!r) return std::unexpected(r.error());
    out[key] = *r;
    return {};
  };
  // Here the result is two layers deep: the outer one is a failed read, the inner one an absent
  // value. An absent value succeeds and adds no key.
  auto put_opt = [&](auto r) -> std::expected<void, std::string> {
    if (!r) return std::unexpected(r.error());
    if (*r) out[key] = **r;
    return {};
  };
  switch (arg.kind) {
    case ArgKind::Text: return put(a.text(key));
    case ArgKind::OptText: return put_opt(a.opt_text(key));
    case ArgKind::Bool: return put(a.boolean(key));
    case ArgKind::OptBool: return put_opt(a.opt_boolean(key));
    case ArgKind::U32: return put(a.u32(key));
    case ArgKind::I32: return put(read_i32(a, key));
    case ArgKind::OptFilters: {
      // The list reader is used for required values, so a missing or null key is settled here
      // first. A payload that is no object, such as an array, takes the end iterator and counts as
      // having no such key.
      auto it = given.is_object() ? given.find(key) : given.end();
      if (it == given.end() || it->is_null()) return {};
      return put(read_filters(a, key));
    }
    case ArgKind::OptI32: {
      auto it = given.is_object() ? given.find(key) : given.end();
      if (it == given.end() || it->is_null()) return {};
      return put(read_i32(a, key));
    }
  }
  return {};
}

}  // namespace

std::span<const ServiceCommand> service_commands() { return kCommands; }

std::expected<nlohmann::json, std::string> check_service_args(std::string_view command,
                                                              const nlohmann::json& args) {
  json out = json::object();
  for (const ServiceCommand& c : kCommands) {
    if (c.name != command) continue;
    commands::IpcCall call;
    // The name is needed for the error texts, which quote the command beside the key.
    call.name = std::string(command);
    call.payload = args;
    commands::Args a(call);
    for (const ServiceArg& arg : c.args) {
      if (auto r = read_one(a, args, arg, out); !r) return std::unexpected(r.error());
    }
    // Names are unique in the table, so the search stops here. With no declared arguments the
    // result is an empty object whatever the payload was, even a plain string.
    break;
  }
  return out;
}

}  // namespace sorvel::shell
