// Password health and vault statistics on 10,000 pages of one sealed secret block each: the two
// commands' work (`scan_password_health` with its JSON answer, `vault_stats`' one counting walk
// with its JSON answer) beside what they stand on (`load_all_pages` and the opening of every
// page's blocks, and `load_all_pages` alone), and beside a Python script doing
// the same two scans (python3-yaml front matter, python3-cryptography AES-GCM, the same
// strength rating) over the same files in the same run. Python times its own loops, so its
// start-up is not counted.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/core.h>

#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/utilities/health.h"
#include "app/utilities/password_candidates.h"
#include "core/util/encoding.h"

namespace {

namespace fs = std::filesystem;
using namespace sorvel;

// The benchmarks compare their results with this number. The Python script has 10000 written out
// in its two assertions, and the error texts name it too, so a new count has to be set there as
// well.
constexpr int kPages = 10'000;

// One key serves the whole run: it seals the pages, opens them in the C++ scans and goes to Python
// in hex. Its 32 bytes make the script's AESGCM use AES-256.
const std::vector<std::uint8_t>& key() {
  static const std::vector<std::uint8_t> k(32, 3);
  return k;
}

// Pages in 20 folders with two tags of 40; every 50th shares one weak password, the others
// hold passwords of mixed strength.
struct HealthVault {
  fs::path root;
  HealthVault() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/sorvel-health-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    for (int i = 0; i < kPages; ++i) {
      const fs::path dir = root / fmt::format("folder{}", i % 20);
      fs::create_directories(dir);
      // The test for 50 comes first, so page 150, which 3 divides too, gets the shared password.
      // Page 3 gets abc3 and page 1 gets Qx9#vR-1-mZ2!kT. The shared one lands on 200 pages, which
      // form the only group of reused passwords.
      const std::string password = i % 50 == 0   ? std::string("password1")
                                   : i % 3 == 0 ? fmt::format("abc{}", i)
                                                : fmt::format("Qx9#vR-{}-mZ2!kT", i);
      std::string body = fmt::format("# Site {}\n\nNotes about the account at site {}.\n\n", i, i);
      // Only the password line has a name that the Python script counts as a credential, so each
      // page yields exactly one entry and the totals can be checked against kPages.
      body += fmt::format(":::secret[Login {}]\nusername: user{}\npassword: {}\nurl: https://site{}.example\n:::\n",
                          i, i, password, i);
      auto sealed = seal_secret_blocks(body, key());
      // A page without its sealed block would upset the counts checked later, so the run ends
      // here, before anything is timed.
      if (!sealed) std::abort();
      // The two tag numbers differ by 7 modulo 40, so a page never repeats a tag: page 45 has t5
      // and t12. Each tag ends up on 500 pages.
      std::ofstream(dir / fmt::format("site-{}.md", i))
          << fmt::format("---\nid: {:08x}-0000-4000-8000-000000000000\ntitle: Site {}\n"
                         "created_at: 2024-01-01T00:00:00Z\nupdated_at: 2024-01-02T00:00:00Z\n"
                         "tags:\n- t{}\n- t{}\nfolder: folder{}\n---\n{}",
                         i, i, i % 40, (i + 7) % 40, i % 20, *sealed);
    }
  }
  // Runs at normal exit, as the one vault is a static. The error_code form keeps a failed removal
  // from throwing out of the destructor.
  ~HealthVault() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Written, and read once so that every timed run finds the files cached.
HealthVault& vault() {
  // Statics are initialised in the order written, so the pages are all on disk before the warming
  // read below walks them. Later calls only return the reference.
  static HealthVault v;
  static const bool warm = !load_all_pages(v.root).empty();
  (void)warm;
  return v;
}

// The call before the loop builds and warms the vault outside the timed part. The loop then
// measures loading alone, including the release of the loaded pages at the end of each pass.
void BM_LoadAllPages(benchmark::State& state) {
  (void)vault();
  for (auto _ : state) {
    auto pages = load_all_pages(vault().root);
    if (pages.size() != kPages) state.SkipWithError("not every page loaded");
    benchmark::DoNotOptimize(pages);
  }
}
// Wall time is used because Python's perf_counter also measures wall time, so the figures can be
// set side by side. The fixed count stops the library from choosing its own number of repetitions.
BENCHMARK(BM_LoadAllPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The floor for password health: it loads and decrypts, but neither looks for passwords in the
// text nor rates them.
void BM_LoadAllPagesAndDecrypt(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t opened = 0;
    for (const Page& page : load_all_pages(vault().root)) {
      if (page.content.find(":::secret[") == std::string::npos) continue;
      const core::SecretString text = open_secret_blocks(page.content, key());
      // The sum depends on every opened text, so handing it to DoNotOptimize keeps the decryption
      // from being dropped as unused work. Each text is released before the next page is opened.
      opened += text.view().size();
    }
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_LoadAllPagesAndDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The answer is built inside the timed loop. The script stops at a list of dictionaries and writes
// no JSON, so the C++ side carries that extra step in the comparison.
void BM_PasswordHealth(benchmark::State& state) {
  for (auto _ : state) {
    auto scan = scan_password_health(vault().root, key());
    if (!scan || scan->total != kPages) {
      state.SkipWithError("the vault did not scan as 10,000 passwords");
      return;
    }
    std::string json = health_report_json(*scan);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_PasswordHealth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// No key is passed: the blocks are counted without being opened. With one block a page, the total
// has to equal the number of pages.
void BM_VaultStats(benchmark::State& state) {
  for (auto _ : state) {
    const VaultStatsReport report = vault_stats(vault().root);
    if (report.total_secrets != kPages) {
      state.SkipWithError("the statistics did not count 10,000 blocks");
      return;
    }
    std::string json = vault_stats_json(report);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_VaultStats)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

constexpr const char* kPython = R"PY(
import base64, math, os, sys, time
import yaml
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
root, key_hex, which, reps = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
aead = AESGCM(bytes.fromhex(key_hex))
Loader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
KEYS = {"password", "pass", "pwd", "secret", "token", "key", "apikey", "api_key", "api-key"}

def pages():
    for dirpath, dirnames, files in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
        for name in sorted(files):
            if not name.endswith(".md"):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            if not text.startswith("---\n"):
                continue
            end = text.find("\n---\n", 4)
            if end < 0:
                continue
            yield path, yaml.load(text[4:end], Loader=Loader) or {}, text[end + 5:]

def blocks(body):
    lines = body.split("\n")
    i = 0
    while i < len(lines):
        if lines[i].startswith(":::secret["):
            label = lines[i][len(":::secret["):lines[i].rfind("]")]
            j = i + 1
            while j < len(lines) and lines[j].strip() != ":::":
                j += 1
            yield label, "\n".join(lines[i + 1:j]).strip()
            i = j + 1
        else:
            i += 1

def rate(bits):
    score = 0 if bits < 28 else 1 if bits < 36 else 2 if bits < 60 else 3 if bits < 100 else 4
    label = ["Very Weak", "Weak", "Fair", "Strong", "Very Strong"][score]
    secs = 2 ** bits / 1e12 * 0.5 if bits > 0 else 0
    units = [(60, 1, "seconds"), (3600, 60, "minutes"), (86400, 3600, "hours"),
             (31557600, 86400, "days"), (3155760000, 31557600, "years"),
             (31557600000000, 3155760000, "centuries")]
    crack = "instant" if secs < 1 else "centuries"
    for limit, div, unit in units:
        if secs >= 1 and secs < limit:
            crack = "%d %s" % (round(secs / div), unit)
            break
    return score, label, crack

def strength(v):
    if not v:
        return rate(0.0) + (0.0,)
    pool = 0
    pool += 26 if any("a" <= c <= "z" for c in v) else 0
    pool += 26 if any("A" <= c <= "Z" for c in v) else 0
    pool += 10 if any("0" <= c <= "9" for c in v) else 0
    pool += 32 if any(33 <= ord(c) <= 47 or 58 <= ord(c) <= 64 or 91 <= ord(c) <= 96 or 123 <= ord(c) <= 126 for c in v) else 0
    raw = v.encode("utf-8")
    pool += 64 if any(b > 127 for b in raw) else 0
    bits = (math.log2(pool) if pool else math.log2(26)) * len(raw)
    pen = 0
    for i in range(1, len(v)):
        if v[i] == v[i - 1]:
            pen += 3
        if i >= 2:
            a, b, c = v[i - 2], v[i - 1], v[i]
            if a.isascii() and b.isascii() and c.isascii():
                if a.isdigit() and b.isdigit() and c.isdigit() or a.isalpha() and b.isalpha() and c.isalpha():
                    x, y, z = ord(a.lower()), ord(b.lower()), ord(c.lower())
                    if y - x == z - y and abs(y - x) == 1:
                        pen += 5
    bits = max(0.0, bits - pen)
    return rate(bits) + (bits,)

def health():
    entries, where = [], {}
    for path, meta, body in pages():
        if ":::secret[" not in body:
            continue
        for label, inner in blocks(body):
            if not inner.startswith("enc:v1:"):
                continue
            raw = base64.b64decode(inner[len("enc:v1:"):])
            plain = aead.decrypt(raw[:12], raw[12:], None).decode("utf-8")
            lines = [l for l in plain.split("\n") if l.strip()]
            found = []
            if len(lines) == 1 and ":" not in lines[0]:
                found.append(lines[0].strip())
            for line in lines:
                k, sep, v = line.partition(":")
                if sep and k.strip().lower() in KEYS and v.strip():
                    found.append(v.strip())
            for v in found:
                score, text, crack, bits = strength(v)
                where.setdefault(v, []).append(len(entries))
                entries.append({"page_title": meta.get("title", ""), "page_path": os.path.relpath(path, root),
                                "label": label, "score": score, "label_text": text, "crack_time": crack,
                                "entropy_bits": bits, "reused": False})
    reused = 0
    for at in where.values():
        if len(at) > 1:
            reused += len(at)
            for i in at:
                entries[i]["reused"] = True
    return entries, reused

def stats():
    folders, tags, secrets, size, n = {}, {}, 0, 0, 0
    for path, meta, body in pages():
        n += 1
        folder = meta.get("folder", "")
        folders[folder] = folders.get(folder, 0) + 1
        for t in meta.get("tags") or []:
            tags[t] = tags.get(t, 0) + 1
        secrets += sum(1 for _ in blocks(body))
        size += os.stat(path).st_size
    top = sorted(tags.items(), key=lambda kv: -kv[1])[:20]
    return n, len(folders), secrets, len(tags), size, top

start = time.perf_counter()
for _ in range(reps):
    if which == "health":
        entries, reused = health()
        assert len(entries) == 10000, len(entries)
    else:
        n, f, secrets, t, size, top = stats()
        assert secrets == 10000, secrets
print((time.perf_counter() - start) / reps)
)PY";

// One iteration is one scan; Python reports the mean of its own loop of three.
void BM_PythonScan(benchmark::State& state) {
  // Argument 0 selects the health scan and 1 the statistics.
  const bool health = state.range(0) == 0;
  // Asking for the root here also builds and warms the vault before Python starts. The script goes
  // beside the vault, not into it, and the process id keeps runs at the same time from sharing a
  // file.
  const fs::path script = vault().root.parent_path() / fmt::format("health-{}.py", ::getpid());
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the shell opens it.
  std::ofstream(script) << kPython;
  const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' {} {} 3", script.string(),
                                      vault().root.string(), core::hex_encode(key()),
                                      health ? "health" : "stats");
  for (auto _ : state) {
    // pclose as the deleter waits for the child at the end of each iteration, so two scans never
    // overlap. It is not called when popen gave null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    double seconds = 0;
    // The read blocks until Python prints its figure or ends. A missing module, a failed
    // decryption or a failed assertion all end the script without a number and arrive here;
    // Python's own message still goes to stderr.
    if (!pipe || std::fscanf(pipe.get(), "%lf", &seconds) != 1) {
      state.SkipWithError("python3 with python3-yaml and python3-cryptography did not run");
      break;
    }
    // With manual time the library counts only what is set here, which leaves out the shell, the
    // interpreter's start and the imports.
    state.SetIterationTime(seconds);
  }
  // The break above leads here too, so the script is removed after a failure as well.
  std::error_code ec;
  fs::remove(script, ec);
  state.SetLabel(health ? "password health" : "vault statistics");
}
// Two iterations of three scans each make six scans for each argument.
BENCHMARK(BM_PythonScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

// Stands outside the unnamed namespace because it defines main. The vault is removed after main
// returns, when the statics are destroyed.
BENCHMARK_MAIN();
