#pragma once
// Shared modules carried inside the executable file: the full program (opened by the
// command-line front when a command needs more than it can answer) and the window (opened by
// the full program when the desktop starts). Their bytes come from the running executable
// itself, never from a path another program could name, and are opened from a sealed anonymous
// in-memory file, so a module always matches the executable that carries it, and an update that
// replaces the executable replaces its modules with it.

#include <expected>
#include <string>
#include <string_view>

namespace sorvel {

// The bytes of one embedded module; both null where the executable carries none (test
// programs link the code itself).
struct EmbeddedImage {
  const char* begin = nullptr;
  const char* end = nullptr;
};

// Copies `image` into a sealed in-memory file named `name`, opens it with `dlopen_flags` and
// gives the address of its function `entry`. The in-memory file asks for no execute
// permission, so a system that refuses executable in-memory files (vm.memfd_noexec=2) still
// opens it. The file stays open for the life of the process: stack traces read the module's
// symbols through its path ("/memfd:<name>"). Errors name the module as `what` ("window
// module", ...).
std::expected<void*, std::string> open_embedded_module(const char* name, std::string_view what,
                                                       EmbeddedImage image, int dlopen_flags,
                                                       const char* entry);

}  // namespace sorvel
