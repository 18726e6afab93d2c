// Naming a page by its id and listing the vault's secret blocks, at 1,000 and 10,000 generated
// pages (every third with a sealed block), in one run:
//   resolve_page_ref by id as the routes call it (the id map of the page-list cache and a stat
//   of the file it names), beside the two walks it replaced: the uncached walk that read every
//   page, and the cached walk that stats every file and sorts the list;
//   GET /api/secrets over loopback HTTP (one request per iteration, a Secrets client) and the
//   listing alone in this process, beside `grep -rl ':::secret\[' over the same tree, each
//   started as its own process.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/local_api/clients.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/routes/secret_list_route.h"
#include "app/local_api/server.h"
#include "app/local_api/test_services.h"
#include "app/net/http_client.h"
#include "app/pages/listing.h"
#include "bench/generated_pages.h"
#include "core/util/random.h"
#include "core/vault/settings_file.h"

extern char** environ;

namespace sorvel {

namespace fs = std::filesystem;

// One generated vault per page count, with the local API serving it.
struct ServedVault {
  fs::path root;
  AsyncRuntime runtime;
  std::shared_ptr<testing::TestServices> services;
  std::shared_ptr<LocalApiState> state = std::make_shared<LocalApiState>();
  std::string token;
  std::string wanted_id;  // of a page in the middle of the tree

  explicit ServedVault(int count) {
    std::string tmpl = (fs::temp_directory_path() / "sorvel-page-api-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    core::SecretBytes key(32);
    (void)core::fill_random(key.span());
    bench::write_generated_pages(
        root, count, std::vector<std::uint8_t>(key.span().begin(), key.span().end()));
    wanted_id = fmt::format("{:08x}-0000-4000-8000-000000000000", count / 2);
    fs::create_directories(root / ".zuzovidodod");
    (void)core::write_config(root, core::VaultConfig::default_config());
    auto client = register_client(root, "Load", ClientScope::Secrets, {}, std::nullopt);
    if (!client) throw std::runtime_error(client.error());
    token = std::string(client->token.view());
    services = std::make_shared<testing::TestServices>(&runtime);
    (void)services->vault->set_root(root);
    (void)services->vault->store_master_key(std::move(key));
    auto s = services;
    auto started = start_server(
        state, ServerHost{&runtime.context(), [s] { return s; }, ServerLimits{}}, 0, nullptr);
    if (!started) throw std::runtime_error(started.error());
  }
  ~ServedVault() {
    stop_server(*state);
    while (state->is_running()) ::usleep(10'000);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

ServedVault& vault(int count) {
  static std::map<int, std::unique_ptr<ServedVault>> vaults;
  auto& v = vaults[count];
  if (!v) v = std::make_unique<ServedVault>(count);
  return *v;
}

namespace {

void BM_ResolvePageRefById(benchmark::State& state) {
  ServedVault& v = vault(static_cast<int>(state.range(0)));
  PageListCache& cache = *v.services->vault->page_list_cache;
  for (auto _ : state) {
    auto path = resolve_page_ref(cache, v.root, v.wanted_id);
    if (!path) state.SkipWithError("id not found");
    benchmark::DoNotOptimize(path);
  }
}
BENCHMARK(BM_ResolvePageRefById)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// How the routes found an id before the id map: every page read and parsed.
void BM_IdByUncachedWalk(benchmark::State& state) {
  ServedVault& v = vault(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string found;
    for (const PageSummary& p : walk_vault_pages(v.root))
      if (found.empty() && p.meta.id == v.wanted_id) found = p.path;
    if (found.empty()) state.SkipWithError("id not found");
  }
}
BENCHMARK(BM_IdByUncachedWalk)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cache is warm after the first walk: each lookup checks every file's stamp.
void BM_IdLookupThroughPageListCache(benchmark::State& state) {
  ServedVault& v = vault(static_cast<int>(state.range(0)));
  PageListCache& cache = *v.services->vault->page_list_cache;
  for (auto _ : state) {
    std::string found;
    walk_vault_pages(v.root, cache, [&](const PageSummary& p, std::string_view) {
      if (found.empty() && p.meta.id == v.wanted_id) found = p.path;
    });
    if (found.empty()) state.SkipWithError("id not found");
  }
}
BENCHMARK(BM_IdLookupThroughPageListCache)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetApiSecrets(benchmark::State& state) {
  ServedVault& v = vault(static_cast<int>(state.range(0)));
  const std::string url = fmt::format("http://127.0.0.1:{}/api/secrets", v.state->current_port());
  net::HttpOptions options;
  options.allowed = net::AllowedAddresses::LoopbackOnly;
  options.max_body_bytes = std::size_t{256} << 20;
  std::size_t entries = 0;
  for (auto _ : state) {
    auto r = net::http_request({"GET", url, {{"Authorization", "Bearer " + v.token}}, {}}, options);
    if (!r || r->status != 200) {
      state.SkipWithError("GET /api/secrets failed");
      break;
    }
    entries = static_cast<std::size_t>(std::count(r->body.begin(), r->body.end(), '{'));
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_GetApiSecrets)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The route's answer without HTTP.
void BM_SecretListingInProcess(benchmark::State& state) {
  ServedVault& v = vault(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(secret_listing_json(v.root, std::nullopt, true));
}
BENCHMARK(BM_SecretListingInProcess)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrepSecretFiles(benchmark::State& state) {
  ServedVault& v = vault(static_cast<int>(state.range(0)));
  const std::string dir = v.root.string();
  std::vector<std::string> args = {"grep", "-rl", ":::secret\\[", dir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("grep failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_GrepSecretFiles)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace sorvel

// Both vaults are written and read once before anything is timed: every figure is of a warm
// page cache, and the page-list cache holds every page.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (int count : {1000, 10000}) {
    sorvel::ServedVault& v = sorvel::vault(count);
    (void)sorvel::resolve_page_ref(*v.services->vault->page_list_cache, v.root, v.wanted_id);
    sorvel::walk_vault_pages(v.root, *v.services->vault->page_list_cache,
                             [](const sorvel::PageSummary&, std::string_view) {});
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
