/*
 * Exercises overlapping data syncs on real files and the error path on unusable descriptors. Each
 * worker thread starts its syncs before waiting for the first, so requests from several threads
 * can be pending together in the one shared context. Failures are counted per thread and asserted
 * after the joins.
 */
#include "quernix/directory/data_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "quernix/directory/test_support.h"

namespace quernix {
namespace {

// Completions come back in any order and any waiting thread may collect them: each request
// must still get its own outcome, and every wait must return.
TEST(PendingDataSync, SyncsStartedTogetherOnSeveralThreadsEachEndWithTheirOwnOutcome) {
  testing::TempFolder tmp;
  constexpr int kThreads = 4, kFiles = 24;
  std::vector<std::thread> threads;
  // Each thread touches just its own element, so the counters need no lock.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<int> fds;
      std::vector<PendingDataSync> syncs;
      for (int f = 0; f < kFiles; ++f) {
        const std::string name =
            (tmp.path() / ("f" + std::to_string(t) + "_" + std::to_string(f))).string();
        fds.push_back(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        if (::write(fds.back(), name.data(), name.size()) != static_cast<ssize_t>(name.size()))
          ++failures[t];
        auto started = PendingDataSync::start(fds.back());
        if (!started) {
          ++failures[t];
          continue;
        }
        // Growing the vector moves these objects, but the request each one owns stays at its heap
        // address, which its completion refers to.
        syncs.push_back(std::move(*started));
      }
      // Waiting newest first lets a thread collect completions of older requests, or of other
      // threads, before its own.
      for (auto it = syncs.rbegin(); it != syncs.rend(); ++it) {
        if (!it->wait()) ++failures[t];
        if (!it->wait()) ++failures[t];  // a second wait has nothing left to wait for
      }
      for (int fd : fds) ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(PendingDataSync, ADescriptorThatCannotBeSyncedGivesTheSystemsError) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int closed = ::dup(pipe_fds[0]);
  ::close(closed);
  const struct {
    const char* what;
    int fd;
    int error;
  } cases[] = {{"a pipe", pipe_fds[1], EINVAL}, {"a closed descriptor", closed, EBADF}};
  for (const auto& c : cases) {
    auto started = PendingDataSync::start(c.fd);
    // The error may come from start, when submission is refused and the direct sync fails, or from
    // wait; both count as the outcome.
    IoResult<void> outcome =
        started ? started->wait() : IoResult<void>(std::unexpected(started.error()));
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error().os_code(), c.error) << c.what;
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace quernix
