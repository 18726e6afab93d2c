#pragma once
// What `sorvel serve` is asked to do, as the command line parses it (app/cli/command_tree.h):
// the records live with serve mode, which runs them, so that it needs nothing of the command
// line above it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>

namespace sorvel::cli {

struct ServeRun {
  std::optional<std::filesystem::path> vault;
  std::filesystem::path key_file;
  std::optional<std::filesystem::path> policy;
  std::optional<std::uint16_t> port;
  bool ssh_agent = false;
};
struct ServeInitKey {
  std::optional<std::filesystem::path> vault;
  std::filesystem::path out;
};
using ServeCommand = std::variant<ServeRun, ServeInitKey>;

}  // namespace sorvel::cli
