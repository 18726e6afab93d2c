// scripts/run and scripts/test on a checkout, with the package check, CMake, CTest and the
// program replaced by stubs that record their calls: the package check and the configure run
// when something they depend on changed since the last run that built, and only then, and
// scripts/run without a display says so before it builds anything.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sync/git_test_util.h"

namespace fs = std::filesystem;
using sorvel::testing::read_file;
using sorvel::testing::shell_quote;
using sorvel::testing::TempDir;
using sorvel::testing::write_file;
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
    stub(repo() / "scripts/install-deps", "echo install-deps >>" + quoted_log() + "\n");
    write_file(repo() / "CMakeLists.txt", "project(x)\n");
    write_file(repo() / "app/CMakeLists.txt", "add_library(a)\n");
    write_file(repo() / "cmake/deps.cmake", "find_package(b)\n");
    write_file(repo() / "ui/package-lock.json", "{}\n");
    write_file(repo() / "ui/node_modules/.install-stamp", "");
    // cmake -S ROOT -B BUILD ... configures; cmake --build BUILD ... builds (or fails, while
    // the file fail-build exists), and leaves a program that records how it was started.
    stub(bin() / "cmake", "case $1 in\n"
                          "-S) echo configure >>" + quoted_log() +
                              "; mkdir -p \"$4\"; touch \"$4/build.ninja\" \"$4/CMakeCache.txt\" ;;\n"
                          "--build) echo build >>" + quoted_log() + "\n"
                          "  [ -e " + shell_quote((t_.path() / "fail-build").string()) + " ] && exit 1\n"
                          "  mkdir -p \"$2/app\"\n"
                          "  printf '#!/bin/sh\\necho \"sorvel $*\" >>%s\\n' " + quoted_log() +
                              " >\"$2/app/sorvel\"; chmod +x \"$2/app/sorvel\" ;;\n"
                          "esac\n");
    stub(bin() / "ctest", "echo ctest >>" + quoted_log() + "\n");
    stub(bin() / "node", "echo v20.20.2\n");
  }

  fs::path repo() const { return t_.path() / "repo"; }
  fs::path bin() const { return t_.path() / "bin"; }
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
    std::vector<std::string> calls;
    const std::string text = read_file(log());
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      calls.push_back(text.substr(at, end - at));
    return {r.status, r.output, calls};
  }

 private:
  fs::path log() const { return t_.path() / "calls.log"; }
  std::string quoted_log() const { return shell_quote(log().string()); }
  static void copy(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to);
  }
  static void stub(const fs::path& p, const std::string& body) {
    write_file(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
  }
  TempDir t_;
};

std::vector<std::string> with(std::vector<std::string> v, const std::string& last) {
  v.push_back(last);
  return v;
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
  const Change changes[] = {
      {"a CMake file changed", [&] { write_file(c.repo() / "app/CMakeLists.txt", "add_library(b)\n"); }, true},
      {"a CMake module changed", [&] { write_file(c.repo() / "cmake/deps.cmake", "\n"); }, true},
      {"the lock file changed", [&] { write_file(c.repo() / "ui/package-lock.json", "{ }\n"); }, true},
      {"the package list changed",
       [&] { write_file(c.repo() / "scripts/install-deps", read_file(c.repo() / "scripts/install-deps") + "#\n"); },
       true},
      {"the interface's packages are gone", [&] { fs::remove_all(c.repo() / "ui/node_modules"); }, true},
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

}  // namespace
