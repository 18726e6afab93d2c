/*
 * Checks the folder lookups against environment variables that the test sets for its whole
 * process.
 */
#include "app/xdg/xdg_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/vault/last_vault.h"

namespace sorvel::desktop {
namespace {

namespace fs = std::filesystem;

TEST(SetupStep, FoldersFollowXdgAndHome) {
  const char* old_home = std::getenv("HOME");
  // Copied, since the setenv below may invalidate the pointer from getenv.
  std::string saved = old_home ? old_home : "";
  setenv("HOME", "/home/someone", 1);
  // Relative, so the config folder must come from HOME, while the absolute data folder is taken as
  // it is.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(app_config_dir("net.sorvel.vault"), fs::path("/home/someone/.config/net.sorvel.vault"));
  EXPECT_EQ(app_log_dir("net.sorvel.vault"), fs::path("/data/net.sorvel.vault/logs"));
  EXPECT_EQ(default_vault_dir(), fs::path("/home/someone/Sorvel"));
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  if (old_home) setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace sorvel::desktop
