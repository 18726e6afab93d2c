// Import of a 10,000-entry KeePass XML export, to the answer with the index batch (the commit
// apart), beside the same 10,000 page files created alone and beside `keepassxc-cli import` of
// the same file; 5,000 entries of one title beside 5,000 distinct ones (twice each); and the
// complete export of 10,000 pages into a password-protected archive beside `7z a -tzip -mx=6
// -mem=AES256 -mmt=1` of the same pages, with the peak memory of the export. One run each:
// every figure is one whole operation, printed with the load average of the machine then.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/import/credential_import.h"
#include "app/import/vault_export.h"
#include "app/pages/page_files.h"
#include "app/pages/test_vault.h"
#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "core/util/encoding.h"

namespace {

using namespace sorvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::vector<std::uint8_t> kKey(32, 7);

std::string load_average() {
  double l[3] = {0, 0, 0};
  if (getloadavg(l, 3) != 3) return "unknown";
  char b[64];
  std::snprintf(b, sizeof b, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return b;
}

std::string uuid_of(int i) {
  std::string raw(16, '\0');
  for (int k = 0; k < 4; ++k) raw[k] = static_cast<char>((i >> (8 * k)) & 0xff);
  raw[15] = 1;
  return core::base64_encode(std::string_view(raw));
}

// An export as the password manager writes it: one group, an entry per credential.
std::string keepass_xml(int n, bool one_title) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<KeePassFile><Meta><Generator>bench</Generator>"
      "</Meta><Root><Group><UUID>" + uuid_of(-1) + "</UUID><Name>Root</Name><Group><UUID>" + uuid_of(-2) +
      "</UUID><Name>Web</Name>\n";
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    s += "<Entry><UUID>" + uuid_of(i) + "</UUID><String><Key>Title</Key><Value>" + (one_title ? std::string("Mail") : "Site " + k) +
         "</Value></String><String><Key>UserName</Key><Value>user" + k +
         "</Value></String><String><Key>Password</Key><Value>pw-" + k + "-Qz8!x</Value></String><String><Key>URL</Key>"
         "<Value>https://site" + k + ".example</Value></String><String><Key>Notes</Key><Value>Note " + k +
         "</Value></String></Entry>\n";
  }
  s += "</Group></Group></Root></KeePassFile>\n";
  return s;
}

struct Vault {
  testing::TempVault dir;
  SearchState search;
  Vault() {
    fs::create_directories(dir.root() / ".zuzovidodod");
    if (!open_search_index(dir.root(), search)) std::fprintf(stderr, "search index did not open\n");
  }
};

// User and system time of the calling thread.
double thread_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Runs a shell command and answers its wall time, or a negative number when it failed.
double timed_shell(const std::string& cmd) {
  const auto t = Clock::now();
  const int rc = std::system(cmd.c_str());
  if (rc != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
    return -1;
  }
  return seconds_since(t);
}

double import_seconds(const std::string& xml_path, Vault& v, std::uint64_t& imported) {
  ImportJob job;
  job.path = xml_path;
  job.format = ImportFormat::KeePass;
  job.duplicate_strategy = "import_as_new";
  job.root = v.dir.root();
  job.key = core::SecretBytes(kKey);
  const auto t = Clock::now();
  auto out = import_entries(job);
  if (!out) return -1;
  batch_index_pages(out->pages, v.search);
  imported = out->counts.imported;
  return seconds_since(t);
}

void BM_ImportKeePass10k(benchmark::State& state) {
  testing::TempVault files;
  const std::string xml = (files.root() / "export.xml").string();
  std::ofstream(xml) << keepass_xml(10000, false);
  for (auto _ : state) {
    Vault v;
    std::uint64_t imported = 0;
    const double ours = import_seconds(xml, v, imported);
    // The floor: the same number of page files, each written atomically and synced.
    Vault bare;
    const auto t = Clock::now();
    for (int i = 0; i < 10000; ++i)
      if (!testing::write_new_page(bare.dir.root(), "Site " + std::to_string(i), "imported",
                                   "body"))
        break;
    const double pages = seconds_since(t);
    const std::string kdbx = (files.root() / "peer.kdbx").string();
    std::filesystem::remove(kdbx);
    const double peer =
        timed_shell("printf 'bench\\nbench\\n' | keepassxc-cli import -q -p -t 100 '" + xml + "' '" + kdbx + "' >/dev/null 2>&1");
    state.counters["ours_s"] = ours;
    state.counters["pages_alone_s"] = pages;
    state.counters["keepassxc_cli_s"] = peer;
    state.counters["imported"] = static_cast<double>(imported);
    state.counters["ours_over_pages"] = pages > 0 ? ours / pages : 0;
    state.counters["rest_over_peer"] = peer > 0 ? (ours - pages) / peer : 0;
    state.SetLabel("load " + load_average());
  }
}
BENCHMARK(BM_ImportKeePass10k)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ImportOneTitle5k(benchmark::State& state) {
  testing::TempVault files;
  const std::string same = (files.root() / "same.xml").string();
  const std::string distinct = (files.root() / "distinct.xml").string();
  std::ofstream(same) << keepass_xml(5000, true);
  std::ofstream(distinct) << keepass_xml(5000, false);
  for (auto _ : state) {
    // One title, distinct, distinct, one title: the file system is slower to hand out new
    // files just after many were removed (as the benchmark before this one does), and the
    // order shares that out evenly.
    // The thread's processor time beside the wall time: under load the synced writes' waits
    // vary more than the work that same-titled pages add.
    double t_same = 0, t_distinct = 0, cpu_same = 0, cpu_distinct = 0;
    std::uint64_t n_same = 0, n_distinct = 0;
    for (bool one_title : {true, false, false, true}) {
      Vault v;
      std::uint64_t n = 0;
      const double cpu = thread_cpu_seconds();
      const double t = import_seconds(one_title ? same : distinct, v, n);
      (one_title ? cpu_same : cpu_distinct) += thread_cpu_seconds() - cpu;
      (one_title ? t_same : t_distinct) += t;
      (one_title ? n_same : n_distinct) += n;
    }
    state.counters["one_title_cpu_ms_per_entry"] = n_same ? cpu_same * 1000 / static_cast<double>(n_same) : 0;
    state.counters["distinct_cpu_ms_per_entry"] = n_distinct ? cpu_distinct * 1000 / static_cast<double>(n_distinct) : 0;
    state.counters["one_title_ms_per_entry"] = n_same ? t_same * 1000 / static_cast<double>(n_same) : 0;
    state.counters["distinct_ms_per_entry"] = n_distinct ? t_distinct * 1000 / static_cast<double>(n_distinct) : 0;
    state.counters["ratio"] = t_distinct > 0 && n_same ? (t_same / static_cast<double>(n_same)) /
                                                             (t_distinct / static_cast<double>(n_distinct))
                                                       : 0;
    state.SetLabel("load " + load_average());
  }
}
BENCHMARK(BM_ImportOneTitle5k)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_ExportComplete10k(benchmark::State& state) {
  Vault v;
  const std::string body = "# Account\n\nSome text about this account, long enough to compress a little.\n"
                           ":::secret[Login]\nusername: someone\npassword: pw-Qz8!x\n:::\n";
  for (int i = 0; i < 10000; ++i)
    if (!testing::write_new_page(v.dir.root(), "Page " + std::to_string(i),
                                 "folder" + std::to_string(i % 20), body))
      break;
  testing::TempVault out;
  for (auto _ : state) {
    const long rss_before = peak_rss_kib();
    const auto t = Clock::now();
    auto r = export_vault_archive(v.dir.root(), kKey, (out.root() / "ours.zip").string(), "bench password");
    const double ours = seconds_since(t);
    if (!r) state.SkipWithError("export failed");
    const long rss_after = peak_rss_kib();
    // The peer archives the same page files (its walk leaves out the internal folder).
    const double peer = timed_shell("cd '" + v.dir.root().string() + "' && 7z a -tzip -mx=6 -mem=AES256 -mmt=1 -pbench '" +
                                    (out.root() / "peer.zip").string() + "' -xr'!.zuzovidodod' . >/dev/null");
    state.counters["ours_s"] = ours;
    state.counters["7z_s"] = peer;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["peak_rss_mib"] = static_cast<double>(rss_after) / 1024.0;
    state.counters["peak_rss_growth_mib"] = static_cast<double>(rss_after - rss_before) / 1024.0;
    state.SetLabel("load " + load_average());
  }
}
BENCHMARK(BM_ExportComplete10k)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
