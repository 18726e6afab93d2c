#pragma once
// The crash file ~/.sorvel-crash.log: panic entries written by the crash hook and the entry of
// a failed start. Entries are appended whole; the file is never truncated.

#include <string>
#include <string_view>

namespace sorvel::desktop {

// "[<time>] STARTUP FAILURE: <error>\n\n" and "[<time>] PANIC: <msg>\nLocation: <loc>\n\n".
std::string startup_failure_entry(std::string_view time, std::string_view error);
std::string panic_entry(std::string_view time, std::string_view message, std::string_view location);
// The current UTC time as the crash log writes it: RFC 3339 with "+00:00".
std::string crash_time_now();
// Appends one entry to ~/.sorvel-crash.log (created 0600); errors are ignored.
void append_crash_entry(const std::string& entry);
// A failed start of the desktop application: "fatal: the desktop application failed to start:
// <error>" logged and on standard error, and its entry appended. Gives status 1.
int report_startup_failure(const std::string& error);

// Installs the crash hook: an exception that ends the process (our panic) is appended as a
// panic entry and written to standard error before the previous hook runs.
void install_crash_hook();

}  // namespace sorvel::desktop
