// Starting the window: the window module is embedded in the executable (see app/CMakeLists.txt)
// and opened only here, so a command-line run never maps it or the desktop libraries it needs.
// Its references to the rest of the program resolve against the full program, which is open
// already and shares its names.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>

#include "app/desktop/crash_log.h"
#include "app/embedded_module.h"
#include "app/lib.h"

// Defined by the executable's generated image source; absent (null) in test programs, which link
// the window's code directly.
extern "C" {
extern const char sorvel_window_image_begin[] __attribute__((weak));
extern const char sorvel_window_image_end[] __attribute__((weak));
}

namespace sorvel {
namespace {

using WindowMain = int (*)();

std::expected<WindowMain, std::string> open_window_module() {
  auto entry = open_embedded_module("sorvel-window", "window module",
                                    {sorvel_window_image_begin, sorvel_window_image_end},
                                    RTLD_NOW | RTLD_LOCAL, "sorvel_window_main");
  if (!entry) return std::unexpected(entry.error());
  return reinterpret_cast<WindowMain>(*entry);
}

}  // namespace

void run_desktop_app() {
  auto window_main = open_window_module();
  int status = window_main ? (*window_main)() : desktop::report_startup_failure(window_main.error());
  if (status != 0) {
    std::fflush(nullptr);
    std::exit(status);
  }
}

}  // namespace sorvel
