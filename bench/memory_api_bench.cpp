// The agent-memory vaults of bench/memory_api_wrk.sh, and memory search beside SQLite FTS5:
//   memory_api_bench write VAULT COUNT
//     writes COUNT memory pages "memory-00000" ... into the namespace "bench", each a few
//     lines of words drawn from a fixed vocabulary of 400 (every word is on about 8% of them);
//   memory_api_bench search VAULT QUERY RUNS
//     the memory search's work without re-rank and without HTTP: the engine's top 80 (4 x the
//     default limit of 20) in "ai/memory", then the read counts and the first 20 hits' pages
//     read, as the route does; beside FTS5 over the same texts (the engine's documents) giving
//     its top 80 with a snippet in "ai/memory", then the same page reads. Prints the median and
//     p99 of each and the load average;
//   memory_api_bench compact DIR RUNS
//     POST /api/memory/bench/session-log/compact {"keep_sections":2} over loopback HTTP (a
//     Secrets client, the search index open as local_api_serve opens it), RUNS times: before
//     each, untimed, the page is put back to its 40 "## " sections by an upsert and the archive
//     page the last run wrote is deleted, so every run moves 38 sections into a fresh archive.
//     Prints the median and p99 and the load average. DIR must not exist yet.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/local_api/clients.h"
#include "app/local_api/server.h"
#include "app/local_api/test_services.h"
#include "app/net/http_client.h"
#include "app/pages/memory_reads.h"
#include "app/pages/page_files.h"
#include "app/search/indexing.h"
#include "app/search/run_search.h"
#include "app/search/search_engine.h"
#include "app/search/search_state.h"
#include "bench/sqlite_db.h"
#include "core/util/encoding.h"
#include "core/util/random.h"
#include "core/vault/settings_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTop = 80, kShown = 20;

using sorvel::bench::SqliteDb;
const auto fail = SqliteDb::fail;

// Made-up words of three syllables, none ending the way an English suffix does.
std::vector<std::string> vocabulary() {
  const char* first[] = {"ka", "lo", "mi", "te", "vo", "ru", "za", "ne", "pi", "do"};
  const char* second[] = {"ran", "mol", "tik", "ful", "bar", "zon", "pek", "lum"};
  const char* third[] = {"ta", "ko", "vu", "ni", "ma"};
  std::vector<std::string> words;
  for (const char* a : first)
    for (const char* b : second)
      for (const char* c : third) words.push_back(std::string(a) + b + c);
  return words;  // 400
}

int write_vault(const fs::path& root, int count) {
  const fs::path dir = root / "ai" / "memory" / "bench";
  fs::create_directories(dir);
  const auto words = vocabulary();
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  for (int i = 0; i < count; ++i) {
    std::string body = fmt::format("Memory {} kept by the benchmark agent.\n", i);
    for (int line = 0; line < 4; ++line) {
      for (int w = 0; w < 8; ++w) body += (w ? " " : "") + words[pick(rng)];
      body += ".\n";
    }
    std::ofstream(dir / fmt::format("memory-{:05}.md", i))
        << fmt::format("---\nid: {:08x}-0000-4000-8000-00000000beef\ntitle: memory-{:05}\n"
                       "created_at: 2025-01-01T00:00:00Z\nupdated_at: 2025-01-02T00:00:00Z\n"
                       "folder: ai/memory/bench\n---\n{}",
                       i, i, body);
  }
  return 0;
}

// The reads the route makes for the hits it shows.
std::size_t read_hit_pages(const fs::path& root, const std::vector<std::string>& paths) {
  std::size_t read = 0;
  for (std::size_t i = 0; i < paths.size() && i < kShown; ++i) {
    if (sorvel::read_page_file(root, paths[i])) ++read;
    // The route looks up each hit's read count by its id; one look-up costs the same by path.
    [[maybe_unused]] auto stats = sorvel::read_stats_of(root, paths[i]);
  }
  return read;
}

// Ranked as the engine ranks (title 3, tags 2, content 1), porter-stemmed, the last word read as
// a prefix as run_search reads it.
struct Fts : sorvel::bench::SqliteDb {
  sqlite3_stmt* select = nullptr;

  Fts(const fs::path& file, const std::vector<sorvel::SearchDoc>& docs) : SqliteDb(file) {
    exec("PRAGMA journal_mode=WAL");
    exec("BEGIN");
    exec("CREATE VIRTUAL TABLE pages USING fts5(page_id UNINDEXED, title, content, tags, "
         "folder UNINDEXED, path UNINDEXED, tokenize='porter')");
    exec("INSERT INTO pages(pages, rank) VALUES('rank', 'bm25(0, 3.0, 1.0, 2.0, 0, 0)')");
    sqlite3_stmt* insert = prepare("INSERT INTO pages(page_id, title, content, tags, folder, path) "
                                   "VALUES (?, ?, ?, ?, ?, ?)");
    for (const auto& d : docs) {
      bind(insert, 1, d.page_id);
      bind(insert, 2, d.title);
      bind(insert, 3, d.content);
      bind(insert, 4, d.tags);
      bind(insert, 5, d.folder);
      bind(insert, 6, d.path);
      if (sqlite3_step(insert) != SQLITE_DONE) fail(sqlite3_errmsg(db));
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    select = prepare("SELECT page_id, title, snippet(pages, 2, '', '', '...', 40), folder, path, rank "
                     "FROM pages WHERE pages MATCH ? AND (folder = 'ai/memory' OR folder LIKE 'ai/memory/%') "
                     "ORDER BY rank LIMIT ?");
  }
  ~Fts() { sqlite3_finalize(select); }
  std::vector<std::string> search(const std::string& q) {
    bind(select, 1, q + "*");
    sqlite3_bind_int64(select, 2, static_cast<sqlite3_int64>(kTop));
    std::vector<std::string> paths;
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
      std::string fields[5];  // copied out as the engine's hits are
      for (int c = 0; c < 5; ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, c));
        fields[c] = text ? text : "";
      }
      paths.push_back(std::move(fields[4]));
    }
    if (rc != SQLITE_DONE) fail("fts5: " + std::string(sqlite3_errmsg(db)));
    sqlite3_reset(select);
    return paths;
  }
};

struct Figures {
  double median_ms, p99_ms;
};

template <typename F>
Figures time_runs(int runs, F&& once) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    once();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  return fmt::format("{:.2f} {:.2f} {:.2f}", a, b, c);
}

int search_beside_fts5(const fs::path& root, const std::string& q, int runs) {
  sorvel::SearchState state;
  if (auto opened = sorvel::open_search_index(root, state); !opened) fail(opened.error().message());
  const auto docs = sorvel::collect_search_docs(root);
  {
    auto lock = state.mutex.lock();
    if (auto built = sorvel::rebuild_index_from_pages(*state.engine, docs); !built)
      fail(built.error().message());
  }
  const fs::path fts_file = root.parent_path() / (root.filename().string() + "-fts5.db");
  fs::remove(fts_file);
  Fts fts(fts_file, docs);
  const auto scope = sorvel::SearchScope::in_folder("ai/memory");
  std::size_t ours_hits = 0, fts_hits = 0;
  auto ours = [&] {
    auto lock = state.mutex.lock();
    auto hits = sorvel::run_search(*state.engine, q, scope, kTop);
    if (!hits) fail(hits.error().message());
    std::vector<std::string> paths;
    for (const auto& h : *hits) paths.push_back(h.path);
    ours_hits = hits->size();
    if (read_hit_pages(root, paths) != std::min(kShown, paths.size())) fail("a hit page did not read");
  };
  auto theirs = [&] {
    auto paths = fts.search(q);
    fts_hits = paths.size();
    if (read_hit_pages(root, paths) != std::min(kShown, paths.size())) fail("a hit page did not read");
  };
  for (int i = 0; i < 20; ++i) ours(), theirs();  // warm both
  std::printf("memory search '%s' over %zu pages, %d runs each, load average %s\n", q.c_str(), docs.size(),
              runs, load().c_str());
  Figures a = time_runs(runs, ours);
  std::printf("  sorvel engine + page reads  median %.3f ms  p99 %.3f ms  (%zu hits)  load %s\n", a.median_ms,
              a.p99_ms, ours_hits, load().c_str());
  Figures b = time_runs(runs, theirs);
  std::printf("  FTS5 + page reads           median %.3f ms  p99 %.3f ms  (%zu hits)  load %s\n", b.median_ms,
              b.p99_ms, fts_hits, load().c_str());
  return 0;
}

// A running log of 40 sections of a few lines each, below a short preamble.
std::string session_log() {
  const auto words = vocabulary();
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  std::string text = "Running log of the benchmark agent's sessions.\n\n";
  for (int s = 0; s < 40; ++s) {
    text += fmt::format("## Session {:02}\n\n", 40 - s);
    for (int line = 0; line < 3; ++line) {
      for (int w = 0; w < 10; ++w) text += (w ? " " : "") + words[pick(rng)];
      text += ".\n";
    }
    text += "\n";
  }
  return text;
}

int compact_runs(const fs::path& root, int runs) {
  if (fs::exists(root)) fail(root.string() + " exists already");
  fs::create_directories(root / ".zuzovidodod");
  (void)sorvel::core::write_config(root, sorvel::core::VaultConfig::default_config());
  // The compaction needs a Secrets client; the resets go through a Notes client, whose page
  // reads the secret-read limit does not count.
  auto client =
      sorvel::register_client(root, "Load", sorvel::ClientScope::Secrets, {}, std::nullopt);
  if (!client) fail(client.error());
  auto notes =
      sorvel::register_client(root, "Load notes", sorvel::ClientScope::Notes, {}, std::nullopt);
  if (!notes) fail(notes.error());
  sorvel::AsyncRuntime runtime;
  auto services = std::make_shared<sorvel::testing::TestServices>(&runtime);
  (void)services->vault->set_root(root);
  sorvel::core::SecretBytes key(32);
  (void)sorvel::core::fill_random(key.span());
  (void)services->vault->store_master_key(std::move(key));
  if (auto opened = sorvel::open_search_index(root, *services->search); !opened)
    fail(opened.error().message());
  auto state = std::make_shared<sorvel::LocalApiState>();
  auto started =
      sorvel::start_server(state,
                           sorvel::ServerHost{&runtime.context(), [services] { return services; },
                                              sorvel::ServerLimits{}},
                           0, nullptr);
  if (!started) fail(started.error());
  const std::string base =
      fmt::format("http://127.0.0.1:{}/api/memory/bench", state->current_port());
  const std::string secrets_auth = "Bearer " + std::string(client->token.view());
  const std::string notes_auth = "Bearer " + std::string(notes->token.view());
  sorvel::net::HttpOptions options;
  options.allowed = sorvel::net::AllowedAddresses::LoopbackOnly;
  auto request = [&](const char* method, const std::string& url, const std::string& body, int want,
                     const std::string& auth) {
    auto r = sorvel::net::http_request(
        {method, url, {{"Authorization", auth}, {"Content-Type", "application/json"}}, body},
        options);
    if (!r) fail(std::string(method) + " " + url + ": the request failed");
    if (r->status != want) fail(fmt::format("{} {}: {} {}", method, url, r->status, r->body));
    return r->body;
  };
  const std::string upsert =
      nlohmann::json{{"title", "session-log"}, {"content", session_log()}}.dump();
  const std::string compact = R"({"keep_sections":2})";
  std::string archive;  // the title the last run's reply named
  auto once = [&] {
    auto t0 = Clock::now();
    auto reply = nlohmann::json::parse(
        request("POST", base + "/session-log/compact", compact, 200, secrets_auth));
    auto t1 = Clock::now();
    if (reply["kept_sections"] != 2 || reply["moved_sections"] != 38 ||
        !reply["archive_title"].is_string())
      fail("unexpected compaction reply: " + reply.dump());
    archive = reply["archive_title"].get<std::string>();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
  };
  auto reset = [&] {
    request("PUT", base, upsert, 200, notes_auth);
    if (!archive.empty())
      request("DELETE", base + "/" + sorvel::core::percent_encode_component(archive), "", 204,
              notes_auth);
  };
  for (int i = 0; i < 5; ++i) reset(), once();  // warm
  std::vector<double> ms;
  std::printf("memory compaction of a 40-section page to 2, %d runs, load average %s\n", runs,
              load().c_str());
  for (int i = 0; i < runs; ++i) {
    reset();
    ms.push_back(once());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("  POST .../compact  median %.3f ms  p99 %.3f ms  load %s\n", ms[ms.size() / 2],
              ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], load().c_str());
  sorvel::stop_server(*state);
  while (state->is_running()) ::usleep(10'000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 4) return write_vault(argv[2], std::stoi(argv[3]));
  if (mode == "search" && argc == 5) return search_beside_fts5(argv[2], argv[3], std::stoi(argv[4]));
  if (mode == "compact" && argc == 4) return compact_runs(argv[2], std::stoi(argv[3]));
  std::fprintf(
      stderr,
      "usage: memory_api_bench write VAULT COUNT | search VAULT QUERY RUNS | compact DIR RUNS\n");
  return 2;
}
