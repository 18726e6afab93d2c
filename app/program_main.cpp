// The full program's entry: the module the executable carries and opens for every command its
// quick start does not answer (app/program_loader.h).
#include <memory>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/entry.h"
#include "app/lib.h"
#include "app/program_loader.h"

// The window's script engine is built without RTTI and releases its shared pointers through the
// control-block code of the full program, whose names it binds to. This file is compiled without
// UBSan's vptr check and comes first in the module's link, so its copy of that code is the one
// the engine binds to, and a sanitized build can show the real interface.
[[gnu::used]] void sorvel_release_shared(std::shared_ptr<int>& p) { p.reset(); }

extern "C" int sorvel_program_main(int argc, char** argv) {
  sorvel::prepare_process();
  std::vector<std::string> args(argv, argv + argc);
  return sorvel::run_entry([&] { return sorvel::cli::run_cli(args); }, [] { sorvel::run_desktop_app(); });
}
