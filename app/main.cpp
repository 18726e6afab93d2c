#include <memory>

#include "app/entry.h"

// The window's script engine is built without RTTI and releases its shared pointers through the
// control-block code of the executable that loads it. This file is compiled without UBSan's vptr
// check and comes first in the link, so its copy of that code is the one the engine binds to,
// and a sanitized build can show the real interface.
[[gnu::used]] void sorvel_release_shared(std::shared_ptr<int>& p) { p.reset(); }

int main(int argc, char** argv) { return sorvel::process_main(argc, argv); }
