// The `sorvel` executable: the command line's quick start. It answers help, version, argument
// errors and the commands that only talk to the local API with a token from the environment,
// loading nothing but the C library (the C++ runtime is linked in); everything else runs
// in the full program, which this same file carries (app/program_main.cpp).
#include <string>
#include <vector>

#include "app/cli/quick_cli.h"
#include "app/entry.h"
#include "app/program_loader.h"

int main(int argc, char** argv) {
  sorvel::prepare_process();
  std::vector<std::string> args(argv, argv + argc);
  if (auto quick = sorvel::cli::run_quick_cli(args))
    return sorvel::run_entry([&] { return *quick; }, [] {});
  return sorvel::run_full_program(argc, argv);
}
