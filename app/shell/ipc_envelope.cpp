/*
 * Turns one raw message into a command with its arguments, or into the text of the first check it
 * fails. The order is fixed, so a message with several faults is reported by the earliest.
 */
#include "app/shell/ipc_envelope.h"

#include "core/util/secret.h"

namespace sorvel::shell {

std::expected<IpcEnvelope, std::string> check_envelope(const nlohmann::json& m,
                                                       std::string_view launch_key,
                                                       std::string_view own_origin,
                                                       bool main_frame_is_ours) {
  if (!m.is_object()) return std::unexpected(std::string("not an object"));
  auto key = m.find("key");
  // The type is tested before get_ref, which throws on a value that is not a string. The
  // comparison takes constant time so that its duration does not tell how much of a guessed key
  // was right.
  if (key == m.end() || !key->is_string() ||
      !core::constant_time_eq(key->get_ref<const std::string&>(), launch_key))
    return std::unexpected(std::string("missing or wrong launch key"));
  auto origin = m.find("origin");
  if (origin == m.end() || !origin->is_string() || origin->get_ref<const std::string&>() != own_origin)
    return std::unexpected(std::string("foreign origin"));
  if (!main_frame_is_ours) return std::unexpected(std::string("not from the application's own page"));
  auto cmd = m.find("cmd");
  if (cmd == m.end() || !cmd->is_string()) return std::unexpected(std::string("no command name"));
  auto args = m.find("args");
  // The default stands in for a missing "args" alone; a null or an array that was sent is passed
  // on as it is.
  return IpcEnvelope{cmd->get<std::string>(), args != m.end() ? *args : nlohmann::json::object()};
}

}  // namespace sorvel::shell
