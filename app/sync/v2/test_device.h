#pragma once
// Test helpers for hosted sync: one "device" is an open vault of its own (a git repository with
// settings, both keys in its VaultState, its own credential store and SyncV2Managed) that syncs
// with a service at `server_url`. Devices of one account share the vault id and the group key;
// no password is derived, so a device is quick to make.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/git/git_state.h"
#include "app/git/gitignore.h"
#include "app/git/staging.h"
#include "app/pages/test_vault.h"
#include "app/sync/v2/api_client.h"
#include "app/sync/v2/sync_managed.h"
#include "app/vault/vault_state.h"
#include "core/sync/bundle_writer.h"
#include "core/sync/git_support.h"
#include "core/sync/sync_state.h"
#include "core/vault/settings_file.h"

namespace sorvel::testing {

inline constexpr std::string_view kTestAccount = "account-credential-1";
inline constexpr std::string_view kTestVaultId = "vault-1";
inline constexpr std::string_view kTestGroupId = "group-1";

inline core::SecretBytes filled_key(std::uint8_t first) {
  core::SecretBytes k(32);
  for (std::size_t i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

struct SyncDevice {
  TempVault dir;
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
  std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>(clock);
  std::shared_ptr<VaultState> vault = std::make_shared<VaultState>(clock, sleeper);
  std::shared_ptr<GitState> git = std::shared_ptr<GitState>(new_git_state(nullptr, false));
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<SyncV2Managed> sync = std::make_shared<SyncV2Managed>();
  std::string device_id;

  // `group_key_first` picks the group key (devices of one account share it).
  explicit SyncDevice(std::string id, std::uint8_t group_key_first = 1,
                      std::string_view vault_id = kTestVaultId)
      : device_id(std::move(id)) {
    const auto& root = dir.root();
    core::git::Ptr<git_repository> repo;
    EXPECT_EQ(core::git::init_repository(repo, root), 0);
    EXPECT_TRUE(ensure_gitignore_block(root));
    core::VaultConfig c;
    c.vault_id = std::string(vault_id);
    c.account_credential = std::string(kTestAccount);
    c.sync_backend = "hosted";
    std::filesystem::create_directories(root / ".zuzovidodod");
    auto written = core::write_config(root, c);
    EXPECT_TRUE(written) << written.error().message();
    EXPECT_TRUE(vault->set_root(root));
    EXPECT_TRUE(vault->store_master_key(filled_key(100)));
    EXPECT_TRUE(vault->store_group_key(filled_key(group_key_first)));
    git->set_vault_path(root);
    sync->git = git;
    sync->set_credentials(store);
    sync->client_options.allow_loopback_http = true;
    sync->sleeper = sleeper;
    sync->clock = clock;
  }
  ~SyncDevice() {
    sync.reset();  // the auto-sync task stops before the vault goes
    vault->threads.stop_all();
  }

  const std::filesystem::path& root() const { return dir.root(); }

  // Writes a page and commits everything.
  std::string commit_page(std::string_view rel, std::string_view text, std::string_view message = "edit") {
    dir.write(rel, text);
    return commit(message);
  }
  std::string commit(std::string_view message = "edit") {
    auto guard = git->shared().commit_lock.lock();
    auto r = commit_all(root(), message);
    EXPECT_TRUE(r) << r.error().message();
    return r && *r ? **r : std::string();
  }
  std::string head() const {
    auto h = core::head_commit_id(root());
    return h && *h ? **h : std::string();
  }

  // A signing identity with a key of its own, stored in this device's credential store.
  IdentityHandle identity() {
    auto loaded = load_signing_identity(*store, kTestAccount, device_id);
    if (loaded && (*loaded)->has_device_key()) return *loaded;
    auto made = create_signing_identity(*store, kTestAccount, device_id);
    EXPECT_TRUE(made) << made.error().message();
    return made ? made->identity : nullptr;
  }
  SyncApiClient client(const std::string& server_url) {
    return SyncApiClient(server_url, identity(), sync->client_options);
  }

  // Registers with the service (which must register at once) and writes `sync.json` as the
  // set-up does.
  void join(const std::string& server_url) {
    auto c = client(server_url);
    auto pub = c.identity()->public_key();
    ASSERT_TRUE(pub && *pub);
    auto r = c.register_device(device_name(), "linux", kTestVaultId, *pub);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(std::holds_alternative<RegisterResponse>(*r));
    write_state(server_url, std::get<RegisterResponse>(*r).group_id);
  }
  void write_state(const std::string& server_url, std::string group_id = std::string(kTestGroupId)) {
    core::SyncStateV2 s;
    s.backend = "hosted";
    s.group_id = std::move(group_id);
    s.device_id = device_id;
    s.server_url = server_url;
    s.vault_id = std::string(kTestVaultId);
    ASSERT_TRUE(core::write_sync_state(root(), s));
  }
  core::SyncStateV2 state() const {
    auto s = core::load_sync_state_v2(root());
    EXPECT_TRUE(s && *s);
    return s && *s ? **s : core::SyncStateV2{};
  }

  // A device that joins an account whose copy already holds the vault takes that copy first,
  // with an engine of its own making (as a restore does), so that its restore key is the one
  // in the history it pulls; the engine is then the vault's.
  std::shared_ptr<SyncEngine> first_pull() {
    auto group = vault->group_key();
    auto e = sync->make_engine(root(), std::move(*group), identity(), state());
    auto pulled = e->pull();
    EXPECT_TRUE(pulled) << pulled.error().message();
    sync->install(e, false);
    return e;
  }

  std::shared_ptr<SyncEngine> engine() {
    auto e = ensure_sync_engine(*sync, *vault);
    EXPECT_TRUE(e) << e.error().message();
    return e ? *e : nullptr;
  }
};

}  // namespace sorvel::testing
