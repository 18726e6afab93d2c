#pragma once
// What a command prints on standard output. Every write goes through here, so that a write,
// flush or close that fails turns the command into a failure instead of a success with its
// output lost (a full disk, a closed pipe), and so that text other programs chose cannot drive
// the user's terminal.

#include <expected>
#include <string>
#include <string_view>

namespace sorvel {

// `text` on standard output, flushed. The first failure is kept for finish_stdout.
void write_stdout(std::string_view text);

// Flushes and closes standard output after a command that succeeded. Nothing written after it
// reaches the output. The failure of the first write, flush or close that failed: "write error:
// {}" with the system's description, or the empty message for a reader that went away (EPIPE),
// which the process entry ends with status 1 and no line.
std::expected<void, std::string> finish_stdout();

// "Error: {message}" and a newline on standard error; nothing for the empty message.
void print_failure(std::string_view message);

// `text` with C0 controls, DEL and C1 controls (U+0080 to U+009F) written as "\xNN" in lower
// case hexadecimal, for texts that API clients or other programs chose (request targets, client
// names, paths and project names in tools' files). Invalid UTF-8 bytes are written the same way.
std::string terminal_safe(std::string_view text);

}  // namespace sorvel
