#include "quernix/common/process_id.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quernix {
namespace {

// The id is kept after the first call: a child of fork must still see its own, or it would use
// its parent's data sync requests.
TEST(ProcessId, IsTheCallersIdInTheParentAndInAChildOfFork) {
  ASSERT_EQ(current_process_id(), ::getpid());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(current_process_id() == ::getpid() && current_process_id() != getppid() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(current_process_id(), ::getpid());
}

}  // namespace
}  // namespace quernix
