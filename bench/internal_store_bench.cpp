// One append to the usage journal at its cap (5,000 sealed entries): the whole read, open, parse,
// append, trim, seal and atomic replace that every store change does, beside the same steps done
// by Python (json, AESGCM of python3-cryptography, fsync and os.replace) on a journal of the same
// size in the same run. Python times its own loop, so its start-up is not counted.
// The security scan over 5,000 credentials beside the rating it stands on
// (`scan_password_health` alone) on the same vault: what the scan adds is the alerts, the
// snapshot and the one write of each store. Timed while the history fills up to its cap, then
// at the cap, where every scan does the same work (also in turns with the rating alone), and at
// the cap after another writer.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/core.h>

#include "app/internal/password_health.h"
#include "app/internal/security_scan.h"
#include "app/internal/usage_journal.h"
#include "app/pages/internal_store.h"
#include "app/pages/secret.h"
#include "app/utilities/health.h"
#include "app/vault/vault_state.h"
#include "core/util/encoding.h"
#include "core/util/secret.h"

namespace {

namespace fs = std::filesystem;
using sorvel::UsageEntry;

constexpr int kPythonAppends = 50;

const std::vector<std::uint8_t>& key() {
  static const std::vector<std::uint8_t> k(32, 7);
  return k;
}

// A compact journal of `n` entries shaped like the interface's.
std::string journal_json(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    out += fmt::format(
        R"({{"timestamp":"2025-01-31T09:30:{:02}.123Z","page_path":"credentials/site-{}.md",)"
        R"("label":"login","action":"copy_password","source":"desktop","domain":"site-{}.example",)"
        R"("device_id":null}})",
        i % 60, i, i);
  }
  return out + "]";
}

struct Journal {
  fs::path dir;
  std::shared_ptr<sorvel::VaultState> vault = std::make_shared<sorvel::VaultState>();
  Journal() {
    char tmpl[] = "/tmp/sorvel-store-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    (void)vault->set_root(dir / "ours");
    (void)vault->store_master_key(sorvel::core::SecretBytes(key()));
    for (const char* side : {"ours", "python"}) {
      auto saved = sorvel::save_sealed_store(dir / side, sorvel::kUsageJournalFile,
                                             journal_json(sorvel::kMaxUsageEntries), key());
      if (!saved) std::fprintf(stderr, "seed failed: %s\n", saved.error().message.c_str());
    }
  }
  ~Journal() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Journal& journal() {
  static Journal j;
  return j;
}

void BM_UsageJournalAppendAtCap(benchmark::State& state) {
  Journal& j = journal();
  UsageEntry entry{"2025-02-01T10:00:00.000Z", "credentials/new.md", "login", "copy_password",
                   "desktop", std::string("new.example"), std::nullopt};
  for (auto _ : state) {
    if (auto r = sorvel::append_usage_entry(*j.vault, entry); !r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_UsageJournalAppendAtCap)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr const char* kPython = R"PY(
import base64, json, os, sys, time
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
path, key_hex, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
aead = AESGCM(bytes.fromhex(key_hex))
entry = {"timestamp": "2025-02-01T10:00:00.000Z", "page_path": "credentials/new.md",
         "label": "login", "action": "copy_password", "source": "desktop",
         "domain": "new.example", "device_id": None}
start = time.perf_counter()
for _ in range(count):
    with open(path, "r", encoding="utf-8") as f:
        text = f.read().strip()
    raw = base64.b64decode(text[len("enc:v1:"):])
    journal = json.loads(aead.decrypt(raw[:12], raw[12:], None).decode("utf-8"))
    journal.append(entry)
    del journal[:-5000]
    plain = json.dumps(journal, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    nonce = os.urandom(12)
    sealed = "enc:v1:" + base64.b64encode(nonce + aead.encrypt(nonce, plain, None)).decode()
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(sealed)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)
print(time.perf_counter() - start)
)PY";

// One iteration is one append; Python runs kPythonAppends of them per start and reports the time
// of its loop alone.
void BM_PythonJournalAppendAtCap(benchmark::State& state) {
  Journal& j = journal();
  const fs::path script = j.dir / "append.py";
  std::ofstream(script) << kPython;
  const std::string path =
      sorvel::internal_store_path(j.dir / "python", sorvel::kUsageJournalFile).string();
  const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' {} {}", script.string(), path,
                                      sorvel::core::hex_encode(key()), kPythonAppends);
  for (auto _ : state) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    double seconds = 0;
    if (!pipe || std::fscanf(pipe.get(), "%lf", &seconds) != 1) {
      state.SkipWithError("python3 with python3-cryptography did not run");
      break;
    }
    state.SetIterationTime(seconds / kPythonAppends);
  }
}
BENCHMARK(BM_PythonJournalAppendAtCap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

// 500 pages of ten credentials each; every tenth value is one very weak value that they all
// share, so the scan raises alerts past the store's cap of 500.
struct CredentialVault {
  fs::path root;
  CredentialVault() {
    char tmpl[] = "/tmp/sorvel-scan-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    for (int p = 0; p < 500; ++p) {
      std::string body;
      for (int b = 0; b < 10; ++b) {
        const int i = p * 10 + b;
        body += fmt::format(":::secret[login {}]\npassword: {}\n:::\n", i,
                            i % 10 == 0 ? std::string("aaaa") : fmt::format("Qx9#vR-{}-mZ2!kT", i));
      }
      auto sealed = sorvel::seal_secret_blocks(body, key());
      std::ofstream(root / fmt::format("site-{}.md", p))
          << fmt::format("---\nid: p{}\ntitle: Site {}\ncreated_at: 2024-01-01T00:00:00Z\n"
                         "updated_at: 2024-01-01T00:00:00Z\n---\n{}",
                         p, p, sealed ? *sealed : std::string());
    }
  }
  ~CredentialVault() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

CredentialVault& credential_vault() {
  static CredentialVault v;
  return v;
}

void BM_ScanPasswordHealth(benchmark::State& state) {
  CredentialVault& v = credential_vault();
  for (auto _ : state) {
    auto scan = sorvel::scan_password_health(v.root, key());
    if (!scan || scan->total != 5000) {
      state.SkipWithError("the vault did not scan as 5,000 credentials");
      break;
    }
    benchmark::DoNotOptimize(scan);
  }
}
BENCHMARK(BM_ScanPasswordHealth)->Unit(benchmark::kMillisecond)->UseRealTime();

bool scan_once(benchmark::State& state, const fs::path& root) {
  auto raised = sorvel::run_security_scan(root, key());
  if (!raised || *raised != 1000) {
    state.SkipWithError(raised ? "the scan raised another count" : raised.error().c_str());
    return false;
  }
  return true;
}

// From empty stores to the history's cap, one snapshot per iteration: every scan does a little
// more work than the one before it.
void BM_RunSecurityScanFillUp(benchmark::State& state) {
  CredentialVault& v = credential_vault();
  std::error_code ec;
  fs::remove_all(v.root / ".zuzovidodod", ec);
  for (auto _ : state)
    if (!scan_once(state, v.root)) break;
}
BENCHMARK(BM_RunSecurityScanFillUp)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(sorvel::kMaxHealthSnapshots);

// The steady state: the history at its cap of 100 snapshots and the alert store at its 500
// before timing starts, so that every iteration drops one snapshot and adds one.
void BM_RunSecurityScan(benchmark::State& state) {
  CredentialVault& v = credential_vault();
  while (sorvel::load_health_history(v.root, key()).size() < sorvel::kMaxHealthSnapshots)
    if (!scan_once(state, v.root)) return;
  for (auto _ : state)
    if (!scan_once(state, v.root)) break;
}
BENCHMARK(BM_RunSecurityScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// The steady state again, with the rating alone timed before every scan in the same loop, so that
// both meet the same machine: `ratio` is the scans' time over the ratings'. On a shared machine
// the two benchmarks above can each land, for their whole run, on a core that is slowed by
// another's work (one that takes the disk's interrupts, say), which this pairing evens out.
void BM_RunSecurityScanBesideRating(benchmark::State& state) {
  CredentialVault& v = credential_vault();
  while (sorvel::load_health_history(v.root, key()).size() < sorvel::kMaxHealthSnapshots)
    if (!scan_once(state, v.root)) return;
  using Clock = std::chrono::steady_clock;
  Clock::duration rating{}, scans{};
  for (auto _ : state) {
    const auto start = Clock::now();
    auto scan = sorvel::scan_password_health(v.root, key());
    benchmark::DoNotOptimize(scan);
    const auto rated = Clock::now();
    if (!scan_once(state, v.root)) break;
    const auto done = Clock::now();
    rating += rated - start;
    scans += done - rated;
    state.SetIterationTime(std::chrono::duration<double>(done - rated).count());
  }
  if (rating.count() > 0) {
    state.counters["rating_ms"] =
        std::chrono::duration<double, std::milli>(rating).count() / state.iterations();
    state.counters["ratio"] = std::chrono::duration<double>(scans).count() /
                              std::chrono::duration<double>(rating).count();
  }
}
BENCHMARK(BM_RunSecurityScanBesideRating)->Unit(benchmark::kMillisecond)->UseManualTime();

// At the cap, with a history this process did not write last (the same text sealed again, as
// the interface's own snapshot or a restart leaves it): the scan reads it strictly, as records.
void BM_RunSecurityScanAfterAnotherWriter(benchmark::State& state) {
  CredentialVault& v = credential_vault();
  while (sorvel::load_health_history(v.root, key()).size() < sorvel::kMaxHealthSnapshots)
    if (!scan_once(state, v.root)) return;
  const fs::path history = sorvel::internal_store_path(v.root, sorvel::kPasswordHealthFile);
  for (auto _ : state) {
    state.PauseTiming();
    auto text = sorvel::read_internal_file(history, key());
    if (!text || !sorvel::save_sealed_store(v.root, sorvel::kPasswordHealthFile, *text, key())) {
      state.SkipWithError("the history could not be sealed again");
      break;
    }
    state.ResumeTiming();
    if (!scan_once(state, v.root)) break;
  }
}
BENCHMARK(BM_RunSecurityScanAfterAnotherWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
