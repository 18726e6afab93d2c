#include "app/ssh_keys/keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "app/ssh_keys/test_keys.h"
#include "core/util/encoding.h"
#include "core/util/log.h"

namespace sorvel::ssh_agent {
namespace {

using testing::make_ssh_key;
using testing::ssh_key_page;

std::vector<SecretField> block(std::vector<std::pair<std::string, std::string>> fields) {
  std::vector<SecretField> out;
  for (auto& [k, v] : fields) out.push_back({k, v});
  return out;
}

class SshKeys : public ::testing::Test {
 protected:
  void SetUp() override { SORVEL_REQUIRE_PEER(testing::have_program("ssh-keygen"), "ssh-keygen"); }
  testing::TempVault dir_;
};

TEST_F(SshKeys, EveryKeyTypeLoadsWithTheKeygenPublicLineInEachPastedForm) {
  struct Case {
    const char* type;
    int bits;
  };
  for (Case c : {Case{"ed25519", 0}, Case{"rsa", 2048}, Case{"rsa", 3072}, Case{"rsa", 4096},
                 Case{"ecdsa", 256}, Case{"ecdsa", 384}, Case{"ecdsa", 521}}) {
    auto gen = make_ssh_key(dir_.root(), std::string(c.type) + std::to_string(c.bits), c.type, c.bits);
    ASSERT_FALSE(gen.body.empty()) << c.type;
    for (const std::string& text : {gen.body, gen.armoured, gen.one_line}) {
      auto key = parse_openssh_private_key(text);
      ASSERT_TRUE(key) << c.type << c.bits << ": " << key.error();
      EXPECT_FALSE(key->encrypted());
      EXPECT_EQ(key->public_key.comment, "own comment");
      SshPublicKey bare = key->public_key;
      bare.comment.clear();
      EXPECT_EQ(public_key_line(bare), gen.public_line) << c.type << c.bits;
    }
    // An unprotected key ignores a passphrase field.
    auto loaded = load_private_key_from_block(block({{"Private_Key", gen.body}, {"passphrase", "x"}}));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->fields.empty());
  }
}

TEST_F(SshKeys, ProtectedKeysOpenWithEachCipherAndRefuseWithOneText) {
  constexpr std::string_view kRefused = "the passphrase in the block does not unlock this key";
  for (const char* cipher :
       {"aes128-cbc", "aes192-cbc", "aes256-cbc", "aes128-ctr", "aes192-ctr", "aes256-ctr",
        "aes128-gcm@openssh.com", "aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com"}) {
    auto gen = make_ssh_key(dir_.root(), cipher, "ed25519", 0,
                            std::string("-N 'pass phrase' -a 3 -Z ") + cipher);
    ASSERT_FALSE(gen.body.empty()) << cipher;
    auto sealed = parse_openssh_private_key(gen.body);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(sealed->encrypted());
    EXPECT_EQ(sealed->cipher, cipher);
    EXPECT_EQ(sealed->rounds, 3u);

    auto open = load_private_key_from_block(block({{"private_key", gen.one_line}, {"PASSPHRASE", "pass phrase"}}));
    ASSERT_TRUE(open) << cipher << ": " << open.error();
    EXPECT_EQ(open->public_key.comment, "own comment");
    EXPECT_EQ(open->public_key.blob, sealed->public_key.blob);

    for (const char* wrong : {"pass phrasE", "", " pass phrase"}) {
      auto bad = load_private_key_from_block(block({{"private_key", gen.body}, {"passphrase", wrong}}));
      ASSERT_FALSE(bad);
      EXPECT_EQ(bad.error(), kRefused) << cipher << " '" << wrong << "'";
    }
    // The last bytes are the tag (AEAD) or the final padding block: either way it fails.
    auto bytes = *core::base64_decode(gen.body);
    bytes.back() ^= 1;
    auto tampered = load_private_key_from_block(
        block({{"private_key", core::base64_encode(bytes)}, {"passphrase", "pass phrase"}}));
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error(), kRefused) << cipher;
  }
  auto gen = make_ssh_key(dir_.root(), "nopass", "ed25519", 0, "-N pw -a 2");
  auto missing = load_private_key_from_block(block({{"private_key", gen.body}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "key is passphrase-protected and the block has no passphrase field");
  EXPECT_EQ(load_private_key_from_block(block({{"public_key", gen.public_line}})).error(),
            "block has no private_key field");
}

TEST_F(SshKeys, TripleDesParsesButDoesNotOpen) {
  auto gen = make_ssh_key(dir_.root(), "des", "ed25519", 0, "-N pw -a 2 -Z 3des-cbc");
  if (gen.body.empty()) GTEST_SKIP() << "ssh-keygen does not write 3des-cbc";
  auto sealed = parse_openssh_private_key(gen.body);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->cipher, "3des-cbc");
  EXPECT_EQ(load_private_key_from_block(block({{"private_key", gen.body}, {"passphrase", "pw"}})).error(),
            "the passphrase in the block does not unlock this key");
}

TEST_F(SshKeys, ACheckIntegerChangedUnderCtrFailsWithThePassphraseText) {
  auto gen = make_ssh_key(dir_.root(), "ctr", "ed25519", 0, "-N pw -a 2 -Z aes256-ctr");
  auto key = parse_openssh_private_key(gen.body);
  ASSERT_TRUE(key);
  // CTR flips the same plaintext bit: the second check integer's first byte.
  auto bytes = *core::base64_decode(gen.body);
  const std::size_t sealed_at = bytes.size() - key->sealed.size();
  bytes[sealed_at + 4] ^= 0x80;
  EXPECT_EQ(load_private_key_from_block(
                block({{"private_key", core::base64_encode(bytes)}, {"passphrase", "pw"}}))
                .error(),
            "the passphrase in the block does not unlock this key");
}

TEST_F(SshKeys, MalformedKeysGiveTheParserTexts) {
  auto gen = make_ssh_key(dir_.root(), "plain", "ed25519");
  auto bytes = *core::base64_decode(gen.body);
  constexpr std::string_view kNotBase64 =
      "private_key is not an OpenSSH private key (expected its base64 body)";

  auto truncated = bytes;
  truncated.resize(bytes.size() - 9);
  auto trailing = bytes;
  trailing.push_back(0);
  auto changed_check = bytes;
  // Header, then the private section's length; its first check integer follows.
  const std::size_t pub_len_at = 15 + 8 + 8 + 4 + 4 + 4;  // "none" "none" "" count, length
  const std::size_t pub_len = (bytes[pub_len_at - 4] << 24) | (bytes[pub_len_at - 3] << 16) |
                              (bytes[pub_len_at - 2] << 8) | bytes[pub_len_at - 1];
  changed_check[pub_len_at + pub_len + 4] ^= 1;

  struct Case {
    std::string text, error_start;
  };
  std::string unpadded = gen.body;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  const std::vector<Case> cases = {
      {"-----BEGIN OPENSSH PRIVATE KEY-----\n" + gen.body, std::string(kNotBase64)},
      {unpadded == gen.body ? gen.body + "A" : unpadded, std::string(kNotBase64)},
      {"not base64 at all!", std::string(kNotBase64)},
      {core::base64_encode(truncated), "not an OpenSSH private key: "},
      {core::base64_encode(trailing), "not an OpenSSH private key: "},
      {core::base64_encode(changed_check), "not an OpenSSH private key: check integers differ"},
      {"-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIBnH3v4l8xIY8t+8bc2+7+tHEpxiCBqq7m4oYgdb6Lrk\n"
       "-----END PRIVATE KEY-----\n",
       "not an OpenSSH private key: missing the openssh-key-v1 magic"},
  };
  for (const auto& c : cases) {
    auto key = parse_openssh_private_key(c.text);
    ASSERT_FALSE(key) << c.text;
    EXPECT_EQ(key.error().rfind(c.error_start, 0), 0u) << key.error();
  }
}

TEST(SshPemArmor, StripsWhiteSpaceAndArmour) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"QUJD\nREVG\n", "QUJDREVG"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nQUJD\r\n\tREVG\n-----END OPENSSH PRIVATE KEY-----\n",
       "QUJDREVG"},
      {"-----BEGIN PRIVATE KEY----- QUJD -----END PRIVATE KEY-----", "QUJD"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nQUJD", "-----BEGINOPENSSHPRIVATEKEY-----QUJD"},
      {"\xe2\x80\x83QUJD\xc2\xa0", "QUJD"},  // em space and no-break space are white space
      {"-----END x PRIVATE KEY-----", "-----ENDxPRIVATEKEY-----"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_pem_armor(c.in), c.out) << c.in;
}

TEST_F(SshKeys, CollectWalksTaggedPagesInPathOrder) {
  testing::TempVault vault;
  auto a = make_ssh_key(dir_.root(), "a", "ed25519");
  auto b = make_ssh_key(dir_.root(), "b", "ecdsa", 256);
  auto p = make_ssh_key(dir_.root(), "p", "ed25519", 0, "-N pw -a 2");
  const std::string plain_a = "private_key: " + a.body + "\n";
  vault.write("b.md", ssh_key_page("B", {{"one", plain_a}}));
  vault.write("a/z.md", ssh_key_page("Z", {{"first", "private_key: " + b.one_line + "\n"},
                                           {"second", plain_a},
                                           {"note", "username: x\n"}}));
  vault.write("a-b.md", ssh_key_page("AB", {{"k", plain_a}}, "SSH-Key"));
  // Passed over: other tags, hidden and media folders, the wrong extension.
  vault.write("c.md", ssh_key_page("C", {{"k", plain_a}}, "ssh-keys"));
  vault.write("d.md", ssh_key_page("D", {{"k", plain_a}}, "' ssh-key'"));
  vault.write(".hidden/e.md", ssh_key_page("E", {{"k", plain_a}}));
  vault.write("_media/f.md", ssh_key_page("F", {{"k", plain_a}}));
  vault.write("g.MD", ssh_key_page("G", {{"k", plain_a}}));
  // A declared public key wins without reading the private key (even another key's, and
  // even an unparsable private key); a bad declared line falls back to the private key.
  vault.write("h.md", ssh_key_page("H", {{"declared", "private_key: garbage\npublic_key:  " + b.public_line + " c \n"},
                                         {"nopriv", "public_key: " + b.public_line + "\n"},
                                         {"fallback", "public_key: ssh-ed25519 AAAA\n" + plain_a},
                                         {"sealed", "private_key: " + p.body + "\npublic_key: " + p.public_line + "\n"}}));
  log::LogCapture logs;
  vault.write("i.md", ssh_key_page("I", {{"broken", "public_key: nope\nprivate_key: nope!\n"}}));

  auto keys = collect_vault_keys(vault.root(), testing::ssh_test_key());
  std::vector<std::string> seen;
  for (const auto& k : keys) seen.push_back(k.page + "#" + k.label + " " + k.comment);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "a-b.md#k k (AB)", "a/z.md#first first (Z)", "a/z.md#second second (Z)",
                      "b.md#one one (B)", "h.md#declared declared (H)", "h.md#fallback fallback (H)",
                      "h.md#sealed sealed (H)"}));
  ASSERT_EQ(keys.size(), 7u);
  EXPECT_EQ(keys[0].key_blob, keys[2].key_blob);  // the same key twice is listed twice
  EXPECT_EQ(public_key_line({keys[1].public_key.algorithm, keys[1].key_blob, ""}), b.public_line);
  EXPECT_EQ(keys[1].public_key.comment, "own comment");
  EXPECT_EQ(keys[4].public_key.comment, "c");
  EXPECT_EQ(keys[4].key_blob, keys[1].key_blob);
  EXPECT_TRUE(logs.contains("[ssh-agent] key 'broken' on i.md skipped: private_key is not an "
                            "OpenSSH private key (expected its base64 body)"));
  EXPECT_TRUE(collect_vault_keys(dir_.root(), testing::ssh_test_key()).empty());

  // Through the cache the list is the same, and an unchanged page is not read again.
  SshKeyCache cache;
  auto cached = collect_vault_keys(vault.root(), testing::ssh_test_key(), cache);
  std::vector<std::string> cached_seen;
  for (const auto& k : cached) cached_seen.push_back(k.page + "#" + k.label + " " + k.comment);
  EXPECT_EQ(cached_seen, seen);
  log::LogCapture again;
  EXPECT_EQ(collect_vault_keys(vault.root(), testing::ssh_test_key(), cache).size(), 7u);
  EXPECT_FALSE(again.contains("skipped"));
}

TEST_F(SshKeys, TheCacheFollowsEverySaveTagChangeAndRemoval) {
  auto a = make_ssh_key(dir_.root(), "a", "ed25519");
  auto b = make_ssh_key(dir_.root(), "b", "ecdsa", 256);
  const std::string key_a = "private_key: " + a.body + "\n";
  const std::string key_b = "private_key: " + b.body + "\n";
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "with the tree watch" : "walking");
    testing::TempVault vault;
    std::optional<PageTreeWatch> watch;
    if (watched) watch.emplace(vault.root());
    SshKeyCache cache;
    // A page is replaced whole, as the vault's writers do (a new inode each time), so each
    // write is seen by the next listing whatever the clock's resolution.
    auto save = [&](const std::string& rel, const std::string& text) {
      vault.write(rel + ".tmp", text);
      std::filesystem::rename(vault.root() / (rel + ".tmp"), vault.root() / rel);
    };
    auto labels = [&] {
      std::vector<std::string> out;
      for (const auto& k : collect_vault_keys(vault.root(), testing::ssh_test_key(), cache,
                                              watch ? &*watch : nullptr))
        out.push_back(k.page + "#" + k.label);
      return out;
    };
    save("one.md", ssh_key_page("One", {{"a", key_a}}));
    save("plain.md", ssh_key_page("Plain", {{"b", key_b}}, "other"));
    EXPECT_EQ(labels(), (std::vector<std::string>{"one.md#a"}));
    EXPECT_EQ(cache.size(), 2u);  // both files are remembered, the untagged one without keys

    save("two.md", ssh_key_page("Two", {{"b", key_b}}));
    EXPECT_EQ(labels(), (std::vector<std::string>{"one.md#a", "two.md#b"}));
    save("one.md", ssh_key_page("One", {{"a", key_a}, {"again", key_b}}));
    EXPECT_EQ(labels(), (std::vector<std::string>{"one.md#a", "one.md#again", "two.md#b"}));
    save("plain.md", ssh_key_page("Plain", {{"b", key_b}}));
    EXPECT_EQ(labels(), (std::vector<std::string>{"one.md#a", "one.md#again", "plain.md#b", "two.md#b"}));
    save("one.md", ssh_key_page("One", {{"a", key_a}}, "not-ssh"));
    std::filesystem::remove(vault.root() / "two.md");
    EXPECT_EQ(labels(), (std::vector<std::string>{"plain.md#b"}));
    EXPECT_EQ(cache.size(), 2u);

    // Another vault's listing starts afresh (the watch, of the first vault, is not asked).
    testing::TempVault other;
    other.write("x.md", ssh_key_page("X", {{"x", key_a}}));
    auto keys = collect_vault_keys(other.root(), testing::ssh_test_key(), cache,
                                   watch ? &*watch : nullptr);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].page, "x.md");
    EXPECT_EQ(cache.size(), 1u);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
  }
}

// The RSA blindings the agent keeps go whenever the key list does (the key lock, another vault).
TEST_F(SshKeys, ClearingTheCacheDropsTheRsaBlindings) {
  auto gen = make_ssh_key(dir_.root(), "rsa", "rsa", 2048);
  auto key = parse_openssh_private_key(gen.body);
  ASSERT_TRUE(key) << key.error();
  SshKeyCache cache;
  const Bytes data = {1, 2, 3};
  ASSERT_TRUE(sign_rsa_pkcs1(*key, data, true, cache.rsa_blindings()));
  EXPECT_EQ(cache.rsa_blindings().size(), 1u);
  cache.clear();
  EXPECT_EQ(cache.rsa_blindings().size(), 0u);
}

// Through the tree watch the list is at every step what a walk of the whole vault gives, also
// for what the watch cannot see: a link's target and another name of a file, both outside.
TEST_F(SshKeys, TheWatchedListIsWhatAWalkGivesAfterEveryChange) {
  auto a = make_ssh_key(dir_.root(), "a", "ed25519");
  auto b = make_ssh_key(dir_.root(), "b", "ed25519");
  const std::string page_a = ssh_key_page("A", {{"a", "private_key: " + a.body + "\n"}});
  const std::string page_b = ssh_key_page("B", {{"b", "private_key: " + b.body + "\n"}});
  const std::string untagged = ssh_key_page("U", {{"u", "private_key: " + a.body + "\n"}}, "x");
  testing::TempVault vault, outside;
  namespace fs = std::filesystem;
  vault.write("k/a.md", page_a);
  vault.write("plain.md", testing::page_text("p", "P", "words\n"));
  outside.write("target.md", page_b);
  outside.write("other-name.md", untagged);
  PageTreeWatch watch(vault.root());
  SshKeyCache cache;
  auto listing = [](const std::vector<VaultSshKey>& keys) {
    std::vector<std::string> out;
    for (const auto& k : keys) out.push_back(k.page + "#" + k.label);
    return out;
  };
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"first listing", [] {}},
      {"written in place", [&] { vault.write("k/a.md", page_b); }},
      {"a link to a page outside",
       [&] { fs::create_symlink(outside.root() / "target.md", vault.root() / "link.md"); }},
      {"the link's target rewritten", [&] { outside.write("target.md", untagged); }},
      {"the link's target replaced", [&] {
         outside.write("new.md", page_a);
         fs::rename(outside.root() / "new.md", outside.root() / "target.md");
       }},
      {"a second name of a page outside",
       [&] { fs::create_hard_link(outside.root() / "other-name.md", vault.root() / "hard.md"); }},
      {"written through its other name", [&] { outside.write("other-name.md", page_b); }},
      {"modes changed", [&] { fs::permissions(vault.root() / "k/a.md", fs::perms::owner_read); }},
      {"a folder moved in", [&] {
         outside.write("f/g/in.md", page_a);
         fs::rename(outside.root() / "f", vault.root() / "f");
       }},
      {"a hidden folder and attachments", [&] {
         vault.write(".hidden/h.md", page_a);
         vault.write("_media/m.md", page_a);
       }},
      {"a hidden folder made visible", [&] { fs::rename(vault.root() / ".hidden", vault.root() / "shown"); }},
      {"a folder renamed", [&] { fs::rename(vault.root() / "f", vault.root() / "e"); }},
      {"a folder moved out", [&] { fs::rename(vault.root() / "e/g", outside.root() / "g"); }},
      {"the link removed and the hard link's target dropped", [&] {
         fs::remove(vault.root() / "link.md");
         fs::remove(outside.root() / "other-name.md");
       }},
      {"a folder removed", [&] { fs::remove_all(vault.root() / "k"); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const auto watched = listing(collect_vault_keys(vault.root(), testing::ssh_test_key(), cache, &watch));
    EXPECT_EQ(watched, listing(collect_vault_keys(vault.root(), testing::ssh_test_key())));
  }
  EXPECT_TRUE(watch.watching());
}

TEST_F(SshKeys, LinksEncryptedPagesAndTheWrongKeyYieldWhatTheyShould) {
  testing::TempVault vault;
  auto a = make_ssh_key(dir_.root(), "a", "ed25519");
  const std::string page = ssh_key_page("A", {{"k", "private_key: " + a.body + "\n"}});
  vault.write("real/a.md", page);
  std::filesystem::create_directory_symlink(vault.root() / "real", vault.root() / "linked");
  std::filesystem::create_symlink(vault.root() / "real/a.md", vault.root() / "alias.md");
  auto whole = encrypt_enc_v1(":::secret[k]\nprivate_key: " + a.body + "\n:::\n", testing::ssh_test_key());
  ASSERT_TRUE(whole);
  vault.write("sealed.md", testing::page_text("s", "S", *whole, "encrypted: true\ntags:\n- ssh-key\n"));

  auto keys = collect_vault_keys(vault.root(), testing::ssh_test_key());
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].page, "alias.md");
  EXPECT_EQ(keys[1].page, "real/a.md");
  std::uint8_t other[32] = {};
  EXPECT_TRUE(collect_vault_keys(vault.root(), MasterKey(other, 32)).empty());
}

}  // namespace
}  // namespace sorvel::ssh_agent
