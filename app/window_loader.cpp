// Starting the window: the window module's bytes are embedded in the executable (see
// app/CMakeLists.txt); they are copied into an anonymous in-memory file and opened from there, so
// the module always matches the executable that carries it, and a command-line run never maps it
// or the desktop libraries it needs.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>

#include "app/desktop/crash_log.h"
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

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

std::expected<WindowMain, std::string> open_window_module() {
  const char* begin = sorvel_window_image_begin;
  const char* end = sorvel_window_image_end;
  if (begin == nullptr || end == nullptr || end <= begin)
    return std::unexpected("this executable carries no window module");
  // The descriptor stays open for the life of the process: stack traces read the module's
  // symbols through its path.
  int fd = memfd_create("sorvel-window", MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("cannot make room for the window module"));
  for (const char* p = begin; p < end;) {
    ssize_t n = write(fd, p, static_cast<std::size_t>(end - p));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string error = errno_text("cannot write the window module");
      close(fd);
      return std::unexpected(error);
    }
    p += n;
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    close(fd);
    return std::unexpected(std::string("cannot load the window module: ") + (error ? error : "unknown error"));
  }
  void* entry = dlsym(handle, "sorvel_window_main");
  if (entry == nullptr) return std::unexpected("the window module has no entry");
  return reinterpret_cast<WindowMain>(entry);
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
