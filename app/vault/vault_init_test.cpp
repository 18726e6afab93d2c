/*
 * Runs vault creation and its helpers against real temporary folders and checks what is left on
 * disk: layout, modes, settings, key and marker. The creation tests call `initialize_vault` and
 * read the results back through the core functions, so key file, settings and recovery text are
 * checked against each other. The table tests build a new folder for each case, so no case sees
 * another's files. The id tests need no folder.
 */
#include "app/vault/vault_init.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/pages/test_vault.h"
#include "core/crypto/key_file.h"
#include "core/util/log.h"
#include "core/vault/atomic_write.h"
#include "core/vault/settings_file.h"

namespace {

namespace fs = std::filesystem;
using sorvel::testing::TempVault;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // A failed stat is reported but does not stop the test; the zeroed struct then gives mode 0,
  // which fails the caller's comparison as well.
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(VaultInit, NewVaultLayoutSettingsAndKey) {
  TempVault v;
  // A page from before the vault was made: creation must accept such a folder and leave the page
  // in place.
  v.write("notes/existing.md", "# mine\n");
  auto created = sorvel::initialize_vault(v.root(), "a long master password", std::nullopt);
  ASSERT_TRUE(created) << created.error().message();
  // Padded Base64 writes 4 characters for every 3 bytes begun, so a 32-byte key takes 11 groups,
  // or 44 characters.
  EXPECT_EQ(created->recovery_key.size(), 44u);

  const fs::path internal = v.root() / ".zuzovidodod";
  EXPECT_EQ(mode_of(internal), 0700u);
  EXPECT_EQ(mode_of(internal / "vault.key"), 0600u);
  EXPECT_EQ(mode_of(internal / "config.json"), 0600u);
  EXPECT_TRUE(fs::is_directory(internal / "index"));
  for (auto f : {"general", "credentials", "identities", "personal", "shared", "help"})
    EXPECT_TRUE(fs::is_directory(v.root() / f)) << f;
  EXPECT_TRUE(v.exists("notes/existing.md"));

  auto cfg = sorvel::core::read_config(v.root());
  ASSERT_TRUE(cfg.vault_id);
  EXPECT_EQ(cfg.vault_id->size(), 36u);
  // Index 14 is the version digit: 8 digits, a dash, 4 digits and a dash come before it.
  EXPECT_EQ((*cfg.vault_id)[14], '4');
  EXPECT_EQ(cfg.master_key_verify, sorvel::core::recovery_check_tag(created->master_key.span()));
  EXPECT_TRUE(cfg.local_api_notes_token->starts_with("srvn_"));
  EXPECT_TRUE(cfg.local_api_secrets_token->starts_with("srvs_"));
  EXPECT_EQ(cfg.help_pages_version, "4.2.1");
  // The first settings text survives as the backup of the help-page version write.
  EXPECT_TRUE(fs::exists(internal / "config.json.bak"));

  // The password must open the file to the very key that was returned, not merely to some key.
  auto key = sorvel::core::read_key_file("a long master password", internal / "vault.key");
  ASSERT_TRUE(key);
  EXPECT_TRUE(sorvel::core::constant_time_eq(key->span(), created->master_key.span()));
  // Succeeds only if the recovery text, the tag in the settings and the key file belong together.
  auto recovered =
      sorvel::core::recover_key_file(created->recovery_key.view(), "new password",
                                     internal / "vault.key", *cfg.master_key_verify, {});
  EXPECT_TRUE(recovered) << recovered.error().message();
}

TEST(VaultInit, RefusesANonEmptyInternalFolderAndAcceptsAnEmptyOne) {
  TempVault v;
  v.write(".zuzovidodod/leftover", "x");
  auto r = sorvel::initialize_vault(v.root(), "pw", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "vault already exists at " + v.root().string());
  // The refusal comes before anything is created, so neither the folders nor a key may appear next
  // to the leftover file.
  EXPECT_FALSE(v.exists("general"));
  EXPECT_FALSE(v.exists(".zuzovidodod/vault.key"));

  TempVault empty;
  fs::create_directories(empty.root() / ".zuzovidodod");
  EXPECT_TRUE(sorvel::initialize_vault(empty.root(), "pw", std::nullopt));
}

TEST(VaultInit, PreparedForRestore) {
  TempVault v;
  const std::string id = "0b6e8f0c-2c1e-4f7a-9d55-0d6f1e2a3b4c";
  ASSERT_TRUE(sorvel::initialize_vault(v.root(), "pw", id));
  // The given id must be stored as it is; a newly drawn one would make this a different vault from
  // the one to be restored.
  EXPECT_EQ(sorvel::core::read_config(v.root()).vault_id, id);
  EXPECT_FALSE(v.exists("help"));
  EXPECT_TRUE(v.exists(".git"));
  EXPECT_TRUE(v.read(".gitignore").starts_with("# Sorvel vault\n\n"));
}

// A vault made afresh is closed to other accounts at its root; a folder that already held the
// user's files keeps its mode, and so does everything below the root.
TEST(VaultInit, AFreshVaultFolderIsTheOwnersAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;  // on the vault folder, made 0755 when it exists
    unsigned root_mode;
  };
  const std::vector<Case> cases = {
      {"a folder that does not exist yet", [](const fs::path& d) { fs::remove(d); }, 0700},
      {"an empty folder", [](const fs::path&) {}, 0700},
      {"a folder holding an empty .zuzovidodod",
       [](const fs::path& d) { fs::create_directory(d / ".zuzovidodod"); }, 0700},
      {"a folder that held a file",
       [](const fs::path& d) { std::ofstream(d / "mine.md") << "# mine\n"; }, 0755},
      {"a folder that held an empty folder",
       [](const fs::path& d) { fs::create_directory(d / "notes"); }, 0755},
  };
  // A new vault, and one prepared for a restore (which passes the vault's id).
  const std::optional<std::string_view> ids[] = {std::nullopt,
                                                 "0b6e8f0c-2c1e-4f7a-9d55-0d6f1e2a3b4c"};
  // Pins the mode of newly made folders to 0777 less 022, which is 0755, whatever the account
  // running the tests has set.
  const mode_t before = ::umask(022);
  for (const Case& c : cases)
    for (const auto& id : ids) {
      SCOPED_TRACE(std::string(c.name) + (id ? ", for a restore" : ""));
      TempVault parent;
      // The vault sits one level below the temporary folder, so a case can remove it and the
      // parent's mode can be checked too.
      const fs::path dir = parent.root() / "vault";
      ::chmod(parent.root().c_str(), 0755);
      fs::create_directory(dir);
      ::chmod(dir.c_str(), 0755);
      c.prepare(dir);
      ASSERT_TRUE(sorvel::initialize_vault(dir, "a long master password", id));
      EXPECT_EQ(mode_of(dir), c.root_mode);
      // Only the root is narrowed; the default folders keep the mode the umask gives them, even
      // below a 0700 root.
      EXPECT_EQ(mode_of(dir / "general"), 0755u);
      EXPECT_EQ(mode_of(parent.root()), 0755u) << "the parent folder changed";
    }
  ::umask(before);
}

TEST(MarkSetupSeen, OnlyPagesOneFolderDeepCount) {
  struct Case {
    std::vector<std::string> files;
    bool marked;
  };
  // Each path in the first case fails for its own reason: the help folder, no folder, a dot
  // folder, two levels deep, no name before `.md`, another extension. They share one vault, so a
  // single one counted by mistake sets the marker.
  const std::vector<Case> cases = {
      {{"help/01.md", "root.md", ".hidden/p.md", "a/b/deep.md", "personal/.md", "personal/x.txt"},
       false},
      {{"personal/page.md"}, true},
  };
  for (const auto& c : cases) {
    TempVault v;
    // The folder for the settings has to exist before the marker can be written; as a dot folder
    // it is not searched for pages.
    fs::create_directories(v.root() / ".zuzovidodod");
    for (const auto& f : c.files) v.write(f, "x");
    // Must be alive before the call, or the log line checked below is missed.
    sorvel::log::LogCapture cap;
    sorvel::mark_setup_seen(v.root());
    auto seen = sorvel::core::read_config(v.root()).setup_version_seen;
    EXPECT_EQ(seen.has_value(), c.marked);
    if (c.marked) {
      EXPECT_EQ(*seen, 1u);
      EXPECT_TRUE(cap.contains("[vault] Existing vault marked as having completed setup"));
    }
  }
}

TEST(VaultId, EnsureKeepsAnExistingOne) {
  sorvel::core::VaultConfig c;
  std::string id = sorvel::ensure_vault_id(c);
  EXPECT_EQ(id.size(), 36u);
  // The second call must return the id stored by the first and not draw another.
  EXPECT_EQ(sorvel::ensure_vault_id(c), id);
  EXPECT_NE(sorvel::new_uuid_v4(), sorvel::new_uuid_v4());
}

// The version and variant bits are set whatever the drawn bytes hold, and the text is appended.
TEST(VaultId, UuidTextOfDrawnBytes) {
  // The third row shows the masks keeping the other bits: 0x5a becomes 0x4a at byte 6 (low half
  // kept) and 0x9a at byte 8 (low six bits kept).
  const struct {
    std::uint8_t fill;
    std::string_view text;
  } cases[] = {{0x00, "00000000-0000-4000-8000-000000000000"},
               {0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
               {0x5a, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"}};
  for (const auto& c : cases) {
    std::array<std::uint8_t, 16> bytes;
    bytes.fill(c.fill);
    // The prefix would be lost if the function overwrote `out` instead of adding to it.
    std::string out = "id:";
    sorvel::append_uuid_v4(out, bytes);
    EXPECT_EQ(out, "id:" + std::string(c.text));
  }
}

}  // namespace
