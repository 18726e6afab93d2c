// Rebuilding a 10,000-page vault on a newly linked computer from the loopback stand-in of the
// hosted sync service with the master password (manifest, snapshot pull, restore key opened and
// installed under the password), beside, in the same run, what the same work costs with stock
// tools: `git clone` of the same history from a bundle with the git CLI, plus one `argon2` CLI run
// with the same parameters for each key derivation the restore makes (three: the new vault's
// key file, the group key, the key file again for the installed master key).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "app/sync/v2/account_link.h"
#include "app/sync/v2/restore.h"
#include "app/sync/v2/sync_managed.h"
#include "app/sync/v2/test_device.h"
#include "app/vault/vault_open.h"
#include "bench/sync_pages.h"
#include "core/sync/git_test_util.h"
#include "core/util/json.h"
#include "tests/fakes/sync_service.h"

namespace {

namespace fs = std::filesystem;
using sorvel::testing::git_cli;
using sorvel::testing::SyncDevice;
using sorvel::testing::SyncServiceStandIn;

constexpr int kPages = sorvel::bench::kSyncPages;
constexpr int kDerivations = 3;
constexpr std::string_view kPassword = "correct horse battery";
std::string page_text(int i) { return sorvel::bench::sync_page_text(i, 0); }
using sorvel::bench::sync_page_path;
std::string page_path(int i) { return sync_page_path(i); }

struct Account {
  SyncServiceStandIn service{std::string(sorvel::testing::kTestAccount), std::string(sorvel::testing::kTestVaultId),
                             std::string(sorvel::testing::kTestGroupId)};
  std::unique_ptr<SyncDevice> a = std::make_unique<SyncDevice>("bench-a");
  sorvel::testing::TempDir cli;  // the git CLI's repository and its bundle
  std::string bundle;
  bool ok = false;

  Account() {
    if (!service.running()) return;
    sorvel::allow_loopback_http_for_account_link(true);
    if (!a->vault->store_group_key(sorvel::group_key_for_password(kPassword, sorvel::testing::kTestVaultId))) return;
    for (int i = 0; i < kPages; ++i) a->dir.write(page_path(i), page_text(i));
    a->commit("initial");
    a->join(service.url());
    if (!a->engine()->push()) return;
    fs::create_directories(cli.path() / "a");
    for (int i = 0; i < kPages; ++i) sorvel::testing::write_file(cli.path() / "a" / page_path(i), page_text(i));
    git_cli(cli.path() / "a", "init -q && git add -A && git commit -qm initial");
    bundle = (cli.path() / "all.bundle").string();
    ok = git_cli(cli.path() / "a", "bundle create -q " + bundle + " --all").status == 0;
  }
};

Account& account() {
  static Account acc;
  return acc;
}

// A computer linked to the account through the two link calls: its credential store holds the
// device key, and the verification's reply the account credential.
struct Linked {
  std::unique_ptr<SyncDevice> b = std::make_unique<SyncDevice>("bench-b-old");
  std::string token, device_id;
  bool ok = false;
  explicit Linked(Account& acc) {
    auto options = sorvel::account_link_options();
    auto linked = sorvel::account_link("u@example.invalid", acc.service.url(), options);
    if (!linked) return;
    const auto l = *sorvel::core::parse_json(*linked);
    const auto code = acc.service.control("/__test__/link_code?pending_id=" + l["pending_id"].get<std::string>());
    device_id = l["device_id"];
    auto verified = sorvel::account_link_verify(*b->store, l["pending_id"].get<std::string>(),
                                                code["code"].get<std::string>(), acc.service.url(), device_id, options);
    if (!verified) return;
    token = (*sorvel::core::parse_json(*verified))["account_token"];
    ok = true;
  }
};

void BM_RestoreFromServer(benchmark::State& state) {
  Account& acc = account();
  if (!acc.ok) return state.SkipWithError("the account could not be set up");
  for (auto _ : state) {
    state.PauseTiming();
    Linked linked(acc);
    if (!linked.ok) return state.SkipWithError("the link failed");
    sorvel::testing::TempDir target;
    sorvel::ServerRestoreRequest req{"u@example.invalid", sorvel::core::SecretString(kPassword),
                                     sorvel::core::SecretString(linked.token), linked.device_id, acc.service.url(),
                                     (target.path() / "vault").string()};
    sorvel::VaultServices services;
    services.git = linked.b->git;
    state.ResumeTiming();
    auto r = sorvel::restore_from_server(*linked.b->sync, *linked.b->vault, services, req);
    state.PauseTiming();
    if (!r) return state.SkipWithError(r.error().message().c_str());
    if (!fs::exists(target.path() / "vault" / page_path(kPages - 1))) return state.SkipWithError("a page is missing");
    {
      std::lock_guard task_lock(linked.b->sync->task_mutex);
      sorvel::stop_engine_and_task(*linked.b->sync, linked.b->sync->auto_sync_task);
    }
    sorvel::close_vault_keys(*linked.b->vault, services);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RestoreFromServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GitCloneFromBundlePlusArgon2Cli(benchmark::State& state) {
  Account& acc = account();
  if (!acc.ok) return state.SkipWithError("the account could not be set up");
  for (auto _ : state) {
    state.PauseTiming();
    sorvel::testing::TempDir target;
    state.ResumeTiming();
    auto cloned = git_cli(target.path(), "clone -q " + acc.bundle + " vault");
    if (cloned.status != 0) return state.SkipWithError(cloned.output.c_str());
    for (int i = 0; i < kDerivations; ++i) {
      auto derived = sorvel::testing::run("printf %s '" + std::string(kPassword) +
                                          "' | argon2 somesaltsaltsalt -id -t 3 -k 65536 -p 4 -l 32 -r >/dev/null");
      if (derived.status != 0) return state.SkipWithError(derived.output.c_str());
    }
  }
}
BENCHMARK(BM_GitCloneFromBundlePlusArgon2Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
