/*
 * Drives a running agent through its real socket, with OpenSSH's programs as clients and with
 * RawClient for frames those programs would not send. Tests write key pages into a temporary
 * vault, start the agent, and check its answers together with what was logged and recorded. The
 * fixture points the data directory at a temporary home before anything asks for the socket path,
 * and its teardown waits for the listener to end. Tests of the gate change the vault's config or
 * the services' policy and approval hooks between requests, which the agent picks up at the next
 * one.
 */
#include "app/ssh_agent/server.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/local_api/approval.h"
#include "app/local_api/clients.h"
#include "app/local_api/test_services.h"
#include "app/ssh_agent/test_client.h"
#include "app/ssh_keys/test_keys.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"
#include "tests/free_port.h"
#include "tests/wait.h"

namespace sorvel::ssh_agent {
namespace {

namespace fs = std::filesystem;
using testing::make_ssh_key;
using testing::ssh_key_page;
using testing::RawClient;
using testing::sign_request;

// The name inside a sign answer: past the type byte lies one string, the signature blob, whose own
// first string is the algorithm. A failure answer, the single byte 5, has no such string and gives
// an empty name.
std::string sig_algorithm(const Bytes& answer) {
  SshReader r(answer);
  r.u8();
  auto blob = r.string();
  if (!blob) return {};
  SshReader b(*blob);
  auto name = b.string();
  return name ? std::string(as_text(*name)) : std::string();
}

// A vault with its master key stored, an empty page tree and services on a two-thread runtime; the
// agent itself runs only once a test calls start().
class SshAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_REQUIRE_PEER(testing::have_program("ssh-keygen") && testing::have_program("ssh-add"),
                        "ssh-keygen and ssh-add");
    ::setenv("XDG_DATA_HOME", (home_.root() / "data").c_str(), 1);
    // XDG_DATA_HOME now points into the temporary home, so the socket lands there and not in the
    // data directory of whoever runs the tests.
    services_ = std::make_shared<testing::TestServices>(&runtime_);
    ASSERT_TRUE(services_->vault->set_root(vault_.root()));
    ASSERT_TRUE(services_->vault->store_master_key(core::SecretBytes(testing::ssh_test_key())));
    set_limit(600);
  }
  void TearDown() override {
    // A skip or failure early in SetUp leaves this null, and gtest still calls TearDown.
    if (services_) {
      stop_agent(*services_->ssh);
      // stop_agent only signals; the listener must have removed its socket before the temporary
      // directories go.
      testing::wait_until([&] { return !services_->ssh->is_running(); });
    }
  }
  void set_limit(std::uint32_t limit) {
    fs::create_directories(vault_.root() / ".zuzovidodod");
    // The config is read and written back so settings made earlier survive; the agent reads it
    // anew at each signature, so this works while it runs.
    core::VaultConfig config = core::read_config(vault_.root());
    config.secret_read_rate_limit_per_minute = limit;
    ASSERT_TRUE(core::write_config(vault_.root(), config));
  }
  fs::path start() {
    auto path = start_agent(*services_->ssh, services_);
    EXPECT_TRUE(path);
    // The socket file appears at bind, before its mode is narrowed and before it listens: only
    // an accepted connection shows the agent wholly set up.
    EXPECT_TRUE(testing::wait_until([&] { return RawClient(*path).connected(); }));
    return *path;
  }
  std::string with_agent(const fs::path& sock, const std::string& cmd) {
    return testing::stdout_of("SSH_AUTH_SOCK='" + sock.string() + "' " + cmd + " 2>&1");
  }
  int status_with_agent(const fs::path& sock, const std::string& cmd) {
    std::string full = "SSH_AUTH_SOCK='" + sock.string() + "' " + cmd + " >/dev/null 2>&1";
    return std::system(full.c_str());
  }
  std::vector<std::string> access_log_lines() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(vault_.root() / ".zuzovidodod")) {
      if (e.path().string().find("access") == std::string::npos || !e.is_regular_file()) continue;
      std::string text = testing::read_text_file(e.path());
      for (std::size_t i = 0; i < text.size();) {
        auto end = text.find('\n', i);
        // At a last line without a newline `end` is npos and the length, huge, takes the rest.
        // "a\nb" gives "a" and "b"; "a\n" gives only "a".
        out.push_back(text.substr(i, end - i));
        if (end == std::string::npos) break;
        i = end + 1;
      }
    }
    return out;
  }

  // Members go in reverse order, so the runtime outlasts the services that point to it.
  AsyncRuntime runtime_{2};
  testing::TempVault home_, vault_, keys_;
  std::shared_ptr<testing::TestServices> services_;
};

TEST_F(SshAgent, SocketPathFollowsTheDataDirectory) {
  auto path = agent_socket_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home_.root() / "data/net.sorvel.vault/ssh-agent.sock");
  // A relative or empty XDG_DATA_HOME counts as unset, and the path falls back to .local/share
  // under HOME.
  for (const char* relative : {"relative/dir", ""}) {
    ::setenv("XDG_DATA_HOME", relative, 1);
    ::setenv("HOME", home_.root().c_str(), 1);
    EXPECT_EQ(*agent_socket_path(), home_.root() / ".local/share/net.sorvel.vault/ssh-agent.sock");
  }
  // Without HOME the password database names the home directory.
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  ::unsetenv("HOME");
  EXPECT_EQ(*agent_socket_path(), fs::path(pw->pw_dir) / ".local/share/net.sorvel.vault/ssh-agent.sock");
  ::setenv("HOME", "", 1);
  EXPECT_EQ(*agent_socket_path(), fs::path(pw->pw_dir) / ".local/share/net.sorvel.vault/ssh-agent.sock");
}

TEST_F(SshAgent, OpenSshListsSignsAndIsRefusedChanges) {
  struct Kind {
    const char* name;
    const char* type;
    int bits;
    // False for a key that is listed although the agent refuses to sign with it.
    bool signs;
  };
  const std::vector<Kind> kinds = {{"ed", "ed25519", 0, true},   {"rsa", "rsa", 3072, true},
                                   {"p256", "ecdsa", 256, true}, {"p384", "ecdsa", 384, true},
                                   {"p521", "ecdsa", 521, false}};
  std::vector<std::pair<std::string, std::string>> blocks;
  std::vector<testing::GeneratedSshKey> generated;
  for (const auto& k : kinds) {
    generated.push_back(make_ssh_key(keys_.root(), k.name, k.type, k.bits));
    blocks.push_back({k.name, "private_key: " + generated.back().body + "\n"});
  }
  // A sealed key, opened by the block's own passphrase field; -a 4 keeps the key derivation to few
  // rounds so the test stays quick.
  auto prot = make_ssh_key(keys_.root(), "prot", "ed25519", 0, "-N secret -a 4");
  blocks.push_back({"prot", "private_key: " + prot.one_line + "\npassphrase: secret\n"});
  vault_.write("keys.md", ssh_key_page("Servers", blocks));
  const fs::path sock = start();

  std::string listed = with_agent(sock, "ssh-add -L");
  std::string fingerprints = with_agent(sock, "ssh-add -l");
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const auto& g = generated[i];
    EXPECT_NE(listed.find(g.public_line + " " + kinds[i].name + " (Servers)\n"), std::string::npos)
        << listed;
    std::string fp = testing::stdout_of("ssh-keygen -lf '" + g.file.string() + ".pub'");
    // Cut at the second space: "256 SHA256:x name (ED25519)" becomes "256 SHA256:x", since the
    // comment in the .pub file is not the one the agent reports.
    fp = fp.substr(0, fp.find(' ', fp.find(' ') + 1));  // bits and fingerprint
    EXPECT_NE(fingerprints.find(fp + " " + kinds[i].name + " (Servers)"), std::string::npos)
        << fingerprints;
    // ssh-add -T signs through the agent and verifies with the public file, so a listed P-521 key
    // still fails it.
    EXPECT_EQ(status_with_agent(sock, "ssh-add -T '" + g.file.string() + ".pub'") == 0,
              kinds[i].signs)
        << kinds[i].name;
  }
  EXPECT_EQ(status_with_agent(sock, "ssh-add -T '" + prot.file.string() + ".pub'"), 0);

  // Signing files through the agent; the signatures verify with an allowed-signers file.
  for (const auto* g : {&generated[0], &generated[1], &generated[2]}) {
    const fs::path data = keys_.root() / "data.txt";
    std::ofstream(data) << "signed text\n";
    // The signature is written next to the data as data.txt.sig, which is what the verification
    // below reads.
    ASSERT_EQ(status_with_agent(sock, "ssh-keygen -Y sign -n file -f '" + g->file.string() +
                                          ".pub' '" + data.string() + "'"),
              0);
    const fs::path allowed = keys_.root() / "allowed";
    std::ofstream(allowed) << "me@example " << g->public_line << "\n";
    EXPECT_EQ(std::system(("ssh-keygen -Y verify -f '" + allowed.string() +
                           "' -I me@example -n file -s '" + data.string() + ".sig' < '" +
                           data.string() + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    fs::remove(data.string() + ".sig");
  }
  // Adding and removing keys arrive as requests of types the agent does not serve, so each gets
  // the failure answer and the command a non-zero status.
  for (const std::string& cmd : {"ssh-add '" + generated[0].file.string() + "'",
                                "ssh-add -d '" + generated[0].file.string() + ".pub'",
                                std::string("ssh-add -D")}) {
    EXPECT_NE(status_with_agent(sock, cmd), 0) << cmd;
  }
  EXPECT_NE(status_with_agent(sock, "ssh-add -x </dev/null"), 0);
  // The same position in the listing, not merely presence: the refused removals changed nothing
  // before it either.
  EXPECT_EQ(with_agent(sock, "ssh-add -L").find(generated[0].public_line), listed.find(generated[0].public_line));
}

TEST_F(SshAgent, FramesAndTheGate) {
  auto ed = make_ssh_key(keys_.root(), "ed", "ed25519");
  auto rsa = make_ssh_key(keys_.root(), "rsa", "rsa", 2048);
  auto other = make_ssh_key(keys_.root(), "other", "ed25519");
  // The "liar" block pairs ed's private key with the public line of another key, for the mismatch
  // check in sign_from_page.
  vault_.write("k.md", ssh_key_page("K", {{"ed", "private_key: " + ed.body + "\n"},
                                          {"rsa", "private_key: " + rsa.body + "\n"},
                                          {"liar", "private_key: " + ed.body + "\npublic_key: " +
                                                       other.public_line + "\n"}}));
  const fs::path sock = start();
  auto ed_blob = parse_public_key_line(ed.public_line)->blob;
  auto rsa_blob = parse_public_key_line(rsa.public_line)->blob;
  auto other_blob = parse_public_key_line(other.public_line)->blob;
  // Unsupported and malformed requests are logged at debug level, so it has to be on for the
  // checks below.
  log::set_level("sorvel_lib::ssh_agent", log::Level::Debug);
  log::LogCapture logs;

  RawClient c(sock);
  ASSERT_TRUE(c.connected());
  auto ids = c.ask({kRequestIdentities});
  ASSERT_TRUE(ids);
  EXPECT_EQ((*ids)[0], kIdentitiesAnswer);
  // Bytes 1 to 4 are the big-endian count, so 3 keys read 0 0 0 3 and the last byte tells.
  EXPECT_EQ((*ids)[4], 3);
  for (std::uint8_t type : {17, 19, 22, 27}) EXPECT_EQ(c.ask({type}), agent_failure());
  EXPECT_TRUE(logs.contains("[ssh-agent] unsupported request 27"));
  // A sign request that ends before its flags: the connection answers with failure and stays
  // usable, as the requests after it show.
  Bytes no_flags{kSignRequest};
  put_string(no_flags, ed_blob);
  put_string(no_flags, "x");
  EXPECT_EQ(c.ask(no_flags), agent_failure());
  EXPECT_TRUE(logs.contains("[ssh-agent] bad request: message truncated"));
  // Flag 2 without 4 picks SHA-256, and 4 wins whenever it is set, as 6 shows. Without either,
  // SHA-512 is used; 3 is flag 2 plus a bit that has no effect.
  for (auto [flags, name] : std::vector<std::pair<std::uint32_t, std::string>>{
           {0, "rsa-sha2-512"}, {2, "rsa-sha2-256"}, {4, "rsa-sha2-512"}, {6, "rsa-sha2-512"}, {3, "rsa-sha2-256"}}) {
    auto a = c.ask(sign_request(rsa_blob, "data", flags));
    ASSERT_TRUE(a);
    EXPECT_EQ(sig_algorithm(*a), name) << flags;
  }
  EXPECT_EQ(sig_algorithm(*c.ask(sign_request(ed_blob, "data", 6))), "ssh-ed25519");
  // A block that declares another key's public line: listed as declared, never signing.
  EXPECT_EQ(c.ask(sign_request(other_blob, "data", 0)), agent_failure());
  EXPECT_TRUE(logs.contains("[ssh-agent] signature refused: signing failed: the private key of "
                            "'liar' is not the listed key"));
  // Measured before the unknown key is asked for: with no page to name, that refusal must add no
  // record.
  const std::size_t logged = access_log_lines().size();
  EXPECT_EQ(c.ask(sign_request(Bytes{0, 0, 0, 1, 'x'}, "data", 0)), agent_failure());
  EXPECT_TRUE(logs.contains("[ssh-agent] signature refused: no such key in the vault"));
  EXPECT_EQ(access_log_lines().size(), logged);
  auto lines = access_log_lines();
  ASSERT_FALSE(lines.empty());
  // The newest record is the mismatched key's, whose failure came after the gate and so counts as
  // 500.
  EXPECT_NE(lines.back().find("\"status\":500"), std::string::npos) << lines.back();
  EXPECT_NE(lines.front().find("\"client_id\":\"ssh-agent\""), std::string::npos);
  EXPECT_NE(lines.front().find("\"action\":\"ssh.sign\""), std::string::npos);
  EXPECT_NE(lines.front().find("\"method\":\"AGENT\""), std::string::npos);
  EXPECT_NE(lines.front().find("\"target\":\"k.md\""), std::string::npos);

  // The largest frame is read (and answered 5); one byte more closes the connection.
  Bytes big(kMaxAgentMessage, 0);
  // A type the agent does not serve, so reading the whole frame is what is tested and not its
  // content.
  big[0] = 99;
  EXPECT_EQ(c.ask(big), agent_failure());
  Bytes too_big(kMaxAgentMessage + 1, 0);
  too_big[0] = 99;
  EXPECT_EQ(c.ask(too_big), std::nullopt);
  EXPECT_TRUE(logs.contains("agent message of 262145 bytes refused"));
  RawClient zero(sock);
  zero.send_raw({0, 0, 0, 0});
  EXPECT_EQ(zero.receive(), std::nullopt);
  // Frames sent together, or a byte at a time, are each answered once, in order.
  RawClient piecewise(sock);
  Bytes frames = agent_frame(Bytes{kRequestIdentities});
  for (const Bytes& more : {agent_frame(Bytes{99}), agent_frame(Bytes{kRequestIdentities})})
    frames.insert(frames.end(), more.begin(), more.end());
  // Three frames of 5 bytes go out as 15 separate sends, then the same 15 bytes at once: six
  // answers in all.
  for (const std::uint8_t b : frames) ASSERT_TRUE(piecewise.send_raw({b}));
  ASSERT_TRUE(piecewise.send_raw(frames));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(piecewise.receive(), ids);
    EXPECT_EQ(piecewise.receive(), agent_failure());
    EXPECT_EQ(piecewise.receive(), ids);
  }

  // Locked: no identities, and signatures refused without a log line.
  const std::size_t before_lock = access_log_lines().size();
  // An empty key slot locks the vault under the running agent while its root stays set.
  services_->vault->master_key_cell = std::make_shared<KeySlot>();
  RawClient locked(sock);
  auto none = locked.ask({kRequestIdentities});
  ASSERT_TRUE(none);
  // A locked vault answers with a list of zero keys, not with a failure.
  EXPECT_EQ(*none, (Bytes{kIdentitiesAnswer, 0, 0, 0, 0}));
  EXPECT_EQ(locked.ask(sign_request(ed_blob, "data", 0)), agent_failure());
  EXPECT_TRUE(logs.contains("[ssh-agent] signature refused: vault is locked"));
  EXPECT_EQ(access_log_lines().size(), before_lock);
}

// The key list answers from what the agent kept while nothing changed, yet each request sees
// the vault as it is when the request is sent: a page saved, retagged, moved or removed by this
// process or another (cp, mv, rm) counts at the very next request on the same connection.
// The agent keeps one RSA blinding per public key, renewed after a count of uses and shared by
// its connections: signatures made from two clients at once, well past that count, all verify
// with OpenSSH.
TEST_F(SshAgent, RsaSignaturesFromTwoClientsAtOnceVerifyPastTheBlindingRenewals) {
  auto rsa = make_ssh_key(keys_.root(), "rsa", "rsa", 2048);
  vault_.write("k.md", ssh_key_page("K", {{"rsa", "private_key: " + rsa.body + "\n"}}));
  const fs::path sock = start();
  const fs::path allowed = keys_.root() / "allowed";
  std::ofstream(allowed) << "me@example " << rsa.public_line << "\n";
  const fs::path dir = keys_.root() / "sigs";
  fs::create_directories(dir);
  constexpr int kPerClient = 24;  // 48 signatures: past the renewal at 32 uses
  // One text per signature, named client-number, from 0-0 to 1-23; each signature then has its own
  // .sig file.
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < kPerClient; ++i)
      std::ofstream(dir / (std::to_string(c) + "-" + std::to_string(i))) << "text " << c << i << "\n";
  // Each loop is one client of its own (ssh-keygen, which signs with rsa-sha2-512); both run
  // at once.
  const std::string loop = "for i in $(seq 0 " + std::to_string(kPerClient - 1) +
                           "); do ssh-keygen -Y sign -n file -f '" + rsa.file.string() +
                           ".pub' \"" + dir.string() + "/$c-$i\" >/dev/null 2>&1 || exit 1; done";
  // Both loops run as background subshells; waiting for each process id by itself gives its exit
  // status, so one failed signature in either makes the script fail.
  const std::string script = "export SSH_AUTH_SOCK='" + sock.string() + "'\n(c=0; " + loop +
                             ") & a=$!\n(c=1; " + loop + ") & b=$!\nwait $a; ra=$?\n" +
                             "wait $b; rb=$?\ntest $ra = 0 && test $rb = 0\n";
  const fs::path script_file = keys_.root() / "sign.sh";
  std::ofstream(script_file) << script;
  ASSERT_EQ(std::system(("sh '" + script_file.string() + "'").c_str()), 0);
  int verified = 0;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < kPerClient; ++i) {
      const std::string data = (dir / (std::to_string(c) + "-" + std::to_string(i))).string();
      verified += std::system(("ssh-keygen -Y verify -f '" + allowed.string() +
                               "' -I me@example -n file -s '" + data + ".sig' < '" + data +
                               "' >/dev/null 2>&1")
                                  .c_str()) == 0;
    }
  EXPECT_EQ(verified, 2 * kPerClient);
}

TEST_F(SshAgent, AKeyCountsFromTheNextRequestAfterItsPageChanges) {
  auto a = make_ssh_key(keys_.root(), "a", "ed25519");
  auto b = make_ssh_key(keys_.root(), "b", "ecdsa", 256);
  const Bytes blob_a = parse_public_key_line(a.public_line)->blob;
  const Bytes blob_b = parse_public_key_line(b.public_line)->blob;
  const std::string page_a = ssh_key_page("A", {{"a", "private_key: " + a.body + "\n"}});
  const std::string page_b = ssh_key_page("B", {{"b", "private_key: " + b.body + "\n"}});
  vault_.write("notes/plain.md", testing::page_text("p", "Plain", "words\n"));
  const fs::path sock = start();
  RawClient c(sock);
  ASSERT_TRUE(c.connected());
  auto listed = [&] {
    std::vector<std::string> comments;
    auto answer = c.ask({kRequestIdentities});
    if (!answer || answer->empty() || (*answer)[0] != kIdentitiesAnswer) return comments;
    SshReader r(*answer);
    r.u8();
    const auto n = r.u32();
    for (std::uint32_t i = 0; n && i < *n; ++i) {
      r.string();
      if (auto comment = r.string()) comments.emplace_back(as_text(*comment));
    }
    return comments;
  };
  auto signs = [&](const Bytes& blob) {
    auto answer = c.ask(sign_request(blob, "data", 0));
    return answer && !answer->empty() && (*answer)[0] == kSignResponse;
  };
  using Comments = std::vector<std::string>;
  // An ASSERT returns only from the lambda it stands in, so a failing command is reported and the
  // test goes on.
  auto sh = [&](const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; };
  const fs::path outside = keys_.root() / "outside.md";
  auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };

  EXPECT_EQ(listed(), Comments{});
  // Asked before the page exists, so the next requests must find a key that an earlier lookup
  // missed.
  EXPECT_FALSE(signs(blob_a));
  // Written in place by this process, then retagged in place.
  vault_.write("keys/a.md", page_a);
  EXPECT_EQ(listed(), Comments{"a (A)"});
  EXPECT_TRUE(signs(blob_a));
  // Retagged, the page keeps its key block but no longer counts. The signature is asked for first,
  // so it cannot profit from a listing that refreshed what the agent kept.
  vault_.write("keys/a.md", ssh_key_page("A", {{"a", "private_key: " + a.body + "\n"}}, "other"));
  EXPECT_FALSE(signs(blob_a));
  EXPECT_EQ(listed(), Comments{});
  // Copied over the page by another program, which writes into the same file.
  std::ofstream(outside) << page_a;
  sh("cp " + q(outside) + " " + q(vault_.root() / "keys/a.md"));
  EXPECT_TRUE(signs(blob_a));
  // Moved in by another program, into a folder made at that moment.
  std::ofstream(outside) << page_b;
  // Folder and page arrive within one shell command, leaving the agent next to no time between the
  // two.
  sh("mkdir -p " + q(vault_.root() / "new/deeper") + " && mv " + q(outside) + " " +
     q(vault_.root() / "new/deeper/b.md"));
  EXPECT_EQ(listed(), (Comments{"a (A)", "b (B)"}));
  EXPECT_TRUE(signs(blob_b));
  // The folder renamed, then moved out of the vault; the page removed.
  sh("mv " + q(vault_.root() / "new") + " " + q(vault_.root() / "renamed"));
  // The page's path changed with its folder, though the file itself did not.
  EXPECT_TRUE(signs(blob_b));
  sh("mv " + q(vault_.root() / "renamed") + " " + q(keys_.root() / "gone"));
  EXPECT_FALSE(signs(blob_b));
  EXPECT_EQ(listed(), Comments{"a (A)"});
  sh("rm " + q(vault_.root() / "keys/a.md"));
  EXPECT_FALSE(signs(blob_a));
  EXPECT_EQ(listed(), Comments{});
}

TEST_F(SshAgent, TheLimitCountsSignaturesAndAStopLeavesOpenConnections) {
  // Replaces the fixture's 600 so that the third signature is the first one refused.
  set_limit(2);
  auto ed = make_ssh_key(keys_.root(), "ed", "ed25519");
  vault_.write("k.md", ssh_key_page("K", {{"ed", "private_key: " + ed.body + "\n"}}));
  const fs::path sock = start();
  auto blob = parse_public_key_line(ed.public_line)->blob;
  log::LogCapture logs;
  RawClient c(sock);
  EXPECT_EQ((*c.ask(sign_request(blob, "a", 0)))[0], kSignResponse);
  EXPECT_EQ((*c.ask(sign_request(blob, "b", 0)))[0], kSignResponse);
  EXPECT_EQ(c.ask(sign_request(blob, "c", 0)), agent_failure());
  EXPECT_TRUE(logs.contains("[ssh-agent] signature refused: rate limit of 2 signatures a minute reached; retry in "));
  auto lines = access_log_lines();
  // One record per attempt, the refused one included: 200, 200, 429.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("\"status\":429"), std::string::npos);

  stop_agent(*services_->ssh);
  ASSERT_TRUE(testing::wait_until([&] { return !services_->ssh->is_running(); }));
  // No waiting needed: the task clears the running flag only after serve_agent_socket has removed
  // the file.
  EXPECT_FALSE(fs::exists(sock));
  // The connection opened before the stop has its own task and goes on answering.
  EXPECT_EQ((*c.ask({kRequestIdentities}))[0], kIdentitiesAnswer);
  stop_agent(*services_->ssh);  // stopped: nothing happens
  EXPECT_FALSE(services_->ssh->is_running());
}

TEST_F(SshAgent, ModesAndTheStaleFileAndAPeerOfAnotherUser) {
  auto path = agent_socket_path();
  fs::create_directories(path->parent_path());
  std::ofstream(*path) << "stale";
  // With no umask the narrow modes found later can only come from the agent's own chmod calls; it
  // is restored once start() has seen the agent up.
  const mode_t old = ::umask(0);
  const fs::path sock = start();
  ::umask(old);
  struct stat st{};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(sock.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(*start_agent(*services_->ssh, services_), sock);  // a second start only reports

  if (::getuid() != 0) GTEST_SKIP() << "handing a socket to another user needs root";
  // The rights are opened up below so that the other user reaches the socket, leaving the uid
  // check alone to refuse.
  log::set_level("sorvel_lib::ssh_agent", log::Level::Debug);
  log::LogCapture logs;
  ::chmod(sock.c_str(), 0666);
  ::chmod(sock.parent_path().c_str(), 0755);
  ::chmod(home_.root().c_str(), 0755);
  ::chmod((home_.root() / "data").c_str(), 0755);
  std::string cmd = "setpriv --reuid=nobody --regid=nogroup --clear-groups env SSH_AUTH_SOCK='" +
                    sock.string() + "' ssh-add -l >/dev/null 2>&1";
  EXPECT_NE(std::system(cmd.c_str()), 0);
  // The refusal is logged on the agent's thread, possibly after ssh-add has already returned.
  EXPECT_TRUE(testing::wait_until([&] { return logs.contains("[ssh-agent] connection closed: peer uid 65534 refused"); }));
}

}  // namespace
}  // namespace sorvel::ssh_agent

namespace sorvel::ssh_agent {
namespace {

// Adds the access mode and the last recorded status to the same fixture, so a test can tell which
// step of the gate decided.
class SshAgentGate : public SshAgent {
 protected:
  void set_mode(std::optional<std::string> mode) {
    core::VaultConfig config = core::read_config(vault_.root());
    config.secret_access_mode = std::move(mode);
    ASSERT_TRUE(core::write_config(vault_.root(), config));
  }
  std::string last_status() {
    auto lines = access_log_lines();
    if (lines.empty()) return {};
    // The key `"status":` is 9 characters long, so the 3 digits start at `at` + 9.
    auto at = lines.back().find("\"status\":");
    return lines.back().substr(at + 9, 3);
  }
};

TEST_F(SshAgentGate, ApprovalAndPolicyDecideInTheirOrder) {
  // A short wait of 300 ms, so the question nobody answers ends the test's first request quickly.
  services_->approvals = std::make_shared<ApprovalManager>(nullptr, std::chrono::milliseconds(300));
  auto ed = make_ssh_key(keys_.root(), "ed", "ed25519");
  vault_.write("k.md", ssh_key_page("K", {{"ed", "private_key: " + ed.body + "\n"}}));
  const fs::path sock = start();
  const Bytes blob = parse_public_key_line(ed.public_line)->blob;
  log::LogCapture logs;
  RawClient c(sock);

  // "approve": nobody answers, so the wait ends unapproved.
  set_mode("approve");
  EXPECT_EQ(c.ask(sign_request(blob, "a", 0)), agent_failure());
  EXPECT_TRUE(logs.contains("[ssh-agent] signature refused: signature denied or not approved in time"));
  EXPECT_EQ(last_status(), "403");
  auto asked = services_->requests_seen();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].tool_name, "ssh signature with 'ed'");
  EXPECT_EQ(asked[0].client_id, "ssh-agent");
  EXPECT_EQ(asked[0].client_name, "SSH agent");
  EXPECT_EQ(asked[0].target, "k.md");
  // The request counts itself, because the limiter records it before the question is asked.
  EXPECT_EQ(asked[0].recent_secret_reads, 1u);

  // The user approves.
  services_->on_request = [this](const SecretAccessRequest& r) {
    std::lock_guard lock(services_->approvals->pending_mutex);
    // Looked up by request id under the lock; a question that is no longer pending is left alone.
    auto it = services_->approvals->pending.find(r.request_id);
    if (it != services_->approvals->pending.end()) send_approval(*it->second.channel, true);
  };
  EXPECT_EQ((*c.ask(sign_request(blob, "b", 0)))[0], kSignResponse);
  EXPECT_EQ(last_status(), "200");

  // A policy that allows skips the approval; one that denies refuses with its message.
  services_->on_request = nullptr;
  // Everything but the exact client, action and page is denied, so a wrong argument to the policy
  // check would show as a refusal.
  services_->policy = [](const ClientToken& client, std::string_view action, std::string_view target) {
    if (client.id == "ssh-agent" && action == "ssh.sign" && target == "k.md") return PolicyVerdict::allow();
    return PolicyVerdict::deny("no");
  };
  // The mode is still "approve": an unchanged number of questions proves that the allow verdict
  // came first.
  const std::size_t asked_before = services_->requests_seen().size();
  EXPECT_EQ((*c.ask(sign_request(blob, "c", 0)))[0], kSignResponse);
  EXPECT_EQ(services_->requests_seen().size(), asked_before);
  services_->policy = [](const ClientToken&, std::string_view, std::string_view) {
    return PolicyVerdict::deny("policy does not allow ssh.sign on k.md for client 'SSH agent'");
  };
  EXPECT_EQ(c.ask(sign_request(blob, "d", 0)), agent_failure());
  EXPECT_EQ(last_status(), "403");
  EXPECT_TRUE(logs.contains("[ssh-agent] signature refused: policy does not allow ssh.sign on k.md"));

  // Only the exact word asks.
  services_->policy = nullptr;
  set_mode("Approve");
  EXPECT_EQ((*c.ask(sign_request(blob, "e", 0)))[0], kSignResponse);
  EXPECT_EQ(services_->requests_seen().size(), asked_before);
}

TEST_F(SshAgent, SshdAcceptsLoginsThroughTheAgent) {
  SORVEL_REQUIRE_PEER(fs::exists("/usr/sbin/sshd") && testing::have_program("ssh"), "sshd and ssh");
  if (::getuid() != 0) GTEST_SKIP() << "the test's sshd logs in as root";
  auto p521 = make_ssh_key(keys_.root(), "p521", "ecdsa", 521);
  auto ed = make_ssh_key(keys_.root(), "ed", "ed25519");
  auto rsa = make_ssh_key(keys_.root(), "rsa", "rsa", 2048);
  auto p256 = make_ssh_key(keys_.root(), "p256", "ecdsa", 256);
  auto p384 = make_ssh_key(keys_.root(), "p384", "ecdsa", 384);
  // Page a.md comes before b.md in the listing, which puts the P-521 key first for the last login
  // below.
  vault_.write("a.md", ssh_key_page("A", {{"p521", "private_key: " + p521.body + "\n"}}));
  vault_.write("b.md", ssh_key_page("B", {{"ed", "private_key: " + ed.body + "\n"},
                                          {"rsa", "private_key: " + rsa.body + "\n"},
                                          {"p256", "private_key: " + p256.body + "\n"},
                                          {"p384", "private_key: " + p384.body + "\n"}}));
  const fs::path sock = start();

  const fs::path dir = keys_.root() / "sshd";
  fs::create_directories(dir);
  fs::create_directories("/run/sshd");
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + (dir / "host").string() + "'").c_str()), 0);
  {
    // The scope closes the stream, so the file is complete before sshd reads it.
    std::ofstream auth(dir / "authorized_keys");
    for (const auto* g : {&p521, &ed, &rsa, &p256, &p384}) auth << g->public_line << "\n";
  }
  const std::uint16_t port = sorvel::testing::free_port();
  {
    std::ofstream cfg(dir / "sshd_config");
    cfg << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << (dir / "host").string()
        << "\nPidFile " << (dir / "pid").string() << "\nAuthorizedKeysFile "
        << (dir / "authorized_keys").string()
        << "\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
           "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n";
  }
  const std::string sshd = "/usr/sbin/sshd -f '" + (dir / "sshd_config").string() + "' -E '" +
                           (dir / "log").string() + "'";
  ASSERT_EQ(std::system(sshd.c_str()), 0);
  // Runs on every way out of the test, a failed assertion included, since sshd has put itself in
  // the background and would live on.
  struct StopSshd {
    fs::path pid;
    ~StopSshd() {
      std::string text = testing::read_text_file(pid);
      if (!text.empty()) ::kill(std::stoi(text), SIGTERM);
    }
  } stop{dir / "pid"};
  // sshd writes this file once its port is bound, so logins can start.
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(dir / "pid"); }));

  // The user's own ssh config is shut out and no prompt can block; the agent is named as an option
  // instead of through the environment.
  const std::string ssh = "ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no "
                          "-o UserKnownHostsFile=/dev/null -o IdentityAgent='" + sock.string() +
                          "' -p " + std::to_string(port);
  auto login = [&](const std::string& options) {
    return testing::stdout_of(ssh + " " + options + " root@127.0.0.1 echo logged-in 2>/dev/null");
  };
  // IdentitiesOnly with a .pub file makes ssh offer just that key, so each login tests one
  // algorithm.
  for (const auto* g : {&ed, &p256, &p384})
    EXPECT_EQ(login("-o IdentitiesOnly=yes -i '" + g->file.string() + ".pub'"), "logged-in\n")
        << g->public_line.substr(0, 20);
  // One RSA key, logged in twice: the algorithm ssh is limited to decides which flag it sends to
  // the agent.
  for (const char* algorithm : {"rsa-sha2-256", "rsa-sha2-512"})
    EXPECT_EQ(login(std::string("-o PubkeyAcceptedAlgorithms=") + algorithm +
                    " -o IdentitiesOnly=yes -i '" + rsa.file.string() + ".pub'"),
              "logged-in\n")
        << algorithm;
  // Every agent key is offered in the agent's order: the P-521 key's signature is refused and
  // the client goes on to the next.
  log::LogCapture logs;
  EXPECT_EQ(login(""), "logged-in\n");
  // Shows that the login did not succeed by skipping P-521: that signature was really asked for
  // and refused.
  EXPECT_TRUE(logs.contains("[ssh-agent] signature refused: signing failed: ecdsa-sha2-nistp521"));
}

}  // namespace
}  // namespace sorvel::ssh_agent
