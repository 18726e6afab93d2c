// Folder names, page paths and folder links from outside, through the page and folder commands
// the way the interface calls them: nothing is written where it must not go, and every refusal
// is an answer (no hang, no crash).

#include <gtest/gtest.h>

#include <set>

#include "app/commands/pages.h"
#include "app/commands/test_call.h"
#include "app/git/git_state.h"
#include "app/managed_states.h"
#include "app/pages/test_vault.h"
#include "app/state/state_registry.h"
#include "app/vault/vault_state.h"

namespace sorvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Bridge {
  testing::TempVault dir;
  std::shared_ptr<VaultState> vault = std::make_shared<VaultState>();
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  CommandTable table;
  AsyncRuntime runtime{2};
  Bridge() {
    EXPECT_TRUE(register_pages_commands(table));
    states->manage(vault, "VaultState");
    states->manage(std::shared_ptr<GitState>(new_git_state(nullptr, false)), "GitState");
    EXPECT_TRUE(vault->set_root(dir.root()));
    EXPECT_TRUE(vault->store_master_key(core::SecretBytes(std::vector<std::uint8_t>(32, 7))));
    fs::create_directories(dir.root() / ".zuzovidodod");
  }
  IpcAnswer call(const std::string& name, json payload) {
    return testing::call_command(table, runtime, name, std::move(payload), states);
  }
  // A page made through the bridge; its vault-relative path.
  std::string page(const std::string& folder) {
    IpcAnswer a = call("create_page", {{"title", "Note"}, {"folder", folder}, {"content", "body"}});
    EXPECT_TRUE(a.ok) << a.json;
    return json::parse(a.json)["path"];
  }
  // Every entry below the root, links not followed.
  std::set<std::string> entries() const {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir.root());
         it != fs::recursive_directory_iterator(); ++it)
      out.insert(it->path().lexically_relative(dir.root()).string());
    return out;
  }
};

using Calls = std::vector<std::pair<std::string, json>>;

// The calls that take a folder name or a page path from the interface, with `x` in it.
Calls calls_naming(const std::string& x, const std::string& page) {
  return {
      {"create_page", {{"title", "T"}, {"folder", x}, {"content", "body"}}},
      {"create_page", {{"title", "T"}, {"folder", "work/" + x}, {"content", "body"}}},
      {"create_folder", {{"name", x}}},
      {"move_page", {{"path", page}, {"newFolder", x}}},
      {"rename_folder", {{"oldName", "work"}, {"newName", x}}},
      {"delete_folder", {{"name", "work"}, {"action", "move_pages:" + x}}},
  };
}

// Every call is refused, with an answer that begins with `answer`.
void expect_refused(Bridge& b, const Calls& calls, const std::string& answer) {
  for (const auto& [command, payload] : calls) {
    SCOPED_TRACE(command + " " + payload.dump());
    IpcAnswer a = b.call(command, payload);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.json.starts_with(answer)) << a.json;
  }
}

TEST(PagePaths, NamesWithControlCharactersAreRefusedByEveryCommand) {
  Bridge b;
  const std::string page = b.page("work");
  const auto before = b.entries();
  std::vector<char> controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  controls.push_back('\x7F');
  for (char c : controls) {
    SCOPED_TRACE(static_cast<int>(c));
    const std::string name = std::string("a") + c + "b";
    auto calls = calls_naming(name, page);
    calls.push_back({"read_page", {{"path", "work/" + name + ".md"}}});
    calls.push_back({"update_page", {{"path", "work/" + name + ".md"}, {"content", "x"}}});
    calls.push_back({"delete_page", {{"path", name + "/x.md"}}});
    expect_refused(b, calls, "\"invalid folder name: invalid segment in path: ");
  }
  EXPECT_EQ(b.entries(), before);
  EXPECT_TRUE(b.call("read_page", {{"path", page}}).ok);
}

// The page walks skip attachment folders, so a page there would be written and committed but
// never listed.
TEST(PagePaths, AttachmentFolderNamesAreNoPageFolders) {
  Bridge b;
  const std::string page = b.page("work");
  const auto before = b.entries();
  for (const std::string name : {"_media", "x/_media", "_media/x"})
    expect_refused(b, calls_naming(name, page),
                   "\"invalid folder name: invalid segment in path: _media\"");
  EXPECT_EQ(b.entries(), before);
}

// A folder that is a link into the repository folder or a device-local folder takes no page:
// a page moved there would be committed as a deletion and leave every listing.
TEST(PagePaths, FolderLinksIntoProtectedFoldersAreRefused) {
  for (const char* target : {".git", ".zuzovidodod", ".inbox", ".git.old"}) {
    SCOPED_TRACE(target);
    Bridge b;
    const std::string page = b.page("work");
    b.dir.write(std::string(target) + "/kept", "x");
    fs::create_symlink(target, b.dir.root() / "lnk");
    const auto before = b.entries();
    const Calls calls = {
        {"create_page", {{"title", "T"}, {"folder", "lnk"}, {"content", "body"}}},
        {"create_page", {{"title", "T"}, {"folder", "lnk/sub"}, {"content", "body"}}},
        {"move_page", {{"path", page}, {"newFolder", "lnk"}}},
        {"create_folder", {{"name", "lnk/sub"}}},
        {"delete_folder", {{"name", "work"}, {"action", "move_pages:lnk"}}},
        {"delete_folder", {{"name", "lnk"}, {"action", "delete_pages"}}},
        {"rename_folder", {{"oldName", "work"}, {"newName", "lnk/work"}}},
    };
    expect_refused(b, calls, "\"page not found: lnk");
    EXPECT_EQ(b.entries(), before);
    EXPECT_TRUE(b.call("read_page", {{"path", page}}).ok);
  }
}

}  // namespace
}  // namespace sorvel::commands
