// The credential store against a real Secret Service: gnome-keyring on a private D-Bus
// session in a temporary HOME. The test re-runs itself inside `dbus-run-session`, so the
// bus and the keyring daemon end with that child.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/sync/v2/signing_identity.h"
#include "app/vault/credential_store.h"
#include "core/crypto/device_key.h"
#include "core/util/encoding.h"
#include "tests/peer.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kInnerEnv = "SORVEL_KEYRING_PEER_INNER";

std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  int st = ::pclose(f);
  if (status) *status = st;
  return out;
}

void inner_checks() {
  {
    FILE* daemon =
        ::popen("gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null", "w");
    ASSERT_NE(daemon, nullptr);
    std::fputs("keyring-test-password", daemon);
    ASSERT_EQ(::pclose(daemon), 0);
  }
  auto store = sorvel::make_secret_service_store();

  // Ours → secret-tool.
  const std::uint8_t device_key[] = {0x30, 0x51, 0x02, 0x01, 0xff, 0x00};
  ASSERT_TRUE(sorvel::store_keyring_entry(*store, "device-key.peer", device_key));
  EXPECT_EQ(run("secret-tool lookup service net.sorvel.vault username device-key.peer"),
            sorvel::core::base64_encode(std::span<const std::uint8_t>(device_key)));

  // secret-tool → ours.
  int st = 0;
  run("printf %s AAECAwQ= | secret-tool store --label=peer service net.sorvel.vault username "
      "master-key.v1",
      &st);
  ASSERT_EQ(st, 0);
  auto got = sorvel::open_keyring_entry(*store, "master-key.v1");
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(sorvel::core::hex_encode((*got)->span()), "0001020304");

  auto missing = sorvel::open_keyring_entry(*store, "nobody");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());

  run("printf %s 'not base64' | secret-tool store --label=peer service net.sorvel.vault username "
      "junk");
  auto junk = sorvel::open_keyring_entry(*store, "junk");
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with("base64 decode: ")) << junk.error();

  // Another service's entry of the same user name is not ours.
  run("printf %s AAAA | secret-tool store --label=peer service other.app username shared-name");
  EXPECT_FALSE(sorvel::open_keyring_entry(*store, "shared-name")->has_value());

  EXPECT_TRUE(*store->delete_password("device-key.peer"));
  EXPECT_EQ(run("secret-tool lookup service net.sorvel.vault username device-key.peer"), "");

  // A sync device key made here is what secret-tool reads under "device-key.<id>", and the
  // identity loaded again holds the same key.
  auto made = sorvel::create_signing_identity(*store, "credential", "dev-9");
  ASSERT_TRUE(made) << made.error().message();
  std::string stored = run("secret-tool lookup service net.sorvel.vault username device-key.dev-9");
  auto pkcs8 = sorvel::core::base64_decode(stored);
  ASSERT_TRUE(pkcs8) << stored;
  EXPECT_EQ(pkcs8->size(), sorvel::core::kDeviceKeyLen);
  auto pub = sorvel::core::device_public_key(*pkcs8);
  ASSERT_TRUE(pub);
  EXPECT_EQ(sorvel::core::base64_encode(std::span<const std::uint8_t>(*pub)), made->public_key);
  auto loaded = sorvel::load_signing_identity(*store, "credential", "dev-9");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE((*loaded)->has_device_key());
  EXPECT_EQ(*(*loaded)->public_key(), std::optional<std::string>(made->public_key));
  EXPECT_TRUE(sorvel::delete_keyring_entry(*store, "device-key.dev-9"));
  EXPECT_EQ(run("secret-tool lookup service net.sorvel.vault username device-key.dev-9"), "");
}

TEST(CryptoKeyringPeer, SecretServiceBothWays) {
  if (std::getenv(kInnerEnv)) return inner_checks();
  for (const char* prog : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
    SORVEL_REQUIRE_PEER(::sorvel::testing::have_program(prog), prog);

  char self[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  fs::path home = fs::temp_directory_path() / ("sorvel-keyring-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  std::string cmd = "env HOME=" + home.string() + " XDG_DATA_HOME=" + (home / "data").string() +
                    " XDG_CONFIG_HOME=" + (home / "config").string() +
                    " XDG_RUNTIME_DIR=" + (home / "run").string() + " " + kInnerEnv +
                    "=1 timeout 120 dbus-run-session -- " + std::string(self, n) +
                    " --gtest_filter=CryptoKeyringPeer.SecretServiceBothWays 2>&1";
  int status = 0;
  std::string out = run(cmd, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  fs::remove_all(home);
}

}  // namespace
