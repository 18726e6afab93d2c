// `sorvel run` and `sorvel inject` as a user runs them, with secret pages served by a scripted
// local API (the secret route itself belongs to the page routes).
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/net/test_http_server.h"
#include "tests/cli_process.h"

namespace sorvel::testing {
namespace {
namespace fs = std::filesystem;

// A scripted API serves two secret pages and a status answer, and lends each test a temporary home
// and a minimal environment. Tests run the CLI against it and check what the started program sees,
// what is written to a file, and the exact text on standard error. The server logs its requests,
// which lets tests prove that each page is fetched once however often it is referenced. Its
// handler reads the mode at the time of the request, so a test can switch it between two runs.
struct SecretApi {
  std::string mode = "desktop";  // the mode /api/status names
  // The handler holds this object's address, so the object must stay where it was built. Declaring
  // the mode first means it exists before the server starts and outlives it.
  ScriptedHttpServer server{[this](const ScriptedRequest& r) {
    if (r.target == "/api/status") return ScriptedReply{.status = 200, .body = R"({"mode":")" + mode + "\"}"};
    // The target is compared in its escaped form: the page path "infra/db.md" must arrive as one
    // segment with %2F.
    if (r.target == "/api/pages/infra%2Fdb.md/secret")
      return ScriptedReply{.status = 200,
                           .body = R"({"items":[{"label":"prod","fields":{"password":"pa ss","user":"u"}},
                                                {"label":"dev","fields":{"password":"devpw"}}]})"};
    if (r.target == "/api/pages/aws/secret")
      return ScriptedReply{.status = 200, .body = R"({"items":[{"label":"","fields":{"key":"AKIA"}}]})"};
    // Any other page is unknown, which the failure cases use through the page "gone".
    return ScriptedReply{.status = 404, .reason = "Not Found", .body = R"({"error":"no"})"};
  }};
  fs::path dir;
  SecretApi() {
    std::string t = (fs::temp_directory_path() / "sorvel-run-XXXXXX").string();
    dir = ::mkdtemp(t.data());
  }
  ~SecretApi() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // PATH is given explicitly because the runner would otherwise add a longer one, and the tests
  // expect this exact value.
  std::map<std::string, std::string> env() {
    return {{"HOME", dir.string()}, {"SORVEL_API_TOKEN", "tok"},
            {"SORVEL_API_PORT", std::to_string(server.port())}, {"PATH", "/usr/bin:/bin"}};
  }
};

// A set ignores the order in which env prints, but it also hides repeated lines.
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

TEST(CliRun, ChildEnvironmentIsExactlyTheMap) {
  SecretApi api;
  // The file covers a comment line, an export prefix, trailing blanks after a reference and a
  // quoted value. Its OVER is replaced by the -e option of the same name.
  std::ofstream(api.dir / "a.env") << "# db\nexport DB_PASS=sorvel://secret/infra/db.md?block=prod#password  \n"
                                      "OVER=sorvel://secret/aws#key\nPLAIN='x y'\n";
  auto env = api.env();
  // This variable and the API token are absent from the expected set below: the CLI's own
  // credentials must not reach the started program.
  env["SORVEL_PASSWORD"] = "p";
  // References are resolved in inherited variables too, not just in those from the file or the
  // options.
  env["INHERITED"] = "sorvel://secret/aws#key";
  auto r = run_sorvel({"run", "-f", (api.dir / "a.env").string(), "-e", "OVER=plain", "-e",
                       "SORVEL_API_PORT=9", "env"},
                      env);
  EXPECT_EQ(r.status, 0) << r.err;
  // The three are DB_PASS, INHERITED and the file's OVER, which is counted although -e replaces
  // it.
  EXPECT_EQ(r.err, "sorvel: resolving 3 secret reference(s); approve in the Sorvel app if asked\n");
  std::set<std::string> want{"HOME=" + api.dir.string(), "PATH=/usr/bin:/bin", "INHERITED=AKIA",
                             "DB_PASS=pa ss", "OVER=plain", "PLAIN=x y", "SORVEL_API_PORT=9"};
  // The runner passes the sanitizer settings on to the CLI, so they show up in the child's
  // environment as well.
  for (const auto& [name, value] : sanitizer_settings()) want.insert(name + "=" + value);
  EXPECT_EQ(lines_of(r.out), want);
  // The status, then two pages, however many references.
  EXPECT_EQ(api.server.requests().size(), 3u);
}

// Serve mode asks nobody to approve a read; without a status answer the hint stays.
TEST(CliRun, TheApprovalHintOnlyWhereSomeoneMayBeAsked) {
  SecretApi api;
  const std::vector<std::string> args{"run", "-e", "A=sorvel://secret/aws#key", "true"};
  api.mode = "headless";
  auto served = run_sorvel(args, api.env());
  EXPECT_EQ(served.status, 0) << served.err;
  EXPECT_EQ(served.err, "sorvel: resolving 1 secret reference(s)\n");
  api.mode = "desktop";
  EXPECT_EQ(run_sorvel(args, api.env()).err,
            "sorvel: resolving 1 secret reference(s); approve in the Sorvel app if asked\n");
}

TEST(CliRun, StatusesAndFailures) {
  SecretApi api;
  EXPECT_EQ(run_sorvel({"run", "sh", "-c", "exit 3"}, api.env()).status, 3);
  // A program ended by a signal gives 1, not the shell's usual 128 plus the signal number.
  EXPECT_EQ(run_sorvel({"run", "sh", "-c", "kill -TERM $$"}, api.env()).status, 1);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The expected text also shows how far each run got: a malformed option, a missing program or an
  // unreadable file fails before the "resolving" line, while an unknown page or an ambiguous block
  // fails after it.
  const Case cases[] = {
      {{"run", "-e", "X", "true"}, "Error: --env expects NAME=REF, got 'X'\n"},
      {{"run", "no-such-program-here"}, "Error: cannot start no-such-program-here: No such file or directory\n"},
      {{"run", "-e", "A=sorvel://secret/gone#x", "true"},
       "sorvel: resolving 1 secret reference(s); approve in the Sorvel app if asked\n"
       "Error: A: API error 404 Not Found: {\"error\":\"no\"}\n"},
      {{"run", "-e", "A=sorvel://secret/infra/db.md#password", "true"},
       "sorvel: resolving 1 secret reference(s); approve in the Sorvel app if asked\n"
       "Error: A: page infra/db.md has 2 secret blocks; add ?block=<label> to choose one of: prod, dev\n"},
      {{"run", "-f", "/nonexistent/x.env", "true"}, "Error: cannot read /nonexistent/x.env: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    auto r = run_sorvel(c.args, api.env());
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err);
  }
  // A value with a blank before the prefix is no reference.
  auto blank = run_sorvel({"run", "-e", "A= sorvel://secret/x#y", "sh", "-c", "printf %s \"$A\""}, api.env());
  // printf adds no newline, so the comparison shows the value was passed on with its leading
  // blank.
  EXPECT_EQ(blank.out, " sorvel://secret/x#y");
  EXPECT_EQ(blank.err, "");
}

TEST(CliRun, InjectToStdoutAndToAFile) {
  SecretApi api;
  // A closing parenthesis ends a reference, so the field is "password" and the parenthesis stays
  // in the output.
  auto r = run_sorvel({"inject", "-"}, api.env(),
                      "url=sorvel://secret/aws#key\n(sorvel://secret/infra/db.md?block=dev#password) done");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "url=AKIA\n(devpw) done");
  // One request for each page and none for the status.
  EXPECT_EQ(api.server.requests().size(), 2u);

  fs::path out = api.dir / "out.conf";
  std::ofstream(out) << "old";
  // The old file is open to everybody, so the check for 0600 below proves that its mode is not
  // kept.
  fs::permissions(out, fs::perms::all);
  std::ofstream(api.dir / "t.tmpl") << "k=sorvel://secret/aws#key";
  auto w = run_sorvel({"inject", (api.dir / "t.tmpl").string(), "--out", out.string()}, api.env());
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(w.err, "sorvel: wrote " + out.string() + " (owner-only)\n");
  std::ifstream in(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "k=AKIA");
  struct stat st {};
  // The mask drops the file type bits, which st_mode holds next to the permissions.
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Unlike the parenthesis, a full stop counts as part of the field name, so "key." is looked up
  // and not found. The error must come before the output file is touched.
  auto bad = run_sorvel({"inject", "-", "--out", out.string()}, api.env(), "x sorvel://secret/aws#key. y");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: secret block '' on aws has no field 'key.' (fields: key)\n");
  std::ifstream again(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "k=AKIA");  // untouched
  auto plain = run_sorvel({"inject", "-"}, api.env(), "no references\n");
  EXPECT_EQ(plain.out, "no references\n");

  // A template that never came (an empty or a closed standard input) writes nothing.
  fs::path fresh = api.dir / "fresh.conf";
  // Placed after "<", the second value forms "<&-", which closes standard input instead of
  // redirecting it.
  for (const std::string stdin_from : {"/dev/null", "&-"}) {
    // The CLI and the output path are passed as $0 and $1, so neither needs quoting inside the
    // script. The shell's redirection replaces the input that the runner supplies.
    auto none = run_sorvel({"-c", "exec \"$0\" inject - --out \"$1\" <" + stdin_from, SORVEL_EXE, fresh.string()},
                           api.env(), "", "/bin/sh");
    EXPECT_EQ(none.status, 1) << stdin_from;
    EXPECT_EQ(none.err, "Error: no template read from standard input\n") << stdin_from;
    EXPECT_FALSE(fs::exists(fresh)) << stdin_from;
  }
}

}  // namespace
}  // namespace sorvel::testing
