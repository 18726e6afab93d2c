// The vault commands on a vault of 10,000 pages: unlocking (without and with the two key
// derivations, and again after a key lock; the search index opened, its look over the pages
// left to the background), the rotation check that every unlock starts and
// its scan of the credential ages, listing every page (the first listing of an open vault and
// a repeated one), and saving one page with its commit; beside the floors of the same run: the
// argon2 command deriving the unlock's two keys with the same parameters, reading the same
// bytes in-process, and one page change committed by the git CLI.
//
// Each unlock first stops the background work of the one before (the rotation check, the
// trash purge, the inbox's start-up import), so the unlock figures include that stop.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "app/commands/folder_commands.h"
#include "app/commands/page_commands.h"
#include "app/git/git_state.h"
#include "app/git/staging.h"
#include "app/inbox/inbox_watcher.h"
#include "app/internal/rotation_reminders.h"
#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/pages/secret_ages.h"
#include "app/pages/tree_watch.h"
#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "app/vault/search_hooks.h"
#include "app/vault/vault_lock.h"
#include "app/vault/vault_open.h"
#include "bench/generated_pages.h"
#include "core/crypto/kdf.h"
#include "core/crypto/key_file.h"
#include "core/util/file.h"
#include "core/vault/settings_file.h"

namespace {

namespace fs = std::filesystem;
constexpr int kPages = 10'000;
constexpr std::string_view kPassword = "benchmark password";

struct Fixture {
  fs::path root;
  fs::path cli;  // the same vault again, for the git CLI
  std::vector<std::uint8_t> key;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "sorvel-vault-bench-XXXXXX").string();
    fs::path base = ::mkdtemp(tmpl.data());
    root = base / "vault";
    sorvel::VaultState v;
    sorvel::VaultServices s;
    auto made = sorvel::create_vault(v, s, sorvel::core::SecretString(kPassword), root.string());
    if (!made) std::abort();
    auto held = v.master_key();  // one copy: begin and end of the same buffer
    key.assign(held->span().begin(), held->span().end());
    sorvel::bench::write_generated_pages(root, kPages, key);
    (void)sorvel::commit_all(root, "pages");
    cli = base / "cli";
    fs::copy(root, cli, fs::copy_options::recursive);
    // The search index as an earlier unlock left it, with what it knows of the pages.
    sorvel::SearchState search;
    if (!sorvel::open_search_index(root, search)) std::abort();
    sorvel::close_search_index(search);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root.parent_path(), ec);
  }
};

Fixture& fx() {
  static Fixture f;
  return f;
}

// The states an unlock reaches: the search index (opened, and its pages followed in the
// background), the inbox watcher and the rotation check. The index is the one the fixture
// built; its rebuild on a first open has a benchmark of its own.
sorvel::VaultServices services(const std::shared_ptr<sorvel::InboxState>& inbox,
                               const sorvel::VaultState& v) {
  sorvel::VaultServices s;
  s.git = std::shared_ptr<sorvel::GitState>(sorvel::new_git_state(nullptr, false));
  s.search = std::make_shared<sorvel::SearchState>();
  s.hooks = sorvel::search_vault_hooks(s.search, s.hooks, [&v] { return v.tree_watch(); });
  s.hooks = sorvel::with_inbox_watcher(s.hooks, inbox, s.git, nullptr);
  s.hooks = sorvel::with_rotation_reminders(s.hooks);
  return s;
}

// Ends the inbox watcher an unlock started and closes the index, as the key lock does.
struct Unlocked {
  sorvel::VaultState v;
  std::shared_ptr<sorvel::InboxState> inbox = std::make_shared<sorvel::InboxState>();
  sorvel::VaultServices s = services(inbox, v);
  ~Unlocked() {
    v.threads.stop_all();
    inbox->running->store(false);
    sorvel::close_search_index(*s.search);
  }
};

// The unlock's two Argon2id derivations (key file and group key) by the argon2 command, with
// the parameters of the vault's key derivation.
void BM_argon2_command(benchmark::State& state) {
  const std::string cmd = fmt::format(
      "printf %s '{}' | argon2 somesaltsalt -id -t {} -m {} -p {} -l 32 -r >/dev/null", kPassword,
      sorvel::core::kArgonPasses, std::countr_zero(sorvel::core::kArgonMemoryKib),
      sorvel::core::kArgonLanes);
  for (auto _ : state)
    for (int i = 0; i < state.range(0); ++i)
      if (std::system(cmd.c_str()) != 0) state.SkipWithError("argon2 failed");
}
BENCHMARK(BM_argon2_command)->ArgName("derivations")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_read_all_files(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(fx().root)) {
      if (e.path().extension() == ".md" && e.path().native().find("/.") == std::string::npos)
        total += sorvel::core::read_utf8_file(e.path())->size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_read_all_files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_unlock_without_key_derivation(benchmark::State& state) {
  Unlocked u;
  const auto cfg = sorvel::core::read_config(fx().root);
  for (auto _ : state) {
    auto r = sorvel::open_unlocked_vault(u.v, u.s, fx().root, sorvel::core::SecretBytes(fx().key),
                                         sorvel::core::SecretBytes(fx().key), cfg, std::nullopt);
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}
BENCHMARK(BM_unlock_without_key_derivation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_unlock_with_key_derivation(benchmark::State& state) {
  Unlocked u;
  for (auto _ : state) {
    auto r = sorvel::unlock_vault(u.v, u.s, sorvel::core::SecretString(kPassword),
                                  fx().root.string(), std::nullopt);
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}
BENCHMARK(BM_unlock_with_key_derivation)->Unit(benchmark::kMillisecond)->UseRealTime();

// Open, key lock, open again: each iteration is the lock and the next open.
void BM_key_lock_then_unlock(benchmark::State& state) {
  Unlocked u;
  const bool derive = state.range(0) != 0;
  const auto cfg = sorvel::core::read_config(fx().root);
  auto open = [&] {
    return derive ? sorvel::unlock_vault(u.v, u.s, sorvel::core::SecretString(kPassword),
                                         fx().root.string(), std::nullopt)
                  : sorvel::open_unlocked_vault(u.v, u.s, fx().root,
                                                sorvel::core::SecretBytes(fx().key),
                                                sorvel::core::SecretBytes(fx().key), cfg,
                                                std::nullopt);
  };
  (void)open();
  for (auto _ : state) {
    (void)sorvel::key_lock_vault(u.v, u.s);
    if (auto r = open(); !r) state.SkipWithError(r.error().message().c_str());
  }
}
BENCHMARK(BM_key_lock_then_unlock)->ArgName("key_derivation")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Stopping an unlock's background work a while into its rotation check, as the next unlock or
// the end of the process does: the time stop_all takes.
void BM_stop_during_rotation_check(benchmark::State& state) {
  Unlocked u;
  const auto cfg = sorvel::core::read_config(fx().root);
  for (auto _ : state) {
    state.PauseTiming();
    (void)sorvel::open_unlocked_vault(u.v, u.s, fx().root, sorvel::core::SecretBytes(fx().key),
                                      sorvel::core::SecretBytes(fx().key), cfg, std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    state.ResumeTiming();
    u.v.threads.stop_all();
  }
}
BENCHMARK(BM_stop_during_rotation_check)->ArgName("after_ms")->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rotation check an unlock starts, alone: every third page holds an overdue password, so
// each run resolves nothing and raises the reminders the capped alert store lacks.
void BM_rotation_check(benchmark::State& state) {
  for (auto _ : state)
    sorvel::check_rotation_reminders(fx().root, sorvel::core::SecretBytes(fx().key));
}
BENCHMARK(BM_rotation_check)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_scan_secret_ages(benchmark::State& state) {
  const auto now = sorvel::core::SystemClock::instance().now();
  for (auto _ : state)
    benchmark::DoNotOptimize(sorvel::scan_secret_ages(fx().root, fx().key, 180, now));
}
BENCHMARK(BM_scan_secret_ages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first listing of an open vault: nothing kept yet.
void BM_list_pages_cold(benchmark::State& state) {
  sorvel::VaultState v;
  (void)v.set_root(fx().root);
  for (auto _ : state) {
    v.page_list_cache->clear();
    benchmark::DoNotOptimize(sorvel::commands::list_pages(v));
  }
}
BENCHMARK(BM_list_pages_cold)->Unit(benchmark::kMillisecond)->UseRealTime();

// Listing again, as after every write: only changed files are read.
void BM_list_pages_repeated(benchmark::State& state) {
  sorvel::VaultState v;
  (void)v.set_root(fx().root);
  (void)sorvel::commands::list_pages(v);
  for (auto _ : state) benchmark::DoNotOptimize(sorvel::commands::list_pages(v));
}
BENCHMARK(BM_list_pages_repeated)->Unit(benchmark::kMillisecond)->UseRealTime();

// Saving one page: the write (secret blocks sealed) and its commit.
void BM_save_one_page(benchmark::State& state) {
  sorvel::VaultState v;
  auto s = services(std::make_shared<sorvel::InboxState>(), v);
  (void)v.set_root(fx().root);
  (void)v.store_master_key(sorvel::core::SecretBytes(fx().key));
  s.git->set_vault_path(fx().root);
  int n = 0;
  for (auto _ : state) {
    auto p = sorvel::commands::update_page(
        v, s, "folder7/page-7.md", fmt::format("# Page 7\nedit {}\n:::secret[Login]\npassword: p{}\n:::", n, n));
    ++n;
    if (!p) state.SkipWithError(p.error().message().c_str());
    auto c = sorvel::commit_locked(*s.git);
    if (!c || !c->has_value()) state.SkipWithError("nothing committed");
  }
}
BENCHMARK(BM_save_one_page)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_git_cli_one_page_change(benchmark::State& state) {
  int n = 0;
  const fs::path page = fx().cli / "folder7" / "page-7.md";
  const std::string cmd = fmt::format("cd '{}' && git add -A && git -c user.name=bench -c user.email=bench@localhost commit -qm edit >/dev/null",
                                      fx().cli.string());
  for (auto _ : state) {
    std::ofstream(page) << "---\nid: x\ntitle: Page 7\n---\nedit " << n++ << "\n";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("git failed");
  }
}
BENCHMARK(BM_git_cli_one_page_change)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  fx();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
}
