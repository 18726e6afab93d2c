#pragma once
// Peer tests against a real Secret Service: the test runs itself again inside
// `dbus-run-session` with a temporary HOME, and that inner run starts gnome-keyring, so the bus
// and the keyring daemon end with it.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/peer.h"

namespace sorvel::testing {

// The command's standard output and error, and its wait status.
inline std::string output_and_status(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  int st = ::pclose(f);
  if (status) *status = st;
  return out;
}

// In the inner run: an unlocked keyring with its secrets component.
inline void start_keyring_daemon() {
  FILE* daemon =
      ::popen("gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null", "w");
  ASSERT_NE(daemon, nullptr);
  std::fputs("keyring-test-password", daemon);
  ASSERT_EQ(::pclose(daemon), 0);
}

// In the outer run: the test `suite.name` of this binary again, with `inner_env` set, on a
// private session bus; fails the test unless it passed there.
inline void run_in_keyring_session(const char* inner_env, const std::string& test) {
  for (const char* prog : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
    SORVEL_REQUIRE_PEER(have_program(prog), prog);
  char self[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  namespace fs = std::filesystem;
  fs::path home = fs::temp_directory_path() / ("sorvel-keyring-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  // The outer run may be one shard of the binary's cases: the inner run is one case, whole.
  std::string cmd = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX HOME=" + home.string() + " XDG_DATA_HOME=" + (home / "data").string() +
                    " XDG_CONFIG_HOME=" + (home / "config").string() +
                    " XDG_RUNTIME_DIR=" + (home / "run").string() + " " + inner_env +
                    "=1 timeout 120 dbus-run-session -- " + std::string(self, n) +
                    " --gtest_filter=" + test + " 2>&1";
  int status = 0;
  std::string out = output_and_status(cmd, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  fs::remove_all(home);
}

}  // namespace sorvel::testing
