// scripts/install-deps on a machine as a new user has it, with apt, sudo and Node.js replaced by
// stubs that record what they were asked: apt never waits on a prompt, and a Node.js older than
// the interface toolchain needs is replaced by one whose download is checked before use.

#include <filesystem>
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
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// A node that only tells its version, and an npm that logs and packs files that are not the
// packages asked for.
void write_node(const fs::path& bin, const std::string& version, const fs::path& log) {
  write_stub(bin / "node", "[ \"$1\" = --version ] && echo " + version + "\n");
  write_stub(bin / "npm",
             "echo \"npm $*\" >>" + shell_quote(log.string()) +
                 "\n[ \"$1\" = pack ] || exit 0\nshift\nfor a; do case $a in -*) ;; "
                 "*) echo 'not the package' >\"${a%@*}-${a##*@}.tgz\" ;; esac; done\n");
}

// A machine as a new user has it: not root, with a sudo that resets the environment as sudo's
// default policy does, git, argon2 and the optional lists' packages missing, and `system_node`.
struct Machine {
  TempDir t;
  fs::path bin = t.path() / "bin", cache = t.path() / "cache", apt_log = t.path() / "apt.log",
           npm_log = t.path() / "npm.log";
  std::string env = "env -i PATH=" + shell_quote(bin.string()) + ":/usr/bin:/bin HOME=" +
                    shell_quote(t.path().string()) + " XDG_CACHE_HOME=" + shell_quote(cache.string());

  explicit Machine(const std::string& system_node) {
    for (const char* script : {"install-deps", "node-env"}) {
      fs::create_directories(t.path() / "repo" / "scripts");
      fs::copy_file(fs::path(SORVEL_SOURCE_DIR) / "scripts" / script,
                    t.path() / "repo" / "scripts" / script);
    }
    write_stub(bin / "id", "[ \"$1\" = -u ] && { echo 1000; exit 0; }\nexec /usr/bin/id \"$@\"\n");
    write_stub(bin / "sudo", "exec env -i PATH=\"$PATH\" \"$@\"\n");
    write_stub(bin / "dpkg-query",
               "for p; do :; done\ncase $p in git|argon2|hyperfine|stress-ng) exit 1 ;; esac\n"
               "printf 'install ok installed'\n");
    write_stub(bin / "apt-get", "echo \"DEBIAN_FRONTEND=${DEBIAN_FRONTEND-} $*\" >>" +
                                    shell_quote(apt_log.string()) + "\n");
    write_node(bin, system_node, npm_log);
  }

  sorvel::testing::RunResult install(const std::string& args = "") const {
    return sorvel::testing::run("cd " + shell_quote(t.path().string()) + " && " + env + " bash " +
                                shell_quote((t.path() / "repo/scripts/install-deps").string()) + " " +
                                args);
  }
};

TEST(InstallDeps, AptStaysNonInteractiveAndOldNodeIsReplacedOnlyByACheckedDownload) {
  struct Case {
    std::string system_node;
    bool cached;  // a Node.js of the pinned version already in the user's cache
    bool fetches;
  };
  const Case cases[] = {
      {"v18.19.0", false, true},  {"v20.18.3", false, true}, {"v9.11.2", false, true},
      {"v20.19.0", false, false}, {"v22.1.0", false, false}, {"v18.19.0", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system_node + (c.cached ? " with the cache filled" : ""));
    Machine m(c.system_node);
    const std::string node_dir = sorvel::testing::trim(
        sorvel::testing::run(m.env + " bash -c 'source " +
                             shell_quote((m.t.path() / "repo/scripts/node-env").string()) +
                             " && echo \"$sorvel_node_dir\" \"$sorvel_node_version\"'")
            .output);
    const std::string version = node_dir.substr(node_dir.rfind(' ') + 1);
    const fs::path dir = node_dir.substr(0, node_dir.rfind(' '));
    ASSERT_EQ(dir.parent_path(), m.cache / "sorvel");
    if (c.cached) {
      fs::create_directories(dir / "bin");
      write_node(dir / "bin", "v" + version, m.npm_log);
    }

    auto r = m.install();

    // Both apt-get runs, the update and the install of the missing package, saw the setting.
    const std::vector<std::string> runs = read_lines(m.apt_log);
    ASSERT_EQ(runs.size(), 2u) << read_file(m.apt_log);
    EXPECT_THAT(runs[0],
                AllOf(StartsWith("DEBIAN_FRONTEND=noninteractive "), HasSubstr(" update")));
    EXPECT_THAT(runs[1], AllOf(StartsWith("DEBIAN_FRONTEND=noninteractive "),
                               HasSubstr(" install -y "), HasSubstr(" git "), EndsWith(" argon2")));

    const std::string npm = read_file(m.npm_log);
    if (c.fetches) {
      EXPECT_NE(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("does not match its pinned digest"), std::string::npos) << r.output;
      EXPECT_NE(npm.find("pack"), std::string::npos) << npm;
      EXPECT_NE(npm.find("@" + version), std::string::npos) << npm;
      EXPECT_FALSE(fs::exists(dir));
      EXPECT_FALSE(fs::exists(dir.string() + ".partial"));
    } else {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(npm.find("pack"), std::string::npos) << npm;
    }
  }
}

TEST(InstallDeps, OptionsAddTheirListsAndAnUnknownOneIsRefused) {
  {
    Machine m("v22.1.0");
    auto r = m.install("--stress --bench");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> runs = read_lines(m.apt_log);
    ASSERT_EQ(runs.size(), 2u) << read_file(m.apt_log);
    EXPECT_THAT(runs[1], AllOf(HasSubstr(" install -y "), EndsWith(" git argon2 stress-ng hyperfine")));
  }
  Machine m("v22.1.0");
  auto r = m.install("--bench --fast");
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.output, HasSubstr("install-deps: unknown option --fast (--bench, --stress)"));
  EXPECT_FALSE(fs::exists(m.apt_log));
}

}  // namespace
