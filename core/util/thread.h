#pragma once
// Names the calling thread. Linux keeps 15 bytes of a thread name: the name is cut there on a
// character boundary and the full name is logged at debug level.

#include <string_view>
#include <vector>

namespace sorvel::core {

void set_thread_name(std::string_view name);

// The CPUs the calling thread may run on, in ascending order (empty when the kernel does not
// say).
std::vector<int> allowed_cpus();

// Keeps the calling thread on one CPU; false (the thread left as it was) when the kernel
// refuses.
bool pin_thread_to_cpu(int cpu);

}  // namespace sorvel::core
