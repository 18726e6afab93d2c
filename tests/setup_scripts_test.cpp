// scripts/run and scripts/test on a checkout, with the package check, CMake, CTest and the
// program replaced by stubs that record their calls: the package check and the configure run
// when something they depend on changed since the last run that built, and only then, and
// scripts/run without a display says so before it builds anything. scripts/stress-tests with
// scripts/test and the load generator replaced the same way.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sync/git_test_util.h"
#include "tests/script_stubs.h"

namespace fs = std::filesystem;
using sorvel::testing::read_file;
using sorvel::testing::read_lines;
using sorvel::testing::shell_quote;
using sorvel::testing::TempDir;
using sorvel::testing::write_file;
using sorvel::testing::write_stub;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

const std::vector<std::string> kFull = {"install-deps", "configure", "build"};
const std::vector<std::string> kBuildOnly = {"build"};

class Checkout {
 public:
  Checkout() {
    for (const char* script : {"run", "test", "setup-stamp", "node-env"})
      copy(fs::path(SORVEL_SOURCE_DIR) / "scripts" / script, repo() / "scripts" / script);
    write_stub(repo() / "scripts/install-deps", "echo install-deps >>" + quoted_log() + "; echo '<install-deps>'\n");
    write_file(repo() / "CMakeLists.txt", "project(x)\n");
    write_file(repo() / "app/CMakeLists.txt", "add_library(a)\n");
    write_file(repo() / "cmake/deps.cmake", "find_package(b)\n");
    write_file(repo() / "ui/package-lock.json", "{}\n");
    write_file(repo() / "ui/node_modules/.install-stamp", "");
    // cmake -S ROOT -B BUILD ... configures; cmake --build BUILD ... builds (or fails, while
    // the file fail-build exists), and leaves a program that records how it was started.
    write_stub(bin() / "cmake", "case $1 in\n"
                          "-S) echo configure >>" + quoted_log() +
                              "; echo '<configure>' >&2; mkdir -p \"$4\"; touch \"$4/build.ninja\" \"$4/CMakeCache.txt\" ;;\n"
                          "--build) echo build >>" + quoted_log() + "; echo '<build>'\n"
                          "  [ -e " + shell_quote((t_.path() / "fail-build").string()) + " ] && exit 1\n"
                          "  mkdir -p \"$2/app\"\n"
                          "  printf '#!/bin/sh\\necho \"sorvel $*\" >>%s\\n' " + quoted_log() +
                              " >\"$2/app/sorvel\"; chmod +x \"$2/app/sorvel\" ;;\n"
                          "esac\n");
    write_stub(bin() / "ctest", "echo ctest >>" + quoted_log() + "\n");
    write_stub(bin() / "node", "echo v20.20.2\n");
  }

  fs::path repo() const { return t_.path() / "repo"; }
  fs::path bin() const { return t_.path() / "bin"; }
  void set_ctest(const std::string& body) const { write_stub(bin() / "ctest", body); }
  void fail_builds(bool fail) {
    if (fail)
      write_file(t_.path() / "fail-build", "");
    else
      fs::remove(t_.path() / "fail-build");
  }

  struct Outcome {
    int status;
    std::string output;
    std::vector<std::string> calls;  // in order
  };
  // Runs `scripts/<script> <args>` with the environment `env` (besides PATH and HOME).
  Outcome run(const std::string& script, const std::string& env = "", const std::string& args = "") {
    fs::remove(log());
    auto r = sorvel::testing::run(
        "cd " + shell_quote(t_.path().string()) + " && env -i PATH=" + shell_quote(bin().string()) +
        ":/usr/bin:/bin HOME=" + shell_quote(t_.path().string()) +
        " XDG_CACHE_HOME=" + shell_quote((t_.path() / "cache").string()) + " " + env + " " +
        shell_quote((repo() / "scripts" / script).string()) + " " + args);
    return {r.status, r.output, read_lines(log())};
  }

 private:
  fs::path log() const { return t_.path() / "calls.log"; }
  std::string quoted_log() const { return shell_quote(log().string()); }
  static void copy(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to);
  }
  TempDir t_;
};

std::vector<std::string> with(std::vector<std::string> v, const std::string& last) {
  v.push_back(last);
  return v;
}

// Each long step of the set-up is named before it starts, in both scripts; a run that skips
// the package check and the configure names only the build.
TEST(SetupScripts, EachStepSaysWhatItDoesBeforeItStarts) {
  Checkout c;
  for (const char* script : {"test", "run"}) {
    SCOPED_TRACE(script);
    const std::string name = std::string("scripts/") + script + ": ";
    const std::string args = std::string(script) == "run" ? "--version" : "";
    auto first = c.run(script, "", args);
    ASSERT_EQ(first.status, 0) << first.output;
    const std::size_t packages = first.output.find(name + "checking the Debian and npm packages the build needs");
    const std::size_t configure = first.output.find(name + "configuring the ");
    const std::size_t build = first.output.find(name + "building ");
    ASSERT_NE(packages, std::string::npos) << first.output;
    ASSERT_NE(configure, std::string::npos) << first.output;
    ASSERT_NE(build, std::string::npos) << first.output;
    EXPECT_LT(packages, first.output.find("<install-deps>")) << first.output;
    EXPECT_LT(first.output.find("<install-deps>"), configure) << first.output;
    EXPECT_LT(configure, first.output.find("<configure>")) << first.output;
    EXPECT_LT(first.output.find("<configure>"), build) << first.output;
    EXPECT_LT(build, first.output.find("<build>")) << first.output;
    auto again = c.run(script, "", args);
    EXPECT_EQ(again.output.find(name + "checking"), std::string::npos) << again.output;
    EXPECT_EQ(again.output.find(name + "configuring"), std::string::npos) << again.output;
    EXPECT_LT(again.output.find(name + "building "), again.output.find("<build>")) << again.output;
  }
}

TEST(SetupScripts, TestSkipsThePackageCheckAndTheConfigureWhileTheirInputsAreUnchanged) {
  Checkout c;
  auto first = c.run("test");
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_THAT(first.calls, ElementsAreArray(with(kFull, "ctest")));
  EXPECT_THAT(c.run("test").calls, ElementsAreArray(with(kBuildOnly, "ctest")));

  struct Change {
    const char* what;
    std::function<void()> make;
    bool sets_up;
  };
  // A comment more in one of the scripts: what they do is unchanged, their text is not.
  const auto edit_script = [&](const char* name) {
    const fs::path p = c.repo() / "scripts" / name;
    write_file(p, read_file(p) + "#\n");
  };
  const Change changes[] = {
      {"a CMake file changed", [&] { write_file(c.repo() / "app/CMakeLists.txt", "add_library(b)\n"); }, true},
      {"a CMake module changed", [&] { write_file(c.repo() / "cmake/deps.cmake", "\n"); }, true},
      {"the lock file changed", [&] { write_file(c.repo() / "ui/package-lock.json", "{ }\n"); }, true},
      {"the package list changed", [&] { edit_script("install-deps"); }, true},
      {"the Node.js set-up changed", [&] { edit_script("node-env"); }, true},
      {"the stamp's own script changed", [&] { edit_script("setup-stamp"); }, true},
      {"the test script changed", [&] { edit_script("test"); }, true},
      // The Node.js path is one of the configure options.
      {"another Node.js is on PATH", [&] { fs::remove(c.bin() / "node"); }, true},
      {"the interface's packages are gone", [&] { fs::remove_all(c.repo() / "ui/node_modules"); }, true},
      {"the build folder lost its build files", [&] { fs::remove(c.repo() / "build-test/build.ninja"); }, true},
      {"the build folder is gone", [&] { fs::remove_all(c.repo() / "build-test"); }, true},
      {"a CMake file touched, not changed",
       [&] { fs::last_write_time(c.repo() / "CMakeLists.txt", fs::file_time_type::clock::now()); }, false},
      {"a source file changed", [&] { write_file(c.repo() / "app/main.cpp", "int main() {}\n"); }, false},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    auto r = c.run("test");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.calls, ElementsAreArray(with(change.sets_up ? kFull : kBuildOnly, "ctest")));
    // The real package check brings the interface's packages back; the stub does not.
    write_file(c.repo() / "ui/node_modules/.install-stamp", "");
    EXPECT_THAT(c.run("test").calls, ElementsAreArray(with(kBuildOnly, "ctest")));
  }

  // A build that fails after the set-up ran leaves no stamp: the next run sets up again.
  write_file(c.repo() / "CMakeLists.txt", "project(y)\n");
  c.fail_builds(true);
  auto failed = c.run("test");
  EXPECT_NE(failed.status, 0);
  EXPECT_THAT(failed.calls, ElementsAreArray(kFull));
  c.fail_builds(false);
  EXPECT_THAT(c.run("test").calls, ElementsAreArray(with(kFull, "ctest")));
  // Another build folder has a stamp of its own.
  EXPECT_THAT(c.run("test", "SORVEL_TEST_BUILD_DIR=" + shell_quote((c.repo() / "build-other").string())).calls,
              ElementsAreArray(with(kFull, "ctest")));
  // A stamp names the script that wrote it: scripts/run configures its own way, even in the
  // test build's folder.
  EXPECT_THAT(c.run("run", "SORVEL_BUILD_DIR=" + shell_quote((c.repo() / "build-test").string()), "--version").calls,
              ElementsAreArray(with(kFull, "sorvel --version")));
}

// A long run's failure details scroll away above the summary: the script repeats, after it,
// the lines of each failed test that say why, and keeps CTest's exit status.
TEST(SetupScripts, TestRepeatsWhyEachTestFailedAfterTheSummary) {
  Checkout c;
  c.set_ctest(
      "mkdir -p Testing/Temporary\n"
      "cat > Testing/Temporary/LastTest.log <<'LOG'\n"
      "1/3 Testing: Good.One\n"
      "Output:\n"
      "an Error that passed anyway\n"
      "2/3 Testing: window_flow\n"
      "Output:\n"
      "screenshot /tmp/x/01-gate.png\n"
      "AssertionError: timed out waiting for the saved page\n"
      "program log: the page opened\n"
      "program log: [ERROR] restore failed: wrong password\n"
      "3/3 Testing: app_tests.2of4\n"
      "Output:\n"
      "[ RUN      ] Good.Two\n"
      "[       OK ] Good.Two (1 ms)\n"
      "[ RUN      ] Suite.Case\n"
      "a.cpp:10: Failure\n"
      "Expected equality of these values:\n"
      "  x\n"
      "    Which is: 1\n"
      "b.cpp:20: Failure\n"
      "[  FAILED  ] Suite.Case (5 ms)\n"
      "[ RUN      ] Rows/Table.Row/r2\n"
      "c.cpp:30: Failure\n"
      "[  FAILED  ] Rows/Table.Row/r2, where GetParam() = GET /x (r2) (3 ms)\n"
      "[  FAILED  ] 2 tests, listed below:\n"
      "[  FAILED  ] Suite.Case\n"
      "[  FAILED  ] Rows/Table.Row/r2, where GetParam() = GET /x (r2)\n"
      "LOG\n"
      "printf '2:window_flow\\n3:app_tests.2of4\\n' > Testing/Temporary/LastTestsFailed.log\n"
      "echo 'The following tests FAILED:'\n"
      "exit 8\n");
  auto r = c.run("test");
  EXPECT_EQ(r.status, 8);
  const std::string tail = r.output.substr(r.output.find("The following tests FAILED:"));
  EXPECT_THAT(tail, HasSubstr("window_flow: AssertionError: timed out waiting for the saved page"));
  // A shard: the case of its first failure, that failure, and every case that failed.
  EXPECT_THAT(tail, HasSubstr("app_tests.2of4: in Suite.Case"));
  EXPECT_THAT(tail, HasSubstr("app_tests.2of4: a.cpp:10: Failure"));
  EXPECT_THAT(tail, HasSubstr("app_tests.2of4:     Which is: 1"));
  EXPECT_THAT(tail, HasSubstr("app_tests.2of4: failed cases: Suite.Case, Rows/Table.Row/r2\n"));
  EXPECT_THAT(tail, HasSubstr("window_flow: program log: [ERROR] restore failed: wrong password"));
  // Only the first failure, and none of the lines that merely repeat a name.
  for (const char* absent :
       {"Good.One", "Good.Two", "screenshot", "the page opened", "b.cpp", "c.cpp", "[  FAILED  ]"})
    EXPECT_EQ(tail.find(absent), std::string::npos) << absent;
  // A passing run prints nothing more.
  c.set_ctest("echo all passed\n");
  auto passed = c.run("test");
  EXPECT_EQ(passed.status, 0);
  EXPECT_EQ(passed.output.find("Why they failed"), std::string::npos);
}

TEST(SetupScripts, RunWithoutADisplaySaysSoBeforeBuilding) {
  Checkout c;
  for (const char* args : {"", "--tray"}) {
    SCOPED_TRACE(std::string("arguments: ") + args);
    auto r = c.run("run", "", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.output, HasSubstr("No display found: the Sorvel desktop window needs X11 or Wayland."));
    EXPECT_THAT(r.output, HasSubstr("xvfb-run -a scripts/run"));
    EXPECT_TRUE(r.calls.empty()) << r.calls.front();
  }
  // Arguments for the command line need no display.
  auto version = c.run("run", "", "--version");
  EXPECT_EQ(version.status, 0) << version.output;
  EXPECT_THAT(version.calls, ElementsAreArray(with(kFull, "sorvel --version")));
  // With a display, the set-up done: straight to the build, then the window.
  for (const char* display : {"DISPLAY=:99", "WAYLAND_DISPLAY=wayland-0"}) {
    SCOPED_TRACE(display);
    auto r = c.run("run", display);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.calls, ElementsAreArray(with(kBuildOnly, "sorvel ")));
  }
  EXPECT_THAT(c.run("run", "DISPLAY=:99", "--tray").calls, ElementsAreArray(with(kBuildOnly, "sorvel --tray")));
}

// scripts/stress-tests with scripts/test, install-deps, the load generator, taskset and nproc
// replaced by stubs, and no other program on PATH than the few the script and stubs use.
class StressCheckout {
 public:
  StressCheckout() {
    fs::create_directories(repo() / "scripts");
    fs::copy_file(fs::path(SORVEL_SOURCE_DIR) / "scripts/stress-tests", repo() / "scripts/stress-tests");
    for (const char* tool : {"bash", "cat", "cut", "dirname", "mktemp", "rm", "sleep", "touch"}) {
      const fs::path real = fs::exists(fs::path("/usr/bin") / tool) ? fs::path("/usr/bin") / tool : fs::path("/bin") / tool;
      fs::create_directories(tools());
      fs::create_symlink(real, tools() / tool);
    }
    const std::string log = quoted(t_.path() / "calls.log"), running = quoted(t_.path() / "stress-running");
    write_stub(repo() / "scripts/install-deps", "echo \"install-deps $*\" >>" + log + "\n[ ! -e " +
                                                    quoted(flag("install")) + " ]\n");
    // scripts/test -N builds; any other call runs the suite, beside the load generator unless
    // taskset started it. The generator is started just before the run, so the run waits for
    // it to be up (at most a minute) before it looks.
    write_stub(repo() / "scripts/test",
               "if [ \"$1\" = -N ]; then\n"
               "  echo build >>" + log + "\n"
               "  [ -e " + quoted(flag("build")) + " ] && { echo 'compiler: no such member'; exit 1; }\n"
               "  echo 'Total Tests: 705'; exit 0\n"
               "fi\n"
               "if [ -n \"${STUB_PINNED-}\" ]; then where=\"pinned to $STUB_PINNED\"; flag=" +
                   quoted(flag("pinned")) + "\n"
               "else\n"
               "  where=beside; flag=" + quoted(flag("loaded")) + "; i=0\n"
               "  while [ ! -e " + running + " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n"
               "fi\n"
               "[ -e " + running + " ] && load=loaded || load=unloaded\n"
               "echo \"test $* $where $load jobs=${SORVEL_JOBS-}\" >>" + log + "\n"
               "[ -e \"$flag\" ] && exit 3\nexit 0\n");
    write_stub(bin() / "stress-ng", "trap 'kill $sleeper; rm -f " + running + "; echo stress-ng stopped >>" + log +
                                        "; exit 0' TERM\n"
                                        "echo \"stress-ng $*\" >>" + log + "\n"
                                        "sleep 120 & sleeper=$!\ntouch " + running + "\nwait $sleeper\n");
    write_stub(bin() / "taskset", "echo \"taskset $1 $2\" >>" + log + "\nexport STUB_PINNED=$2\nshift 2\nexec \"$@\"\n");
    write_stub(bin() / "nproc", "echo \"$STUB_NPROC\"\n");
  }

  fs::path bin() const { return t_.path() / "bin"; }
  // While it exists, that step fails: "install", "build", "loaded", "pinned".
  fs::path flag(const std::string& step) const { return t_.path() / ("fail-" + step); }

  Checkout::Outcome run(int processors, const std::string& args) {
    fs::remove(t_.path() / "calls.log");
    auto r = sorvel::testing::run("cd " + quoted(t_.path()) + " && env -i PATH=" + quoted(bin()) + ":" +
                                  quoted(tools()) + " HOME=" + quoted(t_.path()) + " SORVEL_JOBS=3 STUB_NPROC=" +
                                  std::to_string(processors) + " " + quoted(repo() / "scripts/stress-tests") + " " +
                                  args);
    return {r.status, r.output, read_lines(t_.path() / "calls.log")};
  }

 private:
  fs::path repo() const { return t_.path() / "repo"; }
  fs::path tools() const { return t_.path() / "tools"; }
  static std::string quoted(const fs::path& p) { return shell_quote(p.string()); }
  TempDir t_;
};

TEST(StressTests, RunsTheSuiteUnderLoadThenPinnedToTwoCoresAndFailsWhenEitherFails) {
  StressCheckout c;
  auto r = c.run(8, "-L core");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.calls, ElementsAreArray({"install-deps --stress", "build", "stress-ng --cpu 16 --timeout 0 --quiet",
                                         "test -L core beside loaded jobs=3", "stress-ng stopped", "taskset -c 0,1",
                                         "test -L core pinned to 0,1 unloaded jobs=3"}));
  EXPECT_THAT(r.output, HasSubstr("under stress-ng --cpu 16: status 0, "));
  EXPECT_THAT(r.output, HasSubstr("pinned to cores 0,1: status 0, "));
  EXPECT_THAT(r.output, ::testing::Not(HasSubstr("Total Tests")));

  // A failed run fails the whole, and the other run still happens.
  for (const char* step : {"loaded", "pinned"}) {
    SCOPED_TRACE(step);
    write_file(c.flag(step), "");
    auto failed = c.run(8, "");
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_EQ(failed.calls.size(), 7u) << failed.output;
    EXPECT_THAT(failed.output, HasSubstr(std::string(step) == "loaded" ? "under stress-ng --cpu 16: status 3, "
                                                                          : "pinned to cores 0,1: status 3, "));
    fs::remove(c.flag(step));
  }

  // One processor: a worker pair on it, and the only core there is.
  auto single = c.run(1, "");
  EXPECT_EQ(single.status, 0) << single.output;
  EXPECT_THAT(single.calls, ElementsAreArray({"install-deps --stress", "build", "stress-ng --cpu 2 --timeout 0 --quiet",
                                              "test  beside loaded jobs=3", "stress-ng stopped", "taskset -c 0",
                                              "test  pinned to 0 unloaded jobs=3"}));
}

TEST(StressTests, RefusesWithoutTheLoadGeneratorOrABuildAndRunsNothing) {
  StressCheckout c;
  write_file(c.flag("install"), "");
  auto no_packages = c.run(8, "");
  EXPECT_NE(no_packages.status, 0);
  EXPECT_THAT(no_packages.calls, ElementsAreArray({"install-deps --stress"}));
  fs::remove(c.flag("install"));

  write_file(c.flag("build"), "");
  auto no_build = c.run(8, "");
  EXPECT_EQ(no_build.status, 1);
  EXPECT_THAT(no_build.calls, ElementsAreArray({"install-deps --stress", "build"}));
  EXPECT_THAT(no_build.output, HasSubstr("compiler: no such member"));
  EXPECT_THAT(no_build.output, HasSubstr("stress-tests: the build failed; nothing was run"));
  fs::remove(c.flag("build"));

  fs::remove(c.bin() / "stress-ng");
  auto no_generator = c.run(8, "");
  EXPECT_EQ(no_generator.status, 1);
  EXPECT_THAT(no_generator.calls, ElementsAreArray({"install-deps --stress"}));
  EXPECT_THAT(no_generator.output,
              HasSubstr("stress-tests: stress-ng is not on PATH; scripts/install-deps --stress installs it"));
}

}  // namespace
