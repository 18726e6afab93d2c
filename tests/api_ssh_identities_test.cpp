// GET /api/ssh/identities over real HTTP, with keys made by ssh-keygen: the public lines and
// fingerprints are ssh-keygen's own.

#include <future>
#include <thread>

#include "app/ssh_keys/test_keys.h"
#include "tests/api_vault_fixture.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel::testing {
namespace {

// Starts an ApiServer, writes pages with sealed secret blocks under its root and compares the
// listing's JSON with what ssh-keygen prints for the same key files. Blocks are sealed with the
// server's own master key before their page is written, and a client is registered for its bearer
// token before the first request. The tests cover the list's content and order together with the
// refusal of a locked vault, slow keys beside other requests, and a vault without keys.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The second word of `ssh-keygen -l -E sha256`: "SHA256:…".
std::string keygen_fingerprint(const fs::path& file) {
  std::string out = stdout_of("ssh-keygen -l -E sha256 -f '" + file.string() + "' 2>/dev/null");
  auto a = out.find(' ');
  // With no space in the output, a is npos and a + 1 wraps to 0, so this search stays defined and
  // the return below answers an empty string. For "256 SHA256:abc me", a is 3 and b is 14, and
  // substr(4, 10) gives "SHA256:abc".
  auto b = out.find(' ', a + 1);
  return a == std::string::npos ? "" : out.substr(a + 1, b - a - 1);
}

TEST(SshIdentitiesRoute, ListsTheVaultKeysAsKeygenPrintsThem) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  SORVEL_REQUIRE_PEER(have_program("ssh-keygen"), "ssh-keygen");
  ApiServer s;
  const fs::path dir = s.root() / ".keys";  // hidden: never walked as pages
  fs::create_directories(dir);
  GeneratedSshKey ed = make_ssh_key(dir, "ed", "ed25519");
  GeneratedSshKey rsa = make_ssh_key(dir, "rsa", "rsa", 2048);
  GeneratedSshKey ec = make_ssh_key(dir, "ec", "ecdsa", 256);
  ASSERT_FALSE(ed.body.empty() || rsa.body.empty() || ec.body.empty());
  auto key = s.services().vault->master_key();
  // Ed has no public_key, so its public line must come from the private key; Rsa's line carries an
  // extra word that must come back unchanged. Ed again repeats the first key, which must be listed
  // twice, not merged.
  std::string body = ":::secret[Ed]\nprivate_key: " + ed.one_line + "\n:::\n" +
                     ":::secret[Rsa]\nprivate_key: " + rsa.one_line + "\npublic_key: " +
                     rsa.public_line + " laptop\n:::\n" +
                     ":::secret[Ec]\nprivate_key: " + ec.one_line + "\npublic_key: " +
                     ec.public_line + "\n:::\n" +
                     ":::secret[Ed again]\nprivate_key: " + ed.one_line + "\n:::\n";
  auto sealed = seal_secret_blocks(body, key->span());
  ASSERT_TRUE(sealed);
  // Both pages hold the same four blocks and only this one has the ssh-key tag, so a listing that
  // ignored the tag would give 8 items instead of 4.
  s.write("servers/keys.md", front("k1", "Servers", "servers", "tags:\n- ssh-key\n") + *sealed);
  s.write("notes/untagged.md", front("k2", "Untagged", "notes") + *sealed);

  const std::string notes = s.add_client("notes", ClientScope::Notes);
  auto r = s.curl({.target = "/api/ssh/identities", .headers = {"Authorization: Bearer " + notes}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json");
  auto doc = body_json(r);
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"agent_running", "socket", "items"}));
  EXPECT_EQ(doc["agent_running"], false);
  ASSERT_TRUE(doc["socket"].is_string());
  EXPECT_TRUE(doc["socket"].get<std::string>().ends_with("/ssh-agent.sock"));
  ASSERT_EQ(doc["items"].size(), 4u) << r.body;

  const std::string ed_y = trimmed(stdout_of("ssh-keygen -y -f '" + ed.file.string() + "'"));
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Ed", ed_y}, {"Rsa", rsa.public_line + " laptop"}, {"Ec", ec.public_line}, {"Ed again", ed_y}};
  // Runs parallel to want, index by index; ed.file stands twice because the first and last blocks
  // hold the same key.
  const std::vector<fs::path> files = {ed.file, rsa.file, ec.file, ed.file};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& item = doc["items"][i];
    EXPECT_EQ(keys_of(item), (std::vector<std::string>{"page", "page_title", "label",
                                                       "public_key", "fingerprint"}));
    EXPECT_EQ(item["page"], "servers/keys.md");
    EXPECT_EQ(item["page_title"], "Servers");
    EXPECT_EQ(item["label"], want[i].first);
    EXPECT_EQ(item["public_key"], want[i].second);
    EXPECT_EQ(item["fingerprint"], keygen_fingerprint(files[i]));
  }
  // The header line of a private key file contains this word, so a key body slipping into the
  // reply would show here.
  EXPECT_EQ(r.body.find("PRIVATE"), std::string::npos);

  s.set_vault(VaultMode::KeyLocked);
  // The token is the one that just got a 200, so the 403 comes from the lock and not from the
  // client's rights.
  r = s.curl({.target = "/api/ssh/identities", .headers = {"Authorization: Bearer " + notes}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "Vault is locked");
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
}

// Opening passphrase-protected keys takes a while; meanwhile the connections that share the
// listing's loop are answered, and the stop of serve mode ends the listing.
TEST(SshIdentitiesRoute, OpeningProtectedKeysLeavesTheOtherConnectionsAnswered) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  SORVEL_REQUIRE_PEER(have_program("ssh-keygen"), "ssh-keygen");
  ApiServer s;
  const fs::path dir = s.root() / ".keys";
  fs::create_directories(dir);
  // -a sets the rounds of key derivation: 64 of them make each opening slow, and the 16 blocks
  // below multiply that, so the listing is still running when the other requests come.
  GeneratedSshKey slow = make_ssh_key(dir, "slow", "ed25519", 0, "-N 'pw' -a 64");
  ASSERT_FALSE(slow.body.empty());
  std::string body;
  for (int i = 0; i < 16; ++i)
    body += ":::secret[Slow " + std::to_string(i) + "]\nprivate_key: " + slow.one_line +
            "\npassphrase: pw\n:::\n";
  auto sealed = seal_secret_blocks(body, s.services().vault->master_key()->span());
  ASSERT_TRUE(sealed);
  s.write("keys.md", front("k1", "Keys", "", "tags:\n- ssh-key\n") + *sealed);
  const std::string token = s.add_client("notes", ClientScope::Notes);
  const std::string auth = "Authorization: Bearer " + token;

  // launch::async starts the request at once on its own thread. The lambda holds s and auth by
  // reference; both are declared earlier and the future's destructor waits for the thread, so they
  // outlive it even when an assertion returns early.
  auto listing = std::async(std::launch::async, [&] {
    return s.curl({.target = "/api/ssh/identities", .headers = {auth}});
  });
  // The connections go to the loops in turn: of twice as many as there are loops, one comes
  // to the listing's loop after it, wherever the listing's own came.
  const unsigned loops = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i <= 2 * loops; ++i) {
    auto r = s.curl({.target = "/api/status", .headers = {auth}});
    EXPECT_EQ(r.status, 200) << "request " << i;
  }
  // A wait of zero seconds only polls: timeout means that the listing is still at work after the
  // last status reply. This has to come before the stop, which would end the listing early.
  EXPECT_EQ(listing.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the listing was over before the other connections were answered";
  s.services().ssh_agent_state().closing.request_stop();
  ASSERT_EQ(listing.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  // A listing cut short by the stop still answers 200, not an error.
  EXPECT_EQ(listing.get().status, 200);
}

TEST(SshIdentitiesRoute, NoKeysGiveAnEmptyList) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  ApiServer s;
  // The other tests use a Notes client; this one shows that the Secrets scope may list as well.
  const std::string token = s.add_client("secrets", ClientScope::Secrets);
  auto r = s.curl({.target = "/api/ssh/identities", .headers = {"Authorization: Bearer " + token}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto doc = body_json(r);
  // Compared with an empty array, so a null or absent items would fail.
  EXPECT_EQ(doc["items"], nlohmann::ordered_json::array());
  auto lines = s.log_lines(".action");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "\"ssh.list\"");
}

}  // namespace
}  // namespace sorvel::testing
