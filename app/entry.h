#pragma once
// The process entry: the command line first, the desktop application otherwise.

namespace sorvel {

// Prepares the process (SIGPIPE ignored, closed descriptors 0-2 reopened on /dev/null),
// offers the command line to the command-line client and starts the desktop application
// when the client does not take it. Returns the exit status.
int process_main();

}  // namespace sorvel
