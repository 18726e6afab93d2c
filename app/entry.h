#pragma once
// The process entry: the command line first, the desktop application otherwise. The executable's
// quick start (app/main.cpp) and the full program (app/program_main.cpp) both begin here.

#include <functional>

#include "app/cli/cli.h"

namespace sorvel {

// SIGPIPE ignored; standard descriptors 0-2 that are closed are reopened on /dev/null.
void prepare_process();

// Offers the command line to `run_cli`; an error message becomes "Error: <message>\n" on
// standard error and status 1; handled is status 0; not handled starts `run_desktop`, then 0.
int run_entry(const std::function<cli::CliOutcome()>& run_cli,
              const std::function<void()>& run_desktop);

}  // namespace sorvel
