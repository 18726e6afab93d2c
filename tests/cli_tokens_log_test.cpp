// `sorvel tokens` and `sorvel log` as a user runs them, on a temporary vault's own files.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/local_api/access_log.h"
#include "app/local_api/clients.h"
#include "core/vault/settings_file.h"
#include "tests/cli_process.h"

namespace sorvel::testing {
namespace {
namespace fs = std::filesystem;

// Runs the real command line against a throwaway vault and compares its output character for
// character, while the registry and log files behind it are read or written directly through the
// program's own functions. Each test builds its own vault, so the tests share no state, but the
// steps inside a test depend on order: later ones reuse the client or the log entries that earlier
// ones left on disk. The destructor removes the whole folder, which also serves as HOME for the
// runs.
struct Vault {
  fs::path dir;
  Vault() {
    std::string t = (fs::temp_directory_path() / "sorvel-tok-XXXXXX").string();
    dir = ::mkdtemp(t.data());
    // This folder is what makes `v` count as a vault: a plain directory without it is answered
    // with "vault not found".
    fs::create_directories(dir / "v" / ".zuzovidodod");
  }
  ~Vault() {
    std::error_code ec;
    // The overload taking an error code reports failure without throwing, so cleanup cannot end
    // the test program from a destructor.
    fs::remove_all(dir, ec);
  }
  fs::path root() const { return dir / "v"; }
  // The time zone is deliberately not UTC: a time printed as local would differ from the expected
  // rows, 09:05:07 becoming 04:05:07 in March.
  CliRun run(const std::vector<std::string>& args) const {
    return run_sorvel(args, {{"HOME", dir.string()}, {"SORVEL_VAULT_DIR", root().string()},
                             {"TZ", "America/New_York"}});
  }
};

TEST(CliTokens, ListCreateRevoke) {
  Vault v;
  auto empty = v.run({"tokens", "list"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "No API clients registered.\n");

  auto made = v.run({"tokens", "create", "Deploy script", "--namespaces", "ops,web"});
  EXPECT_EQ(made.status, 0) << made.err;
  // 69 characters of token and the newline; the lookup below cuts that newline off before it
  // searches.
  ASSERT_EQ(made.out.size(), 70u);
  EXPECT_TRUE(made.out.starts_with("srvn_"));
  auto registry = load_client_registry(v.root());
  ASSERT_EQ(registry->clients.size(), 1u);
  // A reference into `registry`, which is never reloaded, so the id and hint stay usable after the
  // file is rewritten and the client revoked.
  const auto& c = registry->clients[0];
  EXPECT_EQ(made.err, "Created client \"Deploy script\" (id " + c.id + "). This token is shown once; it is not stored.\n");
  EXPECT_EQ(find_client_by_token(registry->clients, made.out.substr(0, 69))->id, c.id);

  auto list = v.run({"tokens", "list"});
  std::string header = "id" + std::string(34, ' ') + "  scope     hint          created               name  [namespaces]\n";
  // Columns are padded to fixed widths: the hint's 10 characters fill a column of 12, then two
  // spaces separate it from the next.
  std::string row = c.id + "  notes     " + c.hint + std::string(12 - 10, ' ') + "  " +
                    core::format_utc(c.created_at, "%Y-%m-%d %H:%M UTC") + "  Deploy script  [ops, web]\n";
  EXPECT_EQ(list.out, header + row);
  // A name and a namespace from a hand-edited registry cannot drive the terminal: controls are
  // shown escaped.
  auto edited = *registry;
  edited.clients[0].name = "evil\x1b[2J";
  // The bytes c2 9b are the UTF-8 form of the single control U+009B, so the listing shows one
  // `\x9b`, not two escapes.
  edited.clients[0].namespaces = {"ops\x07\xc2\x9b", "web"};
  ASSERT_TRUE(save_client_registry(v.root(), edited));
  auto hostile = v.run({"tokens", "list"});
  EXPECT_EQ(hostile.out, header + row.substr(0, row.find("Deploy script")) + "evil\\x1b[2J  [ops\\x07\\x9b, web]\n");
  EXPECT_EQ(hostile.out.find('\x1b'), std::string::npos);

  auto blank = v.run({"tokens", "create", "   "});
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.out, "");
  EXPECT_EQ(blank.err, "Error: client name must not be empty\n");

  auto unknown = v.run({"tokens", "revoke", "nope"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Error: No client with id nope\n");
  // A refused revoke must leave the registered client in place.
  EXPECT_EQ(load_client_registry(v.root())->clients.size(), 1u);
  auto revoked = v.run({"tokens", "revoke", c.id});
  EXPECT_EQ(revoked.out, "Revoked " + c.id + ".\n");
  EXPECT_TRUE(load_client_registry(v.root())->clients.empty());

  auto never_opened = v.run({"tokens", "reset-cli"});
  EXPECT_EQ(never_opened.status, 1);
  EXPECT_EQ(never_opened.err, "Error: This vault has not been opened in the app yet.\n");
}

// A SORVEL_VAULT_DIR that names no vault: nothing is made there, and no token is printed.
TEST(CliTokens, AVaultThatIsNotThereFails) {
  Vault v;
  fs::create_directories(v.dir / "plain");
  // One path does not exist, the other is an existing folder that is no vault; both must give the
  // same error.
  for (const char* name : {"missing", "plain"}) {
    const fs::path where = v.dir / name;
    for (std::vector<std::string> args : {std::vector<std::string>{"tokens", "list"},
                                          std::vector<std::string>{"tokens", "create", "ci"},
                                          std::vector<std::string>{"tokens", "revoke", "x"},
                                          std::vector<std::string>{"log"},
                                          std::vector<std::string>{"log", "--month", "2025-03"}}) {
      // Called directly because `Vault::run` always points at the valid vault.
      auto r = run_sorvel(args, {{"HOME", v.dir.string()}, {"SORVEL_VAULT_DIR", where.string()}});
      EXPECT_EQ(r.status, 1) << args.back();
      EXPECT_EQ(r.out, "") << args.back();
      EXPECT_EQ(r.err, "Error: vault not found at " + where.string() + "\n");
    }
    EXPECT_FALSE(fs::exists(where / ".zuzovidodod")) << name;
  }
}

TEST(CliLog, RowsMonthsAndCuts) {
  Vault v;
  auto none = v.run({"log"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "No API activity recorded. Months on file: none\n");

  AccessEntry e;
  e.ts = *core::parse_rfc3339("2025-03-03T09:05:07Z");
  e.client_id = "c1";
  // Longer than the 28-character client column, so the row must show it cut to 28.
  e.client_name = std::string(40, 'n');
  e.action = "page.read";
  e.method = "GET";
  e.target = "/api/pages/a.md";
  e.status = 200;
  ASSERT_TRUE(append_access_log(v.root(), e, 12));
  AccessEntry other = e;
  other.ts = *core::parse_rfc3339("2025-04-01T00:00:00Z");
  other.client_id = "c2";
  other.client_name = "Ünïcode";
  other.status = 403;
  ASSERT_TRUE(append_access_log(v.root(), other, 12));

  std::string header = "time (UTC)            status  action            client                        target\n";
  std::string row1 = "2025-03-03 09:05:07   200     page.read         " + std::string(28, 'n') + "  /api/pages/a.md\n";
  // Padding counts characters, not bytes: the name has 7 characters in 9 bytes, and 7 + 21 fills
  // the 28.
  std::string row2 = "2025-04-01 00:00:00   403     page.read         Ünïcode" + std::string(21, ' ') + "  /api/pages/a.md\n";
  // Newest first, across the two months, although the March entry was written first.
  EXPECT_EQ(v.run({"log"}).out, header + row2 + row1);
  EXPECT_EQ(v.run({"log", "--client", "c1"}).out, header + row1);
  // A limit of zero gets its own message, so it is not mistaken for an empty log.
  EXPECT_EQ(v.run({"log", "-l", "0"}).out, "No entries shown (--limit 0). Months on file: 2025-04, 2025-03\n");
  EXPECT_EQ(v.run({"log", "--month", "2025-03"}).out, header + row1);
  EXPECT_EQ(v.run({"log", "--month", "2024-01"}).out, "No API activity recorded. Months on file: 2025-04, 2025-03\n");
  // What an API client chose (the path it asked for, a name in a hand-edited registry) cannot
  // drive the terminal: controls are shown escaped.
  AccessEntry hostile = e;
  // A month of its own lets `--month` pick out this row alone.
  hostile.ts = *core::parse_rfc3339("2025-05-01T00:00:00Z");
  hostile.client_name = "bad\x1b]0;x\x07";
  hostile.target = "/api/pages/\x1b[2J\xc2\x9b\x7f\tz";
  ASSERT_TRUE(append_access_log(v.root(), hostile, 12));
  // Width is measured after escaping: the name's 9 raw characters become 15, and 13 spaces
  // complete the 28. Tab and DEL are escaped too.
  EXPECT_EQ(v.run({"log", "--month", "2025-05"}).out,
            header + "2025-05-01 00:00:00   200     page.read         bad\\x1b]0;x\\x07" + std::string(13, ' ') +
                "  /api/pages/\\x1b[2J\\x9b\\x7f\\x09z\n");

  // A month that is none names no file: refused before any is read, even where no vault is.
  for (const char* month : {"../../x", "2026-13", "2026-00", "26-01", "2025-3"}) {
    // With the missing vault the month error must still win over "vault not found".
    for (const fs::path& vault : {v.root(), v.dir / "missing"}) {
      auto bad = run_sorvel({"log", "--month", month}, {{"HOME", v.dir.string()}, {"SORVEL_VAULT_DIR", vault.string()}});
      EXPECT_EQ(bad.status, 1) << month;
      EXPECT_EQ(bad.out, "") << month;
      EXPECT_EQ(bad.err, "Error: invalid month '" + std::string(month) + "' (expected YYYY-MM, month 01-12)\n");
    }
  }
}

}  // namespace
}  // namespace sorvel::testing
