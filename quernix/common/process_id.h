#pragma once

// The id of the calling process without a system call each time: the C library asks the kernel
// on every getpid, and the commit path checks it for every data sync it starts and ends (to tell
// a child of fork, which must not use its parent's requests). A child of fork sees its own id.

#include <sys/types.h>

namespace quernix {

pid_t current_process_id();

}  // namespace quernix
