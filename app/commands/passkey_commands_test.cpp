// Settings › Passkeys through the dispatcher: a deleted passkey leaves the search index, and its
// deletion reaches the batched commit under the relying party's name (real git, real index).

#include "app/commands/passkey_commands.h"

#include <gtest/gtest.h>

#include "app/commands/search_commands.h"
#include "app/commands/test_call.h"
#include "app/git/git_state.h"
#include "app/pages/passkeys/authenticator.h"
#include "app/pages/test_vault.h"
#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "app/vault/vault_state.h"
#include "core/sync/git_test_util.h"
#include "tests/peer.h"

namespace sorvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::git_cli;
using testing::trim;

passkeys::RegisterRequest request(std::string user, std::string rp) {
  passkeys::RegisterRequest r;
  r.origin = "https://" + rp;
  r.rp = {rp, "Example"};
  r.user = {"dXNlcjE", user, user};
  r.challenge = "c1";
  return r;
}

TEST(PasskeyCommands, DeletionLeavesTheIndexAndIsCommittedUnderTheRelyingParty) {
  SORVEL_REQUIRE_PEER(testing::have_git(), "the git CLI");
  testing::TempVault dir;
  const std::vector<std::uint8_t> key(32, 5);
  auto vault = std::make_shared<VaultState>();
  auto search = std::make_shared<SearchState>();
  std::shared_ptr<GitState> git{new_git_state(nullptr, false)};
  ASSERT_TRUE(vault->set_root(dir.root()));
  ASSERT_TRUE(vault->store_master_key(core::SecretBytes(key)));
  fs::create_directories(dir.root() / ".zuzovidodod");
  ASSERT_EQ(git_cli(dir.root(), "init -q").status, 0);
  ASSERT_EQ(git_cli(dir.root(), "commit -q --allow-empty -m init").status, 0);
  git->set_vault_path(dir.root());
  ASSERT_TRUE(open_search_index(dir.root(), *search));
  auto states = std::make_shared<StateRegistry>();
  states->manage(vault, "sorvel_lib::commands::crypto::VaultState");
  states->manage(search, "sorvel_lib::commands::search::SearchState");
  states->manage(git, "sorvel_lib::commands::git::GitState");

  // The page is titled by the first registration; the second block keeps its own spelling.
  const MasterKey k(key.data(), key.size());
  auto bob = passkeys::register_passkey(dir.root(), k, request("bob", "example.com"));
  ASSERT_TRUE(bob) << bob.error().message();
  auto alice = passkeys::register_passkey(dir.root(), k, request("alice", "Example.com"));
  ASSERT_TRUE(alice) << alice.error().message();
  ASSERT_EQ(alice->page.path, bob->page.path);
  ASSERT_EQ(alice->page.meta.title, "example.com");
  index_page_logged(alice->page, *search);
  auto hits = [&](const std::string& q) {
    auto lock = search->mutex.lock();
    return run_search(*search->engine, q, SearchScope::all(), 10).value_or(std::vector<SearchHit>{}).size();
  };
  ASSERT_EQ(hits("alice"), 1u);
  ASSERT_EQ(hits("bob"), 1u);

  CommandTable table;
  ASSERT_TRUE(register_passkey_commands(table));
  AsyncRuntime rt{1};
  IpcAnswer a = testing::call_command(
      table, rt, "delete_passkey",
      json{{"pagePath", alice->page.path}, {"credentialId", alice->response.credential_id}}, states);
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");

  EXPECT_EQ(hits("alice"), 0u);  // the deleted label left the index
  EXPECT_EQ(hits("bob"), 1u);
  ASSERT_TRUE(commit_locked(*git));
  // The block's own relying party id, as registration records it; not the page title.
  EXPECT_TRUE(trim(git_cli(dir.root(), "log -1 --format=%s").output).starts_with("Update: passkey Example.com"))
      << git_cli(dir.root(), "log -1 --format=%s").output;
  EXPECT_EQ(trim(git_cli(dir.root(), "status --porcelain -- passkeys").output), "");
}

}  // namespace
}  // namespace sorvel::commands
