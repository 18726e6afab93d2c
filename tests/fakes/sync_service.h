#pragma once
// Starts the local stand-ins of the hosted services (tests/fakes/*.py) for one test:
// /usr/bin/python3 on 127.0.0.1, a port of its own; each ends when its object goes (its
// standard input closes). `control` reaches the stand-in's test routes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/net/http_client.h"
#include "core/sync/git_test_util.h"
#include "tests/peer.h"
#include "tests/peer_util.h"
#include "core/util/json.h"

extern char** environ;

namespace sorvel::testing {

inline std::string sync_service_script() {
  return std::string(SORVEL_SOURCE_DIR) + "/tests/fakes/sync_service.py";
}

// A stand-in script run by /usr/bin/python3 with its arguments; it prints "PORT <n>" once it
// listens on 127.0.0.1 and ends when its standard input closes.
class ScriptStandIn {
 public:
  explicit ScriptStandIn(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    args.insert(args.begin(), "/usr/bin/python3");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    FILE* f = ::fdopen(out[0], "r");
    char line[64] = {};
    if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr && std::sscanf(line, "PORT %d", &port_) == 1)
      base_ = "http://127.0.0.1:" + std::to_string(port_);
    if (f != nullptr) std::fclose(f);
  }
  ~ScriptStandIn() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
        ::usleep(20'000);
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  ScriptStandIn(const ScriptStandIn&) = delete;
  ScriptStandIn& operator=(const ScriptStandIn&) = delete;

  bool running() const { return !base_.empty(); }
  const std::string& url() const { return base_; }

  // A test route: its JSON answer (null when it answered no JSON).
  nlohmann::json control(const std::string& path, const nlohmann::json& body = nullptr) const {
    net::HttpOptions o;
    o.allowed = net::AllowedAddresses::LoopbackOnly;
    o.total_timeout = std::chrono::seconds(90);
    o.max_body_bytes = std::size_t{1} << 30;  // a state that lists large uploads
    const std::string text = body.is_null() ? std::string() : core::dump_compact(body);
    auto r = net::http_request({body.is_null() ? "GET" : "POST", base_ + path,
                                {{"Content-Type", "application/json"}}, text}, o);
    if (!r) return nullptr;
    auto v = core::parse_json(r->body);
    return v ? *v : nlohmann::json();
  }
  nlohmann::json state() const { return control("/__test__/state"); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  std::string base_;
};

class SyncServiceStandIn : public ScriptStandIn {
 public:
  SyncServiceStandIn(std::string token, std::string vault_id, std::string group_id)
      : ScriptStandIn({sync_service_script(), "--token", std::move(token), "--vault-id", std::move(vault_id),
                       "--group-id", std::move(group_id)}) {}

  void fault(const std::string& name, const nlohmann::json& value = "on") const {
    control("/__test__/fault", {{"name", name}, {"value", value}});
  }
  void config(const nlohmann::json& options) const { control("/__test__/config", options); }
};

// For a fixture's SetUp: the peers the stand-in and the sync tests need (python3 with
// cryptography, git), then a running stand-in of one account. Skips (or, under CI, fails) the
// test when a peer is missing.
#define SORVEL_START_SYNC_SERVICE(service, account, vault_id, group_id)                             \
  do {                                                                                             \
    SORVEL_REQUIRE_PEER(::sorvel::testing::python_has("cryptography"), "python3 with cryptography"); \
    SORVEL_REQUIRE_PEER(::sorvel::testing::have_git(), "the git CLI");                                \
    (service) = std::make_unique<::sorvel::testing::SyncServiceStandIn>(                            \
        std::string(account), std::string(vault_id), std::string(group_id));                        \
    ASSERT_TRUE((service)->running());                                                              \
  } while (0)

}  // namespace sorvel::testing
