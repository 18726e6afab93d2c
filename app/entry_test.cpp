#include "app/entry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace sorvel {
namespace {

struct ProcRun {
  int status = -1;        // exit status, or -signal when killed
  std::string out, err;
};

// Runs the real executable; `close_stdout` starts it with descriptor 1 closed,
// `broken_stdout` with descriptor 1 a pipe whose reading end is already closed.
ProcRun run_sorvel(std::vector<std::string> args, bool close_stdout = false, bool broken_stdout = false) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    if (close_stdout) close(1);
    signal(SIGPIPE, SIG_DFL);  // as a shell would start it
    std::vector<char*> argv{const_cast<char*>(SORVEL_EXE)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(SORVEL_EXE, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (broken_stdout) close(out[0]);
  ProcRun r;
  auto drain = [](int fd, std::string& into) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<std::size_t>(n));
    close(fd);
  };
  if (!broken_stdout) drain(out[0], r.out);
  drain(err[0], r.err);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  return r;
}

TEST(ProcessEntry, HelpVersionAndUsageErrorsGiveTheirStatuses) {
  ProcRun help = run_sorvel({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: sorvel"), std::string::npos);
  EXPECT_NE(help.out.find("--tray"), std::string::npos);

  ProcRun version = run_sorvel({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "sorvel 4.2.0\n");

  ProcRun bad = run_sorvel({"--no-such-flag"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.out.empty());
  EXPECT_NE(bad.err.find("--no-such-flag"), std::string::npos);
  EXPECT_NE(bad.err.find("Usage: sorvel"), std::string::npos);

  ProcRun unknown = run_sorvel({"no-such-subcommand"});
  EXPECT_EQ(unknown.status, 2);
}

TEST(ProcessEntry, SurvivesAClosedOrBrokenStandardOutput) {
  EXPECT_EQ(run_sorvel({"--help"}, /*close_stdout=*/true).status, 0);
  // Without SIGPIPE ignored the write would end the process with a signal.
  EXPECT_EQ(run_sorvel({"--help"}, false, /*broken_stdout=*/true).status, 0);
}

TEST(ProcessEntry, OutcomeDecidesStatusAndDesktopStart) {
  struct Case {
    cli::CliOutcome outcome;
    int status;
    bool desktop;
    std::string err;
  };
  const Case cases[] = {
      {true, 0, false, ""},
      {false, 0, true, ""},
      {std::unexpected(std::string("vault locked")), 1, false, "Error: vault locked\n"},
      {std::unexpected(std::string()), 1, false, "Error: \n"},
      {std::unexpected(std::string("a\xC3\xA9 " + std::string(300, 'x'))), 1, false,
       "Error: a\xC3\xA9 " + std::string(300, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    bool started = false;
    testing::internal::CaptureStderr();
    int status = run_entry([&] { return c.outcome; }, [&] { started = true; });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(started, c.desktop);
    EXPECT_EQ(err, c.err);
  }
}

TEST(ProcessEntry, TraySetsTheEnvironmentAndLeavesTheDesktopToStart) {
  unsetenv("SORVEL_TRAY_ONLY");
  std::vector<std::string> none{"sorvel"};
  EXPECT_EQ(cli::run_cli(none), false);
  EXPECT_EQ(std::getenv("SORVEL_TRAY_ONLY"), nullptr);
  std::vector<std::string> tray{"sorvel", "--tray"};
  EXPECT_EQ(cli::run_cli(tray), false);
  ASSERT_NE(std::getenv("SORVEL_TRAY_ONLY"), nullptr);
  EXPECT_STREQ(std::getenv("SORVEL_TRAY_ONLY"), "1");
  unsetenv("SORVEL_TRAY_ONLY");
}

}  // namespace
}  // namespace sorvel
