#include "app/entry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "app/net/test_http_server.h"
#include "tests/cli_process.h"
#include "tests/peer.h"
#include "tests/peer_util.h"
#include "tests/temp_home.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;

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
  // Without SIGPIPE ignored the write would end the process with a signal; the reader that went
  // away makes it a failure without a message.
  ProcRun broken = run_sorvel({"--help"}, false, /*broken_stdout=*/true);
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "");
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
      {std::unexpected(std::string()), 1, false, ""},
      {std::unexpected(std::string("a\xC3\xA9 " + std::string(300, 'x'))), 1, false,
       "Error: a\xC3\xA9 " + std::string(300, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    bool started = false;
    ::testing::internal::CaptureStderr();
    int status = run_entry([&] { return c.outcome; }, [&] { started = true; });
    std::string err = ::testing::internal::GetCapturedStderr();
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

// A run of the real executable with the dynamic loader reporting every object it opened.
struct TracedRun {
  testing::CliRun run;
  std::string loaded;  // the loader's "file=..." lines
};

TracedRun run_traced(const testing::TempHome& home, const std::vector<std::string>& args,
                     std::map<std::string, std::string> env) {
  const fs::path trace = home.path / ("ld-trace-" + std::to_string(::getpid()));
  env["LD_DEBUG"] = "files";
  env["LD_DEBUG_OUTPUT"] = trace.string();
  TracedRun traced{testing::run_sorvel(args, home.env(env)), {}};
  for (const auto& entry : fs::directory_iterator(home.path)) {
    if (!entry.path().filename().string().starts_with(trace.filename().string())) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (line.find("file=") != std::string::npos) traced.loaded += line + "\n";
    fs::remove(entry.path());
  }
  return traced;
}

// Help, version, argument errors and the commands that only talk to the local API with a token
// from the environment are answered without the full program and the libraries it needs; every
// other command starts it, from the executable's own bytes.
TEST(ProcessEntry, OnlyCommandsThatNeedTheFullProgramStartIt) {
  testing::TempHome home;
  testing::ScriptedHttpServer api([](const testing::ScriptedRequest& r) {
    return testing::ScriptedReply{.body = R"({"path":")" + r.target + R"(","n":1})"};
  });
  const std::map<std::string, std::string> token = {{"SORVEL_API_TOKEN", "srvs_t"},
                                                    {"SORVEL_API_PORT", std::to_string(api.port())}};
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool full_program;
    int status;
    std::string out_start, err_start;
  };
  const Case cases[] = {
      {{"--version"}, {}, false, 0, "sorvel 4.2.0\n", ""},
      {{"--help"}, {}, false, 0, "Sorvel vault CLI\nUsage: sorvel", ""},
      {{"read"}, {}, false, 2, "", ""},
      {{"read", "notes/a b.md"}, token, false, 0, "{\n  \"path\": \"/api/pages/notes%2Fa%20b.md\",\n  \"n\": 1\n}\n", ""},
      {{"run", "--", "true"}, token, false, 0, "", ""},
      {{"ssh", "add", "no-such-key"}, token, true, 1, "", "Error: cannot read no-such-key: "},
      {{"read", "notes/a.md"}, {}, true, 1, "", "Error: This vault has not been opened in the app yet"},
      {{"ssh", "env"}, {}, true, 0, "export SSH_AUTH_SOCK=\"" + home.path.string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    TracedRun traced = run_traced(home, c.args, c.env);
    EXPECT_EQ(traced.run.status, c.status) << traced.run.err;
    EXPECT_TRUE(traced.run.out.starts_with(c.out_start)) << traced.run.out;
    EXPECT_TRUE(traced.run.err.starts_with(c.err_start)) << traced.run.err;
    ASSERT_NE(traced.loaded.find("libc.so"), std::string::npos) << "no loader trace";
    EXPECT_EQ(traced.loaded.find("file=/proc/self/fd/") != std::string::npos, c.full_program) << traced.loaded;
    EXPECT_EQ(traced.loaded.find("libgit2") != std::string::npos, c.full_program) << traced.loaded;
    EXPECT_EQ(traced.loaded.find("libcurl"), std::string::npos) << traced.loaded;
  }
}

// The formatting library, which the distribution has as a shared library only, is compiled into
// the quick start; its names stay the executable's own, so that the full program and the
// libraries it loads bind to the shared one.
TEST(ProcessEntry, TheQuickStartCarriesItsOwnFormattingLibrary) {
  SORVEL_REQUIRE_PEER(testing::have_program("readelf"), "readelf");
  const std::string needed = testing::stdout_of("readelf -d '" SORVEL_EXE "'");
  ASSERT_NE(needed.find("[libc.so.6]"), std::string::npos) << needed;
  EXPECT_EQ(needed.find("[libfmt.so"), std::string::npos) << needed;
  const std::string exported = testing::stdout_of("readelf --dyn-syms -W '" SORVEL_EXE "'");
  EXPECT_EQ(exported.find("_ZN3fmt"), std::string::npos) << "the executable offers fmt's names";
}

// Where in-memory files may not be executed (vm.memfd_noexec=2, set in a process namespace of
// the test's own), the full program and the window module still open: they are mapped, never
// executed as programs.
TEST(ProcessEntry, TheModulesOpenWhereInMemoryFilesMayNotBeExecuted) {
  if (::geteuid() != 0 || !fs::exists("/proc/sys/vm/memfd_noexec") ||
      (!fs::exists("/usr/bin/unshare") && !fs::exists("/bin/unshare")))
    GTEST_SKIP() << "needs root, unshare and a kernel with vm.memfd_noexec";
  auto read_level = [] {
    std::ifstream in("/proc/sys/vm/memfd_noexec");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string outside = read_level();
  testing::TempHome home;
  // unshare starts the shell in a process namespace of its own; the setting stays inside it.
  auto shell = [&](const std::string& command) {
    return testing::run_sorvel({"--pid", "--fork", "/bin/sh", "-c",
                                "echo 2 > /proc/sys/vm/memfd_noexec && cat /proc/sys/vm/memfd_noexec && " + command,
                                "sh", SORVEL_EXE},
                               home.env(), "", fs::exists("/usr/bin/unshare") ? "/usr/bin/unshare" : "/bin/unshare");
  };
  testing::CliRun env = shell("exec \"$1\" ssh env");
  EXPECT_EQ(env.status, 0) << env.err;
  EXPECT_TRUE(env.out.starts_with("2\nexport SSH_AUTH_SOCK=")) << env.out;
  // No display: the window module opens and its start then fails for want of one.
  testing::CliRun window = shell("exec \"$1\"");
  EXPECT_EQ(window.status, 1);
  EXPECT_NE(window.err.find("the desktop application failed to start"), std::string::npos) << window.err;
  EXPECT_EQ(window.err.find("window module"), std::string::npos) << window.err;
  EXPECT_EQ(read_level(), outside) << "the setting left its namespace";
}

}  // namespace
}  // namespace sorvel
