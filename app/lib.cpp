#include "app/lib.h"

#include <cstdio>

namespace sorvel {

void run_desktop_app() {
  std::fputs("Sorvel 4.2.0: the desktop application is not part of this build yet.\n", stderr);
}

}  // namespace sorvel
