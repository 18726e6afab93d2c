#include "app/local_api/access_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "app/pages/test_vault.h"
#include "core/util/json.h"
#include "tests/wait.h"

namespace sorvel {
namespace {

using testing::TempVault;

AccessEntry access_log_entry(std::string ts, std::string client = "c1") {
  AccessEntry e;
  e.ts = *core::parse_rfc3339(ts);
  e.client_id = client;
  e.client_name = "Client " + client;
  e.scope = ClientScope::Secrets;
  e.action = "secret.read";
  e.method = "GET";
  e.target = "/api/pages/a.md/secret";
  e.status = 200;
  e.duration_ms = 3;
  return e;
}

unsigned access_log_mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(AccessLog, LineFormatAndRoundTrip) {
  AccessEntry e = access_log_entry("2025-03-01T09:14:07.123456789Z");
  EXPECT_EQ(
      e.serialize(),
      R"({"ts":"2025-03-01T09:14:07.123456789Z","client_id":"c1","client_name":"Client c1",)"
      R"("scope":"Secrets","action":"secret.read","method":"GET","target":"/api/pages/a.md/secret",)"
      R"("status":200,"duration_ms":3})");
  EXPECT_EQ(AccessEntry::deserialize(e.serialize()), e);
  e.scope.reset();
  EXPECT_NE(e.serialize().find(R"("scope":null)"), std::string::npos);
  EXPECT_EQ(AccessEntry::deserialize(e.serialize()), e);
  std::string admin = e.serialize();
  admin.replace(admin.find("null"), 4, R"("Admin")");
  EXPECT_FALSE(AccessEntry::deserialize(admin));
  // Names and targets with quotes, escapes, control and non-ASCII characters are written as
  // the JSON library writes them.
  e.client_name = "a \"quoted\" \\ name\t\x01\x7f \u00e9\u2014";
  e.target = "/api/pages/\n\x1f\"x\".md";
  e.status = 65535;
  e.duration_ms = UINT64_MAX;
  nlohmann::ordered_json library{{"ts", core::format_rfc3339(e.ts)}, {"client_id", e.client_id},
                                 {"client_name", e.client_name}, {"scope", nullptr},
                                 {"action", e.action}, {"method", e.method}, {"target", e.target},
                                 {"status", e.status}, {"duration_ms", e.duration_ms}};
  EXPECT_EQ(e.serialize(), core::dump_compact(library));
  EXPECT_EQ(AccessEntry::deserialize(e.serialize()), e);
  std::string no_scope =
      R"({"ts":"2025-03-01T10:14:07+01:00","client_id":"","client_name":"x",)"
      R"("action":"other","method":"GET","target":"/","status":401,"duration_ms":0})";
  auto read = AccessEntry::deserialize(no_scope);
  ASSERT_TRUE(read);
  EXPECT_EQ(core::format_rfc3339(read->ts), "2025-03-01T09:14:07Z");
}

TEST(AccessLog, NewMonthFileIsPrivateAndPrunesToRetention) {
  TempVault v;
  for (int m = 1; m <= 12; ++m)
    v.write(".zuzovidodod/internal/access/access-2024-" + fmt::format("{:02}", m) + ".jsonl", "");
  v.write(".zuzovidodod/internal/access/access-2023-12.jsonl", "");
  v.write(".zuzovidodod/internal/access/access-2025-3.jsonl", "");
  v.write(".zuzovidodod/internal/access/access-2025-03.json", "");
  v.write(".zuzovidodod/internal/access/notes.txt", "");
  ASSERT_TRUE(append_access_log(v.root(), access_log_entry("2025-02-01T00:00:00Z"), 12));
  EXPECT_EQ(access_log_mode_of(access_log_file(v.root(), "2025-02")), 0600u);
  auto months = list_access_log_months(v.root());
  ASSERT_TRUE(months);
  EXPECT_EQ(months->size(), 12u);
  EXPECT_EQ(months->front(), "2025-02");
  EXPECT_EQ(months->back(), "2024-02");
  EXPECT_FALSE(v.exists(".zuzovidodod/internal/access/access-2023-12.jsonl"));
  EXPECT_FALSE(v.exists(".zuzovidodod/internal/access/access-2024-01.jsonl"));
  EXPECT_TRUE(v.exists(".zuzovidodod/internal/access/access-2025-3.jsonl"));
  EXPECT_TRUE(v.exists(".zuzovidodod/internal/access/access-2025-03.json"));
  EXPECT_TRUE(v.exists(".zuzovidodod/internal/access/notes.txt"));
  // Retention 0 is 1; a stray month name counts toward retention like any other.
  v.write(".zuzovidodod/internal/access/access-abcd-ef.jsonl", "");
  ASSERT_TRUE(append_access_log(v.root(), access_log_entry("2025-04-01T00:00:00Z"), 0));
  months = list_access_log_months(v.root());
  EXPECT_EQ(*months, std::vector<std::string>{"abcd-ef"});
}

// The month comes from the UTC time, whatever the local zone says.
TEST(AccessLog, MonthOfTheUtcTime) {
  TempVault v;
  AccessEntry e = access_log_entry("2025-04-01T01:30:00+02:00");
  ASSERT_TRUE(append_access_log(v.root(), e, 12));
  EXPECT_TRUE(v.exists(".zuzovidodod/internal/access/access-2025-03.jsonl"));
  EXPECT_EQ(access_log_mode_of(access_log_dir(v.root())), 0700u);
}

// Pruning that cannot delete a month still keeps the entry being written.
TEST(AccessLog, FailedPruneKeepsTheEntry) {
  TempVault v;
  v.write(".zuzovidodod/internal/access/access-2024-01.jsonl/blocker",
          "");  // a folder: unlink fails
  ASSERT_TRUE(append_access_log(v.root(), access_log_entry("2025-02-01T00:00:00Z"), 1));
  auto read = read_access_log_entries(v.root(), 10, std::nullopt);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
}

// The month file stays open between lines, yet every line lands in the file its path names: a
// deleted file is made again (private, as any new month) for the next line, and after a file
// was moved aside the lines go to a new one at the path within a short while, none lost.
TEST(AccessLog, TheKeptMonthFileFollowsItsPath) {
  TempVault v;
  const auto file = access_log_file(v.root(), "2025-02");
  auto lines_of = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  ASSERT_TRUE(append_access_log(v.root(), access_log_entry("2025-02-01T00:00:00Z"), 12));
  ASSERT_TRUE(append_access_log(v.root(), access_log_entry("2025-02-01T00:00:01Z"), 12));
  EXPECT_EQ(lines_of(file), 2u);
  std::filesystem::remove(file);
  ASSERT_TRUE(append_access_log(v.root(), access_log_entry("2025-02-01T00:00:02Z", "c2"), 12));
  EXPECT_EQ(access_log_mode_of(file), 0600u);
  auto read = read_access_log_month(v.root(), "2025-02", std::nullopt);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().client_id, "c2");

  const auto aside = v.root() / "aside.jsonl";
  std::filesystem::rename(file, aside);
  std::size_t written = 0;
  EXPECT_TRUE(sorvel::testing::wait_until([&] {
    if (!append_access_log(v.root(), access_log_entry("2025-02-01T00:00:03Z"), 12)) return false;
    ++written;
    return std::filesystem::exists(file);
  }));
  EXPECT_EQ(lines_of(aside) + lines_of(file), 1 + written);
  EXPECT_EQ(lines_of(file), 1u);
}

// The kept file takes only the lines of its own vault and month: lines at the edges of months,
// the year's end among them, and of two vaults in turn, each land in the file of their month.
TEST(AccessLog, TheKeptMonthFileServesOnlyItsVaultAndMonth) {
  TempVault a, b;
  const struct {
    const char* ts;
    const char* month;
  } lines[] = {
      {"2025-01-31T23:59:59.999Z", "2025-01"}, {"2025-02-01T00:00:00Z", "2025-02"},
      {"2025-02-28T23:59:59Z", "2025-02"},     {"2025-03-01T00:00:00Z", "2025-03"},
      {"2025-02-15T12:00:00Z", "2025-02"},     {"2025-12-31T23:59:59Z", "2025-12"},
      {"2026-01-01T00:00:00Z", "2026-01"},     {"2024-02-29T23:59:59Z", "2024-02"},
      {"2024-03-01T00:00:00Z", "2024-03"},
  };
  std::map<std::string, std::vector<std::string>> want;
  for (const auto& line : lines)
    for (const TempVault* v : {&a, &b}) {
      const std::string client = (v == &a ? "a " : "b ") + std::string(line.ts);
      ASSERT_TRUE(append_access_log(v->root(), access_log_entry(line.ts, client), 24));
      want[(v == &a ? "a " : "b ") + std::string(line.month)].push_back(client);
    }
  for (const auto& [key, clients] : want) {
    const TempVault& v = key[0] == 'a' ? a : b;
    auto read = read_access_log_month(v.root(), key.substr(2), std::nullopt);
    ASSERT_TRUE(read);
    std::vector<std::string> got;
    for (const AccessEntry& e : *read) got.push_back(e.client_id);
    std::sort(got.begin(), got.end());
    std::vector<std::string> expected = clients;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << key;
  }
}

// The file's lines as they stand, without the readers (which write the queued lines first).
std::vector<std::string> access_log_lines_on_disk(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> access_log_clients_on_disk(const std::filesystem::path& file) {
  std::vector<std::string> out;
  for (const std::string& line : access_log_lines_on_disk(file)) {
    auto e = AccessEntry::deserialize(line);
    out.push_back(e ? e->client_id : "(unreadable) " + line);
  }
  return out;
}

// A queued line reaches its file by itself; a line written at once is on disk when the call
// returns, after the lines queued before it (of its month and of others), so the file stays in
// the order of the requests; and a reader sees every queued line.
TEST(AccessLog, QueuedLinesAreWrittenInOrderBeforeAnImmediateOne) {
  TempVault v;
  const auto feb = access_log_file(v.root(), "2025-02");
  const auto mar = access_log_file(v.root(), "2025-03");
  queue_access_log(v.root(), access_log_entry("2025-02-01T00:00:00Z", "q1"), 12);
  EXPECT_TRUE(sorvel::testing::wait_until([&] { return access_log_lines_on_disk(feb).size() == 1; }));

  queue_access_log(v.root(), access_log_entry("2025-02-01T00:00:01Z", "q2"), 12);
  queue_access_log(v.root(), access_log_entry("2025-03-01T00:00:00Z", "q3"), 12);
  queue_access_log(v.root(), access_log_entry("2025-02-01T00:00:02Z", "q4"), 12);
  ASSERT_TRUE(append_access_log(v.root(), access_log_entry("2025-02-01T00:00:03Z", "now"), 12));
  EXPECT_EQ(access_log_clients_on_disk(feb), (std::vector<std::string>{"q1", "q2", "q4", "now"}));
  EXPECT_EQ(access_log_clients_on_disk(mar), std::vector<std::string>{"q3"});

  queue_access_log(v.root(), access_log_entry("2025-04-01T00:00:00Z", "q5"), 12);
  auto months = list_access_log_months(v.root());
  ASSERT_TRUE(months);
  EXPECT_EQ(months->front(), "2025-04");
  queue_access_log(v.root(), access_log_entry("2025-04-01T00:00:01Z", "q6"), 12);
  auto read = read_access_log_month(v.root(), "2025-04", std::nullopt);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(read->front().client_id, "q6");
}

// What is queued is not lost when the process exits normally right after. The child is a fresh
// run of this test program, which writes into the parent's vault.
TEST(AccessLog, QueuedLinesAreWrittenAtANormalExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kVaultVar = "SORVEL_TEST_ACCESS_LOG_EXIT_VAULT";
  std::optional<TempVault> own;
  if (std::getenv(kVaultVar) == nullptr) {
    own.emplace();
    ::setenv(kVaultVar, own->root().c_str(), 1);
  }
  const std::filesystem::path root = std::getenv(kVaultVar);
  EXPECT_EXIT(
      {
        for (int i = 0; i < 3; ++i)
          queue_access_log(root, access_log_entry("2025-02-01T00:00:00Z", fmt::format("q{}", i)), 12);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv(kVaultVar);
  EXPECT_EQ(access_log_clients_on_disk(access_log_file(root, "2025-02")),
            (std::vector<std::string>{"q0", "q1", "q2"}));
}

TEST(AccessLog, ReadersNewestFirstWithLimitFilterAndDamage) {
  TempVault v;
  EXPECT_TRUE(read_access_log_entries(v.root(), 5, std::nullopt)->empty());  // no folder
  for (int d = 1; d <= 4; ++d)
    ASSERT_TRUE(
        append_access_log(v.root(), access_log_entry(fmt::format("2025-02-0{}T00:00:00Z", d)), 12));
  for (int d = 1; d <= 3; ++d)
    ASSERT_TRUE(append_access_log(
        v.root(),
        access_log_entry(fmt::format("2025-03-0{}T00:00:00Z", d), d == 2 ? "ssh-agent" : "c1"),
        12));
  // A foreign line, a partial last line after a crash, a CRLF line.
  v.write(".zuzovidodod/internal/access/access-2025-03.jsonl",
          v.read(".zuzovidodod/internal/access/access-2025-03.jsonl") + "garbage\n\xff\xfe\n" +
              access_log_entry("2025-03-04T00:00:00Z").serialize() + "\r\n{\"ts\":\"2025-03-05");
  auto got = read_access_log_entries(v.root(), 6, std::nullopt);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 6u);
  EXPECT_EQ(core::format_rfc3339((*got)[0].ts), "2025-03-04T00:00:00Z");
  EXPECT_EQ(core::format_rfc3339((*got)[3].ts), "2025-03-01T00:00:00Z");
  EXPECT_EQ(core::format_rfc3339((*got)[4].ts), "2025-02-04T00:00:00Z");
  EXPECT_EQ(core::format_rfc3339((*got)[5].ts), "2025-02-03T00:00:00Z");
  auto agent = read_access_log_entries(v.root(), 100, std::string("ssh-agent"));
  ASSERT_EQ(agent->size(), 1u);
  EXPECT_EQ(agent->front().client_id, "ssh-agent");
  EXPECT_TRUE(read_access_log_entries(v.root(), 0, std::nullopt)->empty());
}

}  // namespace
}  // namespace sorvel
