/*
 * Runs the client registry against temporary vaults on disk and checks both the returned values
 * and the stored text. The cases cover input checks, the file format, damaged files, a random
 * source that fails, revoking together with approvals, and token lookup. Several of them also
 * compare files before and after, since a refused change must leave the registry as it stood.
 */
#include "app/local_api/clients.h"

#include <gtest/gtest.h>

#include "app/local_api/approval.h"
#include "app/pages/test_vault.h"
#include "core/util/json.h"

namespace sorvel {
namespace {

using testing::TempVault;

// Gives the empty string on success, so one comparison can state either outcome. A success also
// leaves a new client in the vault.
std::string register_error(const TempVault& v, std::string_view name,
                           std::vector<std::string> ns = {}) {
  auto r = register_client(v.root(), name, ClientScope::Notes, ns, std::nullopt);
  return r ? "" : r.error();
}

TEST(ClientRegistry, NameChecks) {
  TempVault v;
  EXPECT_EQ(register_error(v, "   "), "client name must not be empty");
  EXPECT_EQ(register_error(v, std::string(81, 'a')), "client name must be at most 80 characters");
  // 80 characters in 160 bytes, which shows that the limit counts characters. It is the one name
  // here that registers, hence the single client at the end.
  std::string two_byte;
  for (int i = 0; i < 80; ++i) two_byte += "\xc3\xa9";
  EXPECT_EQ(register_error(v, two_byte), "");
  // The literals are split because `b` is a hex digit and would be read as part of the escape
  // before it. The last name holds U+0085, a control character outside ASCII that takes two bytes.
  for (const char* bad : {"a\tb", "a\nb",
                          "a\x7f"
                          "b",
                          "a\xc2\x85"
                          "b"})
    EXPECT_EQ(register_error(v, bad), "client name must not contain control characters") << bad;
  EXPECT_EQ(load_client_registry(v.root())->clients.size(), 1u);  // the refused ones wrote nothing
}

TEST(ClientRegistry, NamespacesAreCleanedAndChecked) {
  TempVault v;
  // " a " and "a" are duplicates only once trimmed, so this fails if the comparison comes before
  // the trimming.
  auto r = register_client(v.root(), "  Agent  ", ClientScope::Secrets, {" a ", "", "a", "b-1"},
                           std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->client.name, "Agent");
  EXPECT_EQ(r->client.namespaces, (std::vector<std::string>{"a", "b-1"}));
  EXPECT_EQ(register_error(v, "x", {"a.b"}),
            "invalid folder name: agent namespace must contain only alphanumeric, hyphens, and "
            "underscores");
  EXPECT_EQ(register_error(v, "x", {std::string(65, 'a')}),
            "invalid folder name: agent namespace must be 1-64 characters");
}

TEST(ClientRegistry, FileFormatTokenHashAndHint) {
  TempVault v;
  auto r = register_client(v.root(), "CLI", ClientScope::Secrets, {}, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->token.view().starts_with("srvs_"));
  EXPECT_EQ(r->client.token_hash, token_hash(r->token.view()));
  // The hint is the token's prefix, an ellipsis and whatever follows the token's first 65
  // characters.
  EXPECT_EQ(r->client.hint, "srvs_\u2026" + std::string(r->token.view().substr(65)));
  std::string text = v.read(".zuzovidodod/clients.json");
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_EQ(text.find(std::string(r->token.view())), std::string::npos);
  auto doc = core::parse_ordered_json(text);
  ASSERT_TRUE(doc);
  // There was no file before, so the version 0 of the empty registry is what was saved.
  EXPECT_EQ((*doc)["version"], 0);
  const auto& c = (*doc)["clients"][0];
  std::vector<std::string> keys;
  for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
  // No `kind` was given, so its key is left out, while the empty `namespaces` list is still
  // written.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "scope", "token_hash", "hint",
                                            "created_at", "namespaces"}));
  EXPECT_EQ(c["id"].get<std::string>().size(), 36u);
  // A file without a version reads as 1 and is saved back so.
  v.write(".zuzovidodod/clients.json", R"({"clients": []})");
  ASSERT_TRUE(register_client(v.root(), "Ext", ClientScope::Notes, {}, std::string("extension")));
  auto reg = load_client_registry(v.root());
  EXPECT_EQ(reg->version, 1u);
  EXPECT_EQ(reg->clients.front().kind, "extension");
}

TEST(ClientRegistry, MalformedFilesFailAndStay) {
  TempVault v;
  // In order: JSON that is cut off, a client without most of its fields, a client that is not an
  // object, text after the document, and an unknown scope.
  for (
      const char* bad :
      {"{", R"({"clients": [{"id": "x"}]})", R"({"clients": [1]})", R"({} x)",
       R"({"clients": [{"id":"i","name":"n","scope":"Admin","token_hash":"h","hint":"h","created_at":"2025-01-01T00:00:00Z"}]})"}) {
    v.write(".zuzovidodod/clients.json", bad);
    EXPECT_FALSE(load_client_registry(v.root())) << bad;
    EXPECT_EQ(register_error(v, "x").empty(), false) << bad;
    // The attempt to register must not replace a damaged file with a new list, so the text is
    // compared whole.
    EXPECT_EQ(v.read(".zuzovidodod/clients.json"), bad);
  }
  // The lenient side of the parser: a null `kind` reads as none, a missing `namespaces` as empty,
  // and an unknown key is passed over.
  v.write(".zuzovidodod/clients.json",
          R"({"clients": [{"id":"i","name":"n","scope":"Notes","token_hash":"h","hint":"h",)"
          R"("created_at":"2025-01-01T00:00:00Z","kind":null,"extra":1}]})");
  auto reg = load_client_registry(v.root());
  ASSERT_TRUE(reg) << reg.error();
  EXPECT_TRUE(reg->clients[0].namespaces.empty());
  EXPECT_FALSE(reg->clients[0].kind);
}

// A random source that cannot deliver makes no token and registers nothing.
TEST(ClientRegistry, AFailingRandomSourceRegistersNothing) {
  TempVault v;
  ASSERT_TRUE(register_client(v.root(), "first", ClientScope::Notes, {}, std::nullopt));
  const std::string before = v.read(".zuzovidodod/clients.json");
  set_token_random_fill([](std::span<std::uint8_t>) { return false; });
  auto r = register_client(v.root(), "second", ClientScope::Secrets, {}, std::nullopt);
  // The random source is shared by the whole process, so it is put back before the assertions: a
  // failing ASSERT leaves the test at once, and later tests would then get no tokens.
  set_token_random_fill(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "CSPRNG fill failed");
  EXPECT_EQ(v.read(".zuzovidodod/clients.json"), before);
  EXPECT_TRUE(register_client(v.root(), "third", ClientScope::Notes, {}, std::nullopt));
}

TEST(ClientRegistry, RevokeRemovesTheClientAndItsGrantsOnly) {
  TempVault v;
  // Both clients have the same name, and their approvals are for the same page, so only the id can
  // tell them apart.
  auto a = register_client(v.root(), "Same", ClientScope::Secrets, {}, std::nullopt);
  auto b = register_client(v.root(), "Same", ClientScope::Secrets, {}, std::nullopt);
  ASSERT_TRUE(a && b);
  const core::UtcTime t{1'700'000'000, 0};
  ASSERT_TRUE(save_grants(v.root(),
                          {{a->client.id, "Same", "x.md", t}, {b->client.id, "Same", "x.md", t}}));
  EXPECT_EQ(revoke_client(v.root(), a->client.id), true);
  auto reg = load_client_registry(v.root());
  ASSERT_EQ(reg->clients.size(), 1u);
  EXPECT_EQ(reg->clients[0].id, b->client.id);
  auto grants = load_grants(v.root());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].client_id, b->client.id);
  const std::string before = v.read(".zuzovidodod/internal/approval-grants.json");
  // An unknown id is not an error: the result is false and the approvals file keeps its exact
  // text.
  EXPECT_EQ(revoke_client(v.root(), "no-such-id"), false);
  EXPECT_EQ(v.read(".zuzovidodod/internal/approval-grants.json"), before);
}

TEST(ClientRegistry, TokenLookupTakesTheLastMatch) {
  ClientToken a = new_client_token("a", ClientScope::Notes, "tok", {}, std::nullopt);
  ClientToken b = new_client_token("b", ClientScope::Secrets, "tok", {}, std::nullopt);
  ClientToken c = new_client_token("c", ClientScope::Secrets, "other", {}, std::nullopt);
  // Three characters in place of 64, to show that a stored hash of the wrong length is passed over
  // without upsetting the search.
  ClientToken short_hash = c;
  short_hash.token_hash = "abc";
  auto found = find_client_by_token({a, b, c, short_hash}, "tok");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "b");
  // The token is hashed as given, without trimming, so a trailing space makes it a different one.
  EXPECT_FALSE(find_client_by_token({a, b}, "tok "));
  EXPECT_FALSE(find_client_by_token({}, "tok"));
}

TEST(ClientRegistry, HostnameName) {
  std::string n = name_with_hostname("Browser extension");
  // The node name depends on the machine, and the name stays bare when there is no usable one, so
  // both forms are accepted.
  EXPECT_TRUE(n == "Browser extension" || n.starts_with("Browser extension on ")) << n;
}

}  // namespace
}  // namespace sorvel
