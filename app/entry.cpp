#include "app/entry.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/cli/cli.h"
#include "app/terminal/output.h"

namespace sorvel {

void prepare_process() {
  // A write to a closed pipe or socket must fail with EPIPE, not kill the process.
  signal(SIGPIPE, SIG_IGN);
  // Keep 0-2 taken, so no file opened later gets one of them and receives stray output.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (n >= 0 && n != fd) {
        dup2(n, fd);
        close(n);
      }
    }
  }
}

int run_entry(const std::function<cli::CliOutcome()>& run_cli,
              const std::function<void()>& run_desktop) {
  cli::CliOutcome outcome = run_cli();
  if (!outcome) {
    print_failure(outcome.error());
    return 1;
  }
  if (*outcome) return 0;
  run_desktop();
  return 0;
}

}  // namespace sorvel
