// The SSH agent of `sorvel serve run --ssh-agent` as clients meet it: the real binary on its
// one thread, OpenSSH's ssh-add and raw agent clients on its socket, and the signals that end it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "app/ssh_agent/protocol.h"
#include "app/ssh_agent/test_client.h"
#include "app/ssh_keys/test_keys.h"
#include "core/util/encoding.h"
#include "tests/serve_process.h"
#include "tests/wait.h"

namespace sorvel::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The key's Base64 body with the bcrypt round count of its key derivation set to `rounds`.
std::string with_rounds(const std::string& body, std::uint32_t rounds) {
  auto bytes = core::base64_decode(body);
  if (!bytes) return {};
  std::size_t at = std::string_view("openssh-key-v1").size() + 1;
  auto skip_string = [&] {
    const std::uint32_t n = (std::uint32_t{(*bytes)[at]} << 24) | ((*bytes)[at + 1] << 16) |
                            ((*bytes)[at + 2] << 8) | (*bytes)[at + 3];
    at += 4 + n;
  };
  skip_string();  // the cipher
  skip_string();  // the key derivation
  at += 4;        // the length of its options: the salt, then the rounds
  skip_string();
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<std::uint8_t>(rounds >> (24 - 8 * i));
  return core::base64_encode(std::span<const std::uint8_t>(*bytes));
}

// The exit status once the process ended; -2 when it was still there after `limit` (it is
// killed then, so the test goes on).
int exit_within(Served& s, std::chrono::milliseconds limit) {
  int st = 0;
  const bool ended = wait_until([&] { return ::waitpid(s.pid, &st, WNOHANG) == s.pid; }, limit);
  if (!ended) {
    ::kill(s.pid, SIGKILL);
    ::waitpid(s.pid, &st, 0);
  }
  s.drain();
  ::close(s.err_fd);
  s.pid = -1;
  if (!ended) return -2;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int terminate_within(Served& s, std::chrono::milliseconds limit) {
  ::kill(s.pid, SIGTERM);
  return exit_within(s, limit);
}

class ServeAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_REQUIRE_PEER(have_program("ssh-keygen") && have_program("ssh-add"), "ssh-keygen and ssh-add");
    v_.set_policy(kAllowAll);
    v_.make_key_file();
    good_ = make_ssh_key(v_.dir, "id_good", "ed25519");
    ASSERT_FALSE(good_.body.empty());
  }
  // A run with the agent, of `vault` (the fixture's by default); every run's agent has the one
  // socket of the user's data folder.
  std::unique_ptr<Served> serve(const ServeVault* vault = nullptr) {
    if (vault == nullptr) vault = &v_;
    auto env = vault->env();
    env["XDG_DATA_HOME"] = data_.string();
    auto s = std::make_unique<Served>(std::vector<std::string>{"serve", "run", "--vault", vault->vault.string(),
                                                               "--key-file", vault->key_file().string(), "--port",
                                                               "0", "--ssh-agent"},
                                      env);
    EXPECT_GT(s->port(), 0) << s->err;
    EXPECT_TRUE(wait_until([&] { return RawClient(sock_).connected(); })) << s->err;
    return s;
  }
  void write_keys(const std::vector<std::pair<std::string, std::string>>& blocks,
                  const ServeVault* vault = nullptr) {
    std::ofstream((vault ? *vault : v_).vault / "keys.md") << ssh_key_page("Servers", blocks);
  }
  std::string ssh_add_list(const fs::path& sock) {
    return stdout_of("SSH_AUTH_SOCK='" + sock.string() + "' timeout 60 ssh-add -l 2>&1");
  }

  ServeVault v_{true, std::span<const std::uint8_t>(kSshTestMasterKey)};
  GeneratedSshKey good_;
  fs::path data_ = v_.dir / "data";
  fs::path sock_ = data_ / "net.sorvel.vault" / "ssh-agent.sock";
};

// A key page anyone with a Secrets token may write: its key asks for 2^32-1 rounds of key
// derivation. It is refused at once with the passphrase text, the rest is listed, and serve stops.
TEST_F(ServeAgent, AKeyAskingEndlessRoundsIsSkipped) {
  auto sealed = make_ssh_key(v_.dir, "id_sealed", "ed25519", 0, "-N 'pw'");
  write_keys({{"good", "private_key: " + good_.body + "\n"},
              {"patched", "private_key: " + with_rounds(sealed.body, 0xFFFFFFFFu) + "\npassphrase: pw\n"}});
  auto s = serve();
  const std::string listed = ssh_add_list(sock_);
  EXPECT_NE(listed.find(" good (Servers) (ED25519)"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("patched"), std::string::npos) << listed;
  EXPECT_TRUE(wait_until([&] {
    s->drain();
    return s->err.find("[ssh-agent] key 'patched' on keys.md skipped: the passphrase in the block does not "
                       "unlock this key") != std::string::npos;
  })) << s->err;
  EXPECT_EQ(terminate_within(*s, 60s), 0) << s->err;
}

// Opening a protected key to list it takes its derivation's time: meanwhile the agent's other
// clients are answered, on serve mode's one thread.
TEST_F(ServeAgent, OtherClientsAreAnsweredWhileAKeyIsOpened) {
  auto slow = make_ssh_key(v_.dir, "id_slow", "ed25519", 0, "-N 'pw' -a 128");
  write_keys({{"slow", "private_key: " + slow.body + "\npassphrase: pw\n"}});
  auto s = serve();
  RawClient listing(sock_), other(sock_);
  ASSERT_TRUE(listing.send(ssh_agent::Bytes{ssh_agent::kRequestIdentities}));
  auto refused = other.ask(ssh_agent::Bytes{17});  // add identity: refused at once
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, ssh_agent::Bytes{ssh_agent::kAgentFailure});
  pollfd waiting{listing.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "the listing was answered before the other client";
  auto answer = listing.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)[0], ssh_agent::kIdentitiesAnswer);
  EXPECT_EQ(terminate_within(*s, 60s), 0) << s->err;
}

// A client that keeps its connection open does not keep serve running, and a request it sends
// once serve has taken the signal gets no signature.
TEST_F(ServeAgent, SigtermEndsServeDespiteAHeldConnection) {
  write_keys({{"good", "private_key: " + good_.body + "\n"}});
  auto s = serve();
  RawClient held(sock_);
  auto blob = core::base64_decode(good_.public_line.substr(good_.public_line.find(' ') + 1));
  ASSERT_TRUE(blob);
  const ssh_agent::Bytes sign = sign_request(ssh_agent::Bytes(blob->begin(), blob->end()), "data", 0);
  auto before = held.ask(sign);
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)[0], ssh_agent::kSignResponse);
  const int port = s->port();
  ::kill(s->pid, SIGTERM);
  // The local API has stopped accepting: serve has taken the signal.
  EXPECT_TRUE(wait_until([&] {
    return stdout_of("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) +
                     "/api/status") == "000";
  }));
  auto after = held.ask(sign);
  EXPECT_FALSE(after && !after->empty() && (*after)[0] == ssh_agent::kSignResponse);
  EXPECT_EQ(exit_within(*s, 60s), 0) << s->err;
}

// A second agent leaves the first one's socket alone; an agent removes at its end only the
// socket it made itself.
TEST_F(ServeAgent, ASecondAgentLeavesTheFirstOneServing) {
  write_keys({{"good", "private_key: " + good_.body + "\n"}});
  auto first = serve();
  // The later runs serve another vault: one process at a time opens a vault.
  ServeVault other{true, std::span<const std::uint8_t>(kSshTestMasterKey)};
  other.set_policy(kAllowAll);
  other.make_key_file();
  write_keys({{"good", "private_key: " + good_.body + "\n"}}, &other);
  auto env = other.env();
  env["XDG_DATA_HOME"] = data_.string();
  Served second({"serve", "run", "--vault", other.vault.string(), "--key-file", other.key_file().string(), "--port",
                 "0", "--ssh-agent"},
                env);
  ASSERT_GT(second.port(), 0) << second.err;
  EXPECT_TRUE(wait_until([&] {
    second.drain();
    return second.err.find("[ssh-agent] stopped: cannot listen on " + sock_.string() +
                           ": another agent answers there") != std::string::npos;
  })) << second.err;
  EXPECT_EQ(terminate_within(second, 60s), 0) << second.err;
  EXPECT_NE(ssh_add_list(sock_).find(" good (Servers) (ED25519)"), std::string::npos);

  // The first agent's socket file is taken away and a third agent makes its own there.
  fs::remove(sock_);
  auto third = serve(&other);
  EXPECT_EQ(terminate_within(*first, 60s), 0) << first->err;
  EXPECT_NE(ssh_add_list(sock_).find(" good (Servers) (ED25519)"), std::string::npos);
  EXPECT_EQ(terminate_within(*third, 60s), 0) << third->err;
  EXPECT_FALSE(fs::exists(sock_));
}

}  // namespace
}  // namespace sorvel::testing
