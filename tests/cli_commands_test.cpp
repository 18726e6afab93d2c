// The command line as a user runs it: the real binary against a real local API server (or a
// scripted one for routes this build does not serve yet), in a temporary HOME.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "app/net/test_http_server.h"
#include "app/terminal/output.h"
#include "tests/api_harness.h"
#include "tests/cli_process.h"
#include "tests/temp_home.h"
#include "tests/keyring_session.h"

namespace sorvel::testing {
namespace {
namespace fs = std::filesystem;

TEST(CliCommands, StatusAgainstTheLocalApi) {
  ApiServer server;
  TempHome home;
  std::string token = server.add_client("script", ClientScope::Notes);
  auto ok = run_sorvel({"status"}, home.env({{"SORVEL_API_TOKEN", token},
                                             {"SORVEL_API_PORT", std::to_string(server.port())}}));
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(ok.out.starts_with("{\n  \"status\": \"ok\",\n")) << ok.out;
  EXPECT_TRUE(ok.out.ends_with("}\n"));
  EXPECT_EQ(ok.err, "");

  auto refused = run_sorvel({"status"}, home.env({{"SORVEL_API_TOKEN", "srvs_" + std::string(64, '0')},
                                                  {"SORVEL_API_PORT", std::to_string(server.port())}}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with("Error: API error 401 Unauthorized")) << refused.err;
  EXPECT_NE(refused.err.find(". The token this tool was given is not one the vault open in Sorvel knows. Run `sorvel mcp doctor`"),
            std::string::npos);
}

TEST(CliCommands, NothingListening) {
  TempHome home;
  int port = 0;
  { ScriptedHttpServer gone([](const ScriptedRequest&) { return ScriptedReply{}; }); port = gone.port(); }
  auto r = run_sorvel({"folders"}, home.env({{"SORVEL_API_TOKEN", "t"}, {"SORVEL_API_PORT", std::to_string(port)}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: Request failed: ")) << r.err;
}

// The page routes are served by another part of the program; a scripted server shows what the
// commands send and print.
TEST(CliCommands, PageCommandsSendAndPrint) {
  ScriptedHttpServer server([](const ScriptedRequest& r) {
    if (r.target.starts_with("/api/pages/missing"))
      return ScriptedReply{.status = 404, .reason = "Not Found",
                           .body = R"({"error":{"code":"NOT_FOUND","message":"Page not found","details":null}})"};
    return ScriptedReply{.status = 200, .body = R"({"z":1,"a":[]})"};
  });
  TempHome home;
  auto env = home.env({{"SORVEL_API_TOKEN", "tok"}, {"SORVEL_API_PORT", std::to_string(server.port())}});
  struct Case {
    std::vector<std::string> args;
    std::string input, method, target, body;
  };
  const Case cases[] = {
      {{"search", "a b&c"}, "", "GET", "/api/search?q=a%20b%26c", ""},
      {{"read", "notes/plan.md"}, "", "GET", "/api/pages/notes%2Fplan.md", ""},
      {{"create", "T"}, "hello", "POST", "/api/pages", R"({"title":"T","folder":"general","content":"hello"})"},
      {{"create", "T", "-f", "x", "-c", ""}, "ignored", "POST", "/api/pages", R"({"title":"T","folder":"x","content":""})"},
      {{"update", "notes/a.md"}, "hello", "PUT", "/api/pages/notes%2Fa.md", R"({"content":"hello"})"},
      {{"update", "a.md", "-c", ""}, "ignored", "PUT", "/api/pages/a.md", R"({"content":""})"},
      {{"list"}, "", "GET", "/api/pages", ""},
      {{"list", "--folder", ""}, "", "GET", "/api/pages?folder=", ""},
      {{"folders"}, "", "GET", "/api/folders", ""},
      {{"status"}, "", "GET", "/api/status", ""},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    auto r = run_sorvel(c.args, env, c.input);
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_EQ(r.out, "{\n  \"z\": 1,\n  \"a\": []\n}\n");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), seen + 1) << c.args[0];
    const auto& q = reqs.back();
    EXPECT_EQ(q.method, c.method);
    EXPECT_EQ(q.target, c.target);
    EXPECT_EQ(q.body, c.body);
    EXPECT_EQ(q.header("Authorization"), "Bearer tok");
    seen = reqs.size();
  }
  auto missing = run_sorvel({"read", "missing"}, env);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "Error: API error 404 Not Found: {\"error\":{\"code\":\"NOT_FOUND\",\"message\":\"Page not found\",\"details\":null}}\n");
}

// A command that takes its text from standard input replaces a page's or a memory's text with
// it: input that never came (closed, empty, unreadable) or is not text must send nothing.
TEST(CliCommands, TextFromStandardInputThatNeverCameSendsNothing) {
  ScriptedHttpServer server([](const ScriptedRequest&) { return ScriptedReply{.status = 200, .body = "{}"}; });
  TempHome home;
  auto env = home.env({{"SORVEL_API_TOKEN", "tok"}, {"SORVEL_API_PORT", std::to_string(server.port())}});
  struct Command {
    std::vector<std::string> args;
    std::string nothing_read;
  };
  const Command commands[] = {
      {{"create", "T"}, "no content read from standard input; use -c '' for an empty page"},
      {{"update", "notes/a.md"}, "no content read from standard input; use -c '' to empty the page"},
      {{"memory", "upsert", "Keep me", "--ns", "p"},
       "no content read from standard input; use -c '' to empty the memory"},
      {{"memory", "append", "Keep me", "--ns", "p"}, "no text read from standard input; give it with -t"},
  };
  struct Input {
    std::string redirect, bytes, error;  // `error` empty: the command's own "nothing read" text
  };
  const Input inputs[] = {
      {"", "", ""},
      {"<&-", "", ""},  // closed: the program sees /dev/null
      {"< /dev/null", "", ""},
      {"< /", "", ""},  // a folder: the read fails
      {"", "caf\xe9\n", "standard input is not valid UTF-8 (byte 3)"},
      {"", std::string("ok\xff\xfe\x00\x01", 6), "standard input is not valid UTF-8 (byte 2)"},
      {"", "\xe2\x82", "standard input is not valid UTF-8 (byte 0)"},  // cut short
      {"", std::string("a\0b", 3), "content holds a NUL character"},   // no page takes it
  };
  for (const auto& c : commands) {
    for (const auto& in : inputs) {
      std::string script = "exec \"$0\"";
      for (std::size_t i = 0; i < c.args.size(); ++i) script += " \"$" + std::to_string(i + 1) + "\"";
      std::vector<std::string> args{"-c", script + " " + in.redirect, SORVEL_EXE};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto r = run_sorvel(args, env, in.bytes, "/bin/sh");
      SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + in.redirect + terminal_safe(in.bytes));
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: " + (in.error.empty() ? c.nothing_read : in.error) + "\n");
    }
  }
  EXPECT_TRUE(server.requests().empty());

  // Given as an option, an empty text is sent.
  const std::pair<std::vector<std::string>, std::string> sent[] = {
      {{"update", "notes/a.md", "-c", ""}, R"({"content":""})"},
      {{"memory", "upsert", "t", "--ns", "p", "-c", ""},
       R"({"title":"t","content":"","tags":[],"ttl_hours":null,"kind":null,"superseded_by":null})"},
      {{"memory", "append", "t", "--ns", "p", "-t", ""}, R"({"text":""})"},
  };
  for (const auto& [args, body] : sent) {
    EXPECT_EQ(run_sorvel(args, env, "ignored").status, 0) << args[0];
    EXPECT_EQ(server.requests().back().body, body);
  }
}

// Runs the binary with its standard output on `fd`; the status and what it wrote on standard
// error.
CliRun run_with_stdout(int fd, const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::string script = "exec \"$0\"";
  for (std::size_t i = 0; i < args.size(); ++i) script += " \"$" + std::to_string(i + 1) + "\"";
  // The shell gets `fd` through a copy that survives exec.
  const int inherited = ::fcntl(fd, F_DUPFD, 3);
  script += " >&" + std::to_string(inherited);
  std::vector<std::string> sh_args{"-c", script, SORVEL_EXE};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  CliRun r = run_sorvel(sh_args, env, "", "/bin/bash");
  ::close(inherited);
  return r;
}

// A full disk or a reader that went away: the command fails instead of reporting success with
// its output lost.
TEST(CliCommands, OutputThatCannotBeWrittenFails) {
  ScriptedHttpServer server([](const ScriptedRequest& r) {
    if (r.target == "/api/pages") return ScriptedReply{.status = 200, .body = "[{\"path\":\"a.md\"}]"};
    return ScriptedReply{.status = 200, .body = R"({"value":"pw"})"};
  });
  TempHome home;
  auto env = home.env({{"SORVEL_API_TOKEN", "tok"}, {"SORVEL_API_PORT", std::to_string(server.port())}});
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int gone[2];
  ASSERT_EQ(::pipe2(gone, O_CLOEXEC), 0);
  ::close(gone[0]);
  const std::vector<std::string> commands[] = {{"generate"}, {"list"}, {"--help"}, {"namespace"}};
  for (const auto& args : commands) {
    auto r = run_with_stdout(full, args, env);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "Error: write error: No space left on device\n") << args[0];
    auto closed = run_with_stdout(gone[1], args, env);
    EXPECT_EQ(closed.status, 1) << args[0];
    EXPECT_EQ(closed.err, "") << args[0];
  }
  ::close(full);
  ::close(gone[1]);
}

// A port typed wrong is a usage error: the token goes nowhere, least of all to whatever listens
// on the default port.
TEST(CliCommands, AnUnusablePortSendsNothing) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(9315);
  // Another program of this machine may hold the port; the runs are judged all the same.
  const bool listening =
      ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener, 16) == 0;
  TempHome home;
  for (const char* value : {"abc", "99999", "65536", "", " 34817", "34817abc", "0"}) {
    for (bool token : {true, false}) {
      // status runs in the quick start, memory in the full program.
      for (const std::vector<std::string>& args : {std::vector<std::string>{"status"},
                                                   std::vector<std::string>{"memory", "list", "--ns", "p"}}) {
        SCOPED_TRACE(std::string("'") + value + "' " + args[0] + (token ? " with a token" : ""));
        std::map<std::string, std::string> extra{{"SORVEL_API_PORT", value}};
        if (token) extra["SORVEL_API_TOKEN"] = "tok";
        auto r = run_sorvel(args, home.env(extra));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: SORVEL_API_PORT '" + std::string(value) + "' is not a port (1-65535)\n");
      }
    }
  }
  if (listening) {
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "a run reached port 9315";
  } else {
    std::cerr << "port 9315 is taken on this machine: only the runs' statuses were checked\n";
  }
  ::close(listener);
}

TEST(CliCommands, ParseOutcomesOfTheBinary) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    int status;
    bool out, err;
  };
  const Case cases[] = {
      {{"--help"}, 0, true, false},  {{"-h"}, 0, true, false},       {{"help"}, 0, true, false},
      {{"--version"}, 0, true, false}, {{"nope"}, 2, false, true},   {{"serve"}, 2, false, true},
      {{"status", "--tray"}, 2, false, true}, {{"namespace"}, 0, true, false},
      {{"search", "\xff"}, 2, false, true},
  };
  for (const auto& c : cases) {
    auto r = run_sorvel(c.args, home.env());
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(!r.out.empty(), c.out) << c.args[0];
    EXPECT_EQ(!r.err.empty(), c.err) << c.args[0] << r.err;
  }
  EXPECT_EQ(run_sorvel({"--version"}, home.env()).out, "sorvel 4.2.0\n");
  // Stage-one commands never look for the API or register anything.
  auto ns = run_sorvel({"namespace", "show"}, home.env({{"SORVEL_AGENT_NS", "x"}}));
  EXPECT_EQ(ns.out, "{\n  \"namespace\": \"x\",\n  \"source\": \"environment\",\n  \"marker_path\": null\n}\n");
  // A vault the application never opened: stage two fails before any request.
  auto st = run_sorvel({"status"}, home.env({{"SORVEL_VAULT_DIR", (home.path / "v").string()}}));
  EXPECT_EQ(st.status, 1);
  EXPECT_EQ(st.err, "Error: This vault has not been opened in the app yet; unlock it once first.\n");
}

// The command line's own token lives in the Secret Service; the first run registers it.
TEST(CliCommands, TokenKeptInTheKeyring) {
  if (std::getenv("SORVEL_CLI_KEYRING_INNER") == nullptr) {
    run_in_keyring_session("SORVEL_CLI_KEYRING_INNER", "CliCommands.TokenKeptInTheKeyring");
    return;
  }
  start_keyring_daemon();
  ApiServer server;
  server.set_setting("vault_id", "\"0d7c2c36-6a51-4b7a-9d7c-2f3b1a4e5c6d\"");
  std::map<std::string, std::string> env;
  for (const char* k : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
    if (const char* v = std::getenv(k)) env[k] = v;
  env["SORVEL_VAULT_DIR"] = server.root().string();
  env["SORVEL_API_PORT"] = std::to_string(server.port());
  auto first = run_sorvel({"status"}, env);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(first.err.starts_with("Registered this CLI as API client \"CLI")) << first.err;
  EXPECT_TRUE(first.err.ends_with("\" (revocable in Settings).\n"));
  std::string stored = output_and_status(
      "secret-tool lookup service net.sorvel.vault username api-token.cli.0d7c2c36-6a51-4b7a-9d7c-2f3b1a4e5c6d");
  EXPECT_TRUE(stored.starts_with("srvs_")) << stored;
  auto second = run_sorvel({"status"}, env);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");

  auto reset = run_sorvel({"tokens", "reset-cli"}, env);
  EXPECT_EQ(reset.status, 0) << reset.err;
  EXPECT_EQ(reset.out,
            "Forgot this CLI's token. Revoke the old \"CLI on …\" client in Settings; the next command registers a new one.\n");
  EXPECT_EQ(output_and_status(
                "secret-tool lookup service net.sorvel.vault username api-token.cli.0d7c2c36-6a51-4b7a-9d7c-2f3b1a4e5c6d"),
            "");
  EXPECT_EQ(run_sorvel({"tokens", "reset-cli"}, env).status, 0);  // nothing kept: still fine
}

}  // namespace
}  // namespace sorvel::testing
