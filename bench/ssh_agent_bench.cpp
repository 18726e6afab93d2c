// The SSH agent beside OpenSSH's ssh-agent holding the same keys, one raw client for both:
// bursts of 500 signatures on one connection (ed25519 and RSA-3072) on a 200-page vault with two
// key pages, each burst on a fresh agent after the client's identities request; the identities answer at 100, 1,000 and 10,000 pages;
// one signature with a passphrase-protected key.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/local_api/access_log.h"
#include "app/local_api/test_services.h"
#include "app/pages/page_files.h"
#include "app/pages/tree_watch.h"
#include "app/ssh_agent/server.h"
#include "app/ssh_agent/signing.h"
#include "app/ssh_agent/test_client.h"
#include "app/ssh_keys/test_keys.h"
#include "core/vault/settings_file.h"

namespace {

using namespace sorvel;
namespace fs = std::filesystem;
using ssh_agent::Bytes;

// Sends the same requests through one raw client to two agents, ours serving keys from a vault and
// OpenSSH's ssh-agent loaded with the same key files, and compares their signing rates. The keys
// are generated once per process and shared by all benchmarks. For the bursts, each iteration
// starts a new agent, lists its identities and tears it down with the timer paused, so only the
// signatures count. The last benchmark starts no agent and calls the steps of a signature
// directly. Failures in setup abort the program, while a refused request marks its benchmark as
// failed.
constexpr int kBurst = 500;

// Polls until a socket exists at `path`, up to 2000 times 5 ms, or about 10 seconds, and returns
// false after that. An ordinary file at the path does not count.
bool wait_for_socket(const fs::path& path) {
  for (int i = 0; i < 2000; ++i) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The key files stay in `dir` for the life of the process, because ssh-add reads them again by
// path for each OpenSSH agent.
struct Keys {
  sorvel::testing::TempVault dir;
  sorvel::testing::GeneratedSshKey ed25519, rsa, sealed;
  Keys() {
    ed25519 = sorvel::testing::make_ssh_key(dir.root(), "ed", "ed25519");
    rsa = sorvel::testing::make_ssh_key(dir.root(), "rsa", "rsa", 3072);
    // The passphrase contains a space, hence the inner quotes. It must match the passphrase field
    // that the vault page for this key carries.
    sealed = sorvel::testing::make_ssh_key(dir.root(), "sealed", "ed25519", 0, "-N 'pass phrase'");
  }
};
Keys& keys() {
  static Keys k;
  return k;
}

// Gives the key blob by which a sign request names its key, or an empty one if the line cannot be
// parsed.
Bytes blob_of(const std::string& public_line) {
  auto key = ssh_agent::parse_public_key_line(public_line);
  return key ? key->blob : Bytes{};
}

// A vault of `pages` pages, two of them holding the keys (the protected one too).
class AgentVault {
 public:
  explicit AgentVault(int pages) {
    // Counting from 2 leaves room for the two key pages: 200 pages are p2 to p199, which is 198
    // notes, plus ed.md and rsa.md.
    for (int i = 2; i < pages; ++i)
      vault_.write("notes/p" + std::to_string(i) + ".md",
                   sorvel::testing::page_text("id" + std::to_string(i), "Page " + std::to_string(i),
                                              "Some words of page " + std::to_string(i) + "\n"));
    Keys& k = keys();
    vault_.write("keys/ed.md", sorvel::testing::ssh_key_page("Ed", {{"ed", "private_key: " + k.ed25519.body + "\n"}}));
    vault_.write("keys/rsa.md",
                 sorvel::testing::ssh_key_page("Rsa", {{"rsa", "private_key: " + k.rsa.body + "\n"},
                                                       {"sealed", "private_key: " + k.sealed.body +
                                                                      "\npassphrase: pass phrase\n"}}));
    fs::create_directories(vault_.root() / ".zuzovidodod");
    core::VaultConfig config = core::read_config(vault_.root());
    // A burst makes 500 signatures, so 600 a minute leaves it room to finish without being
    // refused. The settings are written back before the services are created.
    config.secret_read_rate_limit_per_minute = 600;
    core::write_config(vault_.root(), config);
    ::setenv("XDG_DATA_HOME", (home_.root() / "data").c_str(), 1);
    // Created after the environment variable is set, so the services find the data directory in
    // the temporary home and not in the user's own.
    services_ = std::make_shared<sorvel::testing::TestServices>(&runtime_);
    services_->vault->set_root(vault_.root());
    // The same test key that BM_SignatureSteps uses to open the secret blocks of these pages.
    services_->vault->store_master_key(core::SecretBytes(sorvel::testing::ssh_test_key()));
  }
  // Waits for the agent to finish before the members go. They are then destroyed in reverse order:
  // the services first, next the directories, and last the runtime the services were given.
  ~AgentVault() { stop(); }
  fs::path start() {
    // Returns only once the socket exists, so a client can connect to the path straight away.
    auto path = ssh_agent::start_agent(*services_->ssh, services_);
    if (!path || !wait_for_socket(*path)) std::abort();
    return *path;
  }
  // stop_agent may return while the agent is still winding down, so this waits until it no longer
  // reports itself as running.
  void stop() {
    ssh_agent::stop_agent(*services_->ssh);
    while (services_->ssh->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void clear_limit() { services_->limiter->clear(); }
  const fs::path& root() const { return vault_.root(); }

 private:
  AsyncRuntime runtime_{2};
  sorvel::testing::TempVault home_, vault_;
  std::shared_ptr<sorvel::testing::TestServices> services_;
};

// OpenSSH's agent in the foreground, holding the two unprotected keys.
class OpenSshAgent {
 public:
  OpenSshAgent() {
    sock_ = dir_.root() / "agent.sock";
    pid_ = ::fork();
    // With -D the agent stays in the foreground, so pid_ is the agent itself and the destructor's
    // signal reaches it. If exec fails, the child leaves through _exit, which skips the static
    // destructors and stdio buffers it copied from the parent.
    if (pid_ == 0) {
      ::execlp("ssh-agent", "ssh-agent", "-D", "-a", sock_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (!wait_for_socket(sock_)) std::abort();
    Keys& k = keys();
    for (const auto* key : {&k.ed25519, &k.rsa}) {
      // Each key is added by a separate ssh-add, pointed at this agent's socket through its
      // environment, so an agent already running for the user is left alone.
      const std::string cmd = "SSH_AUTH_SOCK='" + sock_.string() + "' ssh-add -q '" +
                              key->file.string() + "' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) std::abort();
    }
  }
  // The signal ends the agent and waitpid collects it, so no zombie process is left behind after
  // an iteration.
  ~OpenSshAgent() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const fs::path& socket() const { return sock_; }

 private:
  sorvel::testing::TempVault dir_;
  fs::path sock_;
  pid_t pid_ = -1;
};

// A client that has asked for the identities, as ssh and git do before they sign. Untimed: it
// is where our agent first reads the vault (and opens the protected key, whose block has no
// public line), the counterpart of OpenSSH's ssh-add before its burst.
std::unique_ptr<sorvel::testing::RawClient> listed_client(const fs::path& sock) {
  auto client = std::make_unique<sorvel::testing::RawClient>(sock);
  if (!client->connected()) std::abort();
  auto answer = client->ask(Bytes{ssh_agent::kRequestIdentities});
  // The first byte of an answer is its message type; anything but an identities answer means the
  // agent is not ready to be measured.
  if (!answer || answer->empty() || (*answer)[0] != ssh_agent::kIdentitiesAnswer) std::abort();
  return client;
}

// Sends kBurst requests one at a time, each waiting for its answer, so the result is latency on
// one connection and not parallel throughput. The text differs in each request. At the first
// refusal the benchmark is marked as failed and the rest of the burst is dropped.
void burst(benchmark::State& state, sorvel::testing::RawClient& client, const Bytes& blob,
           std::uint32_t flags) {
  for (int i = 0; i < kBurst; ++i) {
    auto answer = client.ask(sorvel::testing::sign_request(blob, "data to sign " + std::to_string(i), flags));
    if (!answer || answer->empty() || (*answer)[0] != ssh_agent::kSignResponse) {
      state.SkipWithError("a signature was refused");
      return;
    }
  }
}

// The agent protocol's flag that asks for an RSA signature with SHA-256; ed25519 requests pass 0.
constexpr std::uint32_t kRsaSha256 = 2;

void BM_OurAgentSignatures(benchmark::State& state) {
  const bool rsa = state.range(0) == 1;
  const Bytes blob = blob_of(rsa ? keys().rsa.public_line : keys().ed25519.public_line);
  for (auto _ : state) {
    state.PauseTiming();
    auto vault = std::make_unique<AgentVault>(200);  // a fresh agent: the limit counts from 0
    auto client = listed_client(vault->start());
    state.ResumeTiming();
    burst(state, *client, blob, rsa ? kRsaSha256 : 0);
    state.PauseTiming();
    // The connection closes before the agent is stopped, and both happen with the timer paused.
    client.reset();
    vault.reset();
    state.ResumeTiming();
  }
  // kIsRate divides the total by the elapsed time: three iterations make 1,500 signatures, so 3
  // timed seconds would show 500 per second.
  state.counters["signatures_per_s"] =
      benchmark::Counter(static_cast<double>(kBurst) * state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(rsa ? "rsa-3072" : "ed25519");
}
BENCHMARK(BM_OurAgentSignatures)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OpenSshAgentSignatures(benchmark::State& state) {
  const bool rsa = state.range(0) == 1;
  const Bytes blob = blob_of(rsa ? keys().rsa.public_line : keys().ed25519.public_line);
  for (auto _ : state) {
    state.PauseTiming();
    // A new process for each iteration, as with our agent, so both start their bursts from the
    // same state: keys available and identities listed once.
    auto agent = std::make_unique<OpenSshAgent>();
    auto client = listed_client(agent->socket());
    state.ResumeTiming();
    burst(state, *client, blob, rsa ? kRsaSha256 : 0);
    state.PauseTiming();
    client.reset();
    agent.reset();
    state.ResumeTiming();
  }
  state.counters["signatures_per_s"] =
      benchmark::Counter(static_cast<double>(kBurst) * state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(rsa ? "rsa-3072" : "ed25519");
}
// Real time matters here because the signing happens in another process, whose CPU time is not
// part of this one's.
BENCHMARK(BM_OpenSshAgentSignatures)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The identities answer on one connection; the first request of a fresh agent reads every
// page, the later ones only stat them.
void BM_Identities(benchmark::State& state) {
  AgentVault vault(static_cast<int>(state.range(0)));
  const fs::path sock = vault.start();
  sorvel::testing::RawClient client(sock);
  const Bytes ask{ssh_agent::kRequestIdentities};
  const auto first_start = std::chrono::steady_clock::now();
  // Sent and timed by hand before the loop, so the cost of the first reading shows up as first_ms
  // and does not blur the average of the later answers.
  if (!client.ask(ask)) std::abort();
  const double first_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first_start).count();
  for (auto _ : state) {
    auto answer = client.ask(ask);
    if (!answer || (*answer)[0] != ssh_agent::kIdentitiesAnswer) state.SkipWithError("no answer");
  }
  state.counters["first_ms"] = first_ms;
}
BENCHMARK(BM_Identities)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A protected key: every signature opens the key with its passphrase (bcrypt_pbkdf, 16 rounds).
void BM_ProtectedKeySignature(benchmark::State& state) {
  AgentVault vault(200);
  const fs::path sock = vault.start();
  sorvel::testing::RawClient client(sock);
  const Bytes blob = blob_of(keys().sealed.public_line);
  int n = 0;
  for (auto _ : state) {
    // Clearing on every 500th request, before it is sent, keeps at most 500 signatures between two
    // clears, below the limit of 600, however many iterations the library chooses.
    if (++n % 500 == 0) vault.clear_limit();
    auto answer = client.ask(sorvel::testing::sign_request(blob, "data", 0));
    if (!answer || (*answer)[0] != ssh_agent::kSignResponse) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_ProtectedKeySignature)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where a signature's time goes, in process: each step of the agent's answer on its own, as
// the agent takes it for an ed25519 signature (and the RSA-3072 signature beside it).
void BM_SignatureSteps(benchmark::State& state) {
  // Used only for its pages and settings; start() is not called, so no agent competes with the
  // measured steps.
  AgentVault vault(200);
  const fs::path& root = vault.root();
  const MasterKey master = sorvel::testing::ssh_test_key();
  PageTreeWatch watch(root);
  ssh_agent::SshKeyCache cache;
  // Fills the cache and goes through the watch once, so that step 0 times the repeated listing of
  // an unchanged vault.
  ssh_agent::collect_vault_keys(root, master, cache, &watch);
  auto page = read_page_file(root, "keys/ed.md");
  auto rsa_page = read_page_file(root, "keys/rsa.md");
  if (!page || !rsa_page) std::abort();
  // Decrypts a page's secret blocks and loads the key from the one with this label; a page without
  // such a block gives an error, which ends in the abort below.
  auto key_of = [&](const Page& p, std::string_view label) {
    core::SecretString opened(decrypt_secret_blocks(p.content, master));
    for (const auto& block : parse_secret_blocks(opened.view()))
      if (block.label == label) return ssh_agent::load_private_key_from_block(block.fields);
    return std::expected<ssh_agent::SshPrivateKey, std::string>(std::unexpected("no block"));
  };
  auto ed = key_of(*page, "ed");
  auto rsa = key_of(*rsa_page, "rsa");
  if (!ed || !rsa) std::abort();
  // Step 4 reads these blocks in each iteration. The opened text is declared first, so it outlives
  // the blocks parsed from a view of it.
  core::SecretString opened(decrypt_secret_blocks(page->content, master));
  const auto blocks = parse_secret_blocks(opened.view());
  // Kept outside the loop so that successive RSA signatures share it, and used by step 7 only.
  ssh_agent::RsaBlindings blindings;
  const ssh_agent::Bytes data(64, 7);
  AccessEntry entry;
  entry.client_id = "ssh-agent";
  entry.action = "ssh.sign";
  entry.method = "AGENT";
  entry.target = "keys/ed.md";
  entry.status = 200;
  const int step = static_cast<int>(state.range(0));
  for (auto _ : state) {
    switch (step) {
      case 0: benchmark::DoNotOptimize(ssh_agent::collect_vault_keys(root, master, cache, &watch)); break;
      case 1: benchmark::DoNotOptimize(core::read_config(root)); break;
      case 2: benchmark::DoNotOptimize(read_page_file(root, "keys/ed.md")); break;
      case 3: {
        core::SecretString o(decrypt_secret_blocks(page->content, master));
        benchmark::DoNotOptimize(parse_secret_blocks(o.view()));
        break;
      }
      // ed.md holds a single block, so index 0 is the ed25519 key.
      case 4: benchmark::DoNotOptimize(ssh_agent::load_private_key_from_block(blocks[0].fields)); break;
      case 5: benchmark::DoNotOptimize(ssh_agent::sign_agent_data(*ed, data, 0)); break;
      // This really appends a line each time, so the log grows with the iteration count; it sits
      // in the temporary vault.
      case 6: (void)append_access_log(root, entry, 0); break;
      case 7: benchmark::DoNotOptimize(ssh_agent::sign_agent_data(*rsa, data, 2, &blindings)); break;
    }
  }
  // Indexed by step, so the order must follow the cases above, and the range registered below must
  // stay within these eight names.
  static const char* const kNames[] = {"key list (watched, unchanged)", "settings", "page read",
                                       "secret blocks opened", "private key loaded",
                                       "ed25519 signature", "access log line",
                                       "rsa-3072 signature"};
  state.SetLabel(kNames[step]);
}
BENCHMARK(BM_SignatureSteps)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
