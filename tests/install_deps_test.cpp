// scripts/install-deps on a machine as a new user has it, with apt, sudo and Node.js replaced by
// stubs that record what they were asked: apt never waits on a prompt, and a Node.js older than
// the interface toolchain needs is replaced by one whose download is checked before use.

#include <sys/stat.h>

#include <filesystem>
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
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

void write_stub(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
}

// A node that only tells its version, and an npm that logs and packs files that are not the
// packages asked for.
void write_node(const fs::path& bin, const std::string& version, const fs::path& log) {
  write_stub(bin / "node", "[ \"$1\" = --version ] && echo " + version + "\n");
  write_stub(bin / "npm",
             "echo \"npm $*\" >>" + shell_quote(log.string()) +
                 "\n[ \"$1\" = pack ] || exit 0\nshift\nfor a; do case $a in -*) ;; "
                 "*) echo 'not the package' >\"${a%@*}-${a##*@}.tgz\" ;; esac; done\n");
}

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
    TempDir t;
    const fs::path bin = t.path() / "bin", cache = t.path() / "cache",
                   apt_log = t.path() / "apt.log", npm_log = t.path() / "npm.log";
    for (const char* script : {"install-deps", "node-env"}) {
      fs::create_directories(t.path() / "repo" / "scripts");
      fs::copy_file(fs::path(SORVEL_SOURCE_DIR) / "scripts" / script,
                    t.path() / "repo" / "scripts" / script);
    }
    // A user who is not root, whose sudo resets the environment as sudo's default policy does.
    write_stub(bin / "id", "[ \"$1\" = -u ] && { echo 1000; exit 0; }\nexec /usr/bin/id \"$@\"\n");
    write_stub(bin / "sudo", "exec env -i PATH=\"$PATH\" \"$@\"\n");
    write_stub(bin / "dpkg-query",
               "for p; do :; done\ncase $p in git|argon2) exit 1 ;; esac\nprintf 'install ok "
               "installed'\n");
    write_stub(bin / "apt-get", "echo \"DEBIAN_FRONTEND=${DEBIAN_FRONTEND-} $*\" >>" +
                                    shell_quote(apt_log.string()) + "\n");
    write_node(bin, c.system_node, npm_log);

    const std::string env = "env -i PATH=" + shell_quote(bin.string()) +
                            ":/usr/bin:/bin HOME=" + shell_quote(t.path().string()) +
                            " XDG_CACHE_HOME=" + shell_quote(cache.string());
    const std::string node_dir = sorvel::testing::trim(
        sorvel::testing::run(env + " bash -c 'source " +
                             shell_quote((t.path() / "repo/scripts/node-env").string()) +
                             " && echo \"$sorvel_node_dir\" \"$sorvel_node_version\"'")
            .output);
    const std::string version = node_dir.substr(node_dir.rfind(' ') + 1);
    const fs::path dir = node_dir.substr(0, node_dir.rfind(' '));
    ASSERT_EQ(dir.parent_path(), cache / "sorvel");
    if (c.cached) {
      fs::create_directories(dir / "bin");
      write_node(dir / "bin", "v" + version, npm_log);
    }

    auto r = sorvel::testing::run("cd " + shell_quote(t.path().string()) + " && " + env + " bash " +
                                  shell_quote((t.path() / "repo/scripts/install-deps").string()));

    // Both apt-get runs, the update and the install of the missing package, saw the setting.
    const std::string apt = read_file(apt_log);
    std::vector<std::string> runs;
    for (std::size_t at = 0, end; (end = apt.find('\n', at)) != std::string::npos; at = end + 1)
      runs.push_back(apt.substr(at, end - at));
    ASSERT_EQ(runs.size(), 2u) << apt;
    EXPECT_THAT(runs[0],
                AllOf(StartsWith("DEBIAN_FRONTEND=noninteractive "), HasSubstr(" update")));
    EXPECT_THAT(runs[1], AllOf(StartsWith("DEBIAN_FRONTEND=noninteractive "),
                               HasSubstr(" install -y "), HasSubstr(" git "), EndsWith(" argon2")));

    const std::string npm = read_file(npm_log);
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

}  // namespace
