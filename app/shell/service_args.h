#pragma once
// The arguments of the shell's own service commands ("plugin:<service>|<command>"), checked
// before a command runs with the same texts as the dispatcher's argument errors, so that a
// value of the wrong kind is an answer to the page and never a failure inside the shell.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace sorvel::shell {

// OptFilters: a list of file filters, each {"name": text, "extensions": [text, ...]}.
enum class ArgKind { Text, OptText, Bool, OptBool, U32, I32, OptI32, OptFilters };

struct ServiceArg {
  std::string_view key;
  ArgKind kind;
};

struct ServiceCommand {
  std::string_view name;  // "plugin:window|set_size"
  std::span<const ServiceArg> args;
};

// Every service command the shell answers, with its arguments in checking order.
std::span<const ServiceCommand> service_commands();

// The arguments of `command` as an object holding each declared key with a value of its kind
// (absent optional ones left out), or the first failure's text. A command without arguments,
// or one the shell does not know, ignores what was sent.
std::expected<nlohmann::json, std::string> check_service_args(std::string_view command,
                                                              const nlohmann::json& args);

}  // namespace sorvel::shell
