#pragma once
// The full program, carried inside the executable as a module and opened only when a command
// needs more than the command line's quick start can answer: the desktop, serve mode, MCP,
// the commands that open the vault's files or the credential store.

namespace sorvel {

// Opens the full program and runs it with the process's own arguments, giving its exit status.
// When it cannot be opened, says why on standard error ("Error: ...") and gives 1.
int run_full_program(int argc, char** argv);

}  // namespace sorvel

// The full program's entry, found by this name: prepares the process, runs the command line or
// the desktop as `sorvel` does, and gives the exit status.
extern "C" int sorvel_program_main(int argc, char** argv);
