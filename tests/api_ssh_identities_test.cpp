// GET /api/ssh/identities over real HTTP, with keys made by ssh-keygen: the public lines and
// fingerprints are ssh-keygen's own.

#include "app/ssh_keys/test_keys.h"
#include "tests/api_vault_fixture.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel::testing {
namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The second word of `ssh-keygen -l -E sha256`: "SHA256:…".
std::string keygen_fingerprint(const fs::path& file) {
  std::string out = stdout_of("ssh-keygen -l -E sha256 -f '" + file.string() + "' 2>/dev/null");
  auto a = out.find(' ');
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
  std::string body = ":::secret[Ed]\nprivate_key: " + ed.one_line + "\n:::\n" +
                     ":::secret[Rsa]\nprivate_key: " + rsa.one_line + "\npublic_key: " +
                     rsa.public_line + " laptop\n:::\n" +
                     ":::secret[Ec]\nprivate_key: " + ec.one_line + "\npublic_key: " +
                     ec.public_line + "\n:::\n" +
                     ":::secret[Ed again]\nprivate_key: " + ed.one_line + "\n:::\n";
  auto sealed = seal_secret_blocks(body, key->span());
  ASSERT_TRUE(sealed);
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
  EXPECT_EQ(r.body.find("PRIVATE"), std::string::npos);

  s.set_vault(VaultMode::KeyLocked);
  r = s.curl({.target = "/api/ssh/identities", .headers = {"Authorization: Bearer " + notes}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "Vault is locked");
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
}

TEST(SshIdentitiesRoute, NoKeysGiveAnEmptyList) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  ApiServer s;
  const std::string token = s.add_client("secrets", ClientScope::Secrets);
  auto r = s.curl({.target = "/api/ssh/identities", .headers = {"Authorization: Bearer " + token}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto doc = body_json(r);
  EXPECT_EQ(doc["items"], nlohmann::ordered_json::array());
  auto lines = s.log_lines(".action");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "\"ssh.list\"");
}

}  // namespace
}  // namespace sorvel::testing
