#include "app/desktop/crash_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/xdg/xdg_dirs.h"
#include "core/util/log.h"
#include "core/util/time.h"

namespace sorvel::desktop {
namespace {

std::terminate_handler previous_terminate = nullptr;

// C++ has no panic hook; an uncaught exception or a failed noexcept reaching std::terminate is
// our equivalent, so that is where the crash entry is written.
[[noreturn]] void crash_terminate() {
  std::string message = "unknown";
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (...) {
    }
  }
  std::string entry = panic_entry(crash_time_now(), message, "unknown:0:0");
  append_crash_entry(entry);
  std::fputs((entry + "\n").c_str(), stderr);
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

}  // namespace

std::string startup_failure_entry(std::string_view time, std::string_view error) {
  // g++ 12 -Wrestrict: a false report (memcpy overlap, char_traits.h) for literal + string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  return "[" + std::string(time) + "] STARTUP FAILURE: " + std::string(error) + "\n\n";
#pragma GCC diagnostic pop
}

std::string panic_entry(std::string_view time, std::string_view message, std::string_view location) {
  // g++ 12 -Wrestrict: a false report (memcpy overlap, char_traits.h) for literal + string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  return "[" + std::string(time) + "] PANIC: " + std::string(message) + "\nLocation: " + std::string(location) +
         "\n\n";
#pragma GCC diagnostic pop
}

std::string crash_time_now() {
  return core::format_rfc3339(core::utc_now(), core::UtcOffset::Numeric);
}

void append_crash_entry(const std::string& entry) {
  auto home = home_dir();
  if (!home) return;
  std::string path = (*home / ".sorvel-crash.log").string();
  // 0600: the entries can carry paths and error texts of the user's vault.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t off = 0;
  while (off < entry.size()) {
    ssize_t n = ::write(fd, entry.data() + off, entry.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

int report_startup_failure(const std::string& error) {
  std::string message = "fatal: the desktop application failed to start: " + error;
  log::error("sorvel_lib", "{}", message);
  std::fputs((message + "\n").c_str(), stderr);
  append_crash_entry(startup_failure_entry(crash_time_now(), error));
  return 1;
}

void install_crash_hook() { previous_terminate = std::set_terminate(crash_terminate); }

}  // namespace sorvel::desktop
