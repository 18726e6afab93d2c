#pragma once
// The envelope every IPC message of the bridge script carries, and the check the shell makes
// before a call goes anywhere: the launch key (which only the bridge in the application's own
// page holds), the page origin the bridge saw, and the frame condition that the main view
// shows the application's own page at that moment.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorvel::shell {

struct IpcEnvelope {
  std::string cmd;
  nlohmann::json args;  // an empty object when the message had none
};

// The call, or why it is refused ("not an object", "missing or wrong launch key", "foreign
// origin", "not from the application's own page", "no command name"). The reason is for the
// log only; the page is told no more than that the call was refused.
std::expected<IpcEnvelope, std::string> check_envelope(const nlohmann::json& message,
                                                       std::string_view launch_key,
                                                       std::string_view own_origin,
                                                       bool main_frame_is_ours);

}  // namespace sorvel::shell
