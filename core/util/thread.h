#pragma once
// Names the calling thread. Linux keeps 15 bytes of a thread name: the name is cut there on a
// character boundary and the full name is logged at debug level.

#include <string_view>

namespace sorvel::core {

void set_thread_name(std::string_view name);

}  // namespace sorvel::core
