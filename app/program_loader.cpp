#include "app/program_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "app/embedded_module.h"

// Defined by the executable's generated image source; absent (null) in test programs.
extern "C" {
extern const char sorvel_program_image_begin[] __attribute__((weak));
extern const char sorvel_program_image_end[] __attribute__((weak));
}

namespace sorvel {

int run_full_program(int argc, char** argv) {
  // Global, so that the window module, opened later, finds the program's names.
  auto program_main = open_embedded_module("sorvel-program", "full program",
                                           {sorvel_program_image_begin, sorvel_program_image_end},
                                           RTLD_NOW | RTLD_GLOBAL, "sorvel_program_main");
  if (!program_main) {
    std::string line = "Error: " + program_main.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
  }
  return reinterpret_cast<int (*)(int, char**)>(*program_main)(argc, argv);
}

}  // namespace sorvel
