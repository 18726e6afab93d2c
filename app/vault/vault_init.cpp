/*
 * Turns a directory into a vault in one forward pass: `initialize_vault` checks the target, makes
 * the folders, then the key file, the settings and last the git repository. Each step relies on
 * what the earlier ones left on disk, and the helpers share no state beyond the directory and the
 * `VaultConfig` handed to them. Errors up to and including the .gitignore block end the call,
 * while a failed repository is only a warning. The id and setup-marker helpers also work alone on
 * a vault that exists already.
 */
#include "app/vault/vault_init.h"

#include <array>
#include <cstdio>
#include <system_error>

#include "app/git/gitignore.h"
#include "app/git/staging.h"
#include "app/token/token.h"
#include "app/vault/help_pages.h"
#include "core/crypto/key_file.h"
#include "core/sync/git_support.h"
#include "core/util/encoding.h"
#include "core/util/log.h"
#include "core/util/random.h"
#include "core/vault/atomic_write.h"
#include "core/vault/settings_file.h"

namespace sorvel {

namespace fs = std::filesystem;
using core::VaultError;
using core::VaultResult;

namespace {

constexpr std::array<std::string_view, 5> kDefaultFolders = {"general", "credentials", "identities",
                                                             "personal", "shared"};

VaultError io_error(const std::error_code& ec) { return VaultError::io(ec.message()); }

VaultError git_error(int rc) {
  return VaultError::git(core::git::describe(core::git::last_failure(rc)));
}

VaultResult<void> init_empty_repository(const fs::path& dir) {
  core::git::Ptr<git_repository> repo;
  if (int rc = core::git::init_repository(repo, dir); rc < 0) return std::unexpected(git_error(rc));
  return {};
}

// Whether `dir` is missing, empty, or holds nothing but an empty `.zuzovidodod`: a folder the
// vault is made in afresh, rather than one that already held the user's files.
bool is_fresh_vault_folder(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A missing folder is fresh. Another error, such as no permission to list it, counts as not
  // fresh, so the caller leaves the folder's mode alone.
  if (ec) return ec == std::errc::no_such_file_or_directory;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    // One foreign entry settles it. A plain file named `.zuzovidodod` cannot be listed, so
    // `dir_has_entries` returns true for it and the folder is not fresh either.
    if (it->path().filename() != ".zuzovidodod" || dir_has_entries(it->path())) return false;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without an
  // answer and the error shows only here.
  return !ec;
}

}  // namespace

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  // There is no weaker fallback for the id: a failing random source is treated as a broken
  // invariant, not as an error for the caller.
  SORVEL_INVARIANT(core::fill_random(b), "assertion failed: OS random source for a vault id");
  std::string id;
  append_uuid_v4(id, b);
  return id;
}

void append_uuid_v4(std::string& out, std::span<const std::uint8_t, 16> random) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t at = out.size();
  // 16 bytes give 32 hex digits, plus four dashes. The text is then written in place behind
  // whatever `out` already held.
  out.resize(at + 36);
  char* p = out.data() + at;
  for (std::size_t i = 0; i < 16; ++i) {
    std::uint8_t b = random[i];
    // The high half of byte 6 becomes the version digit 4 and the top two bits of byte 8 become
    // 10. With 0xff drawn, byte 6 turns into 0x4f and byte 8 into 0xbf.
    if (i == 6) b = static_cast<std::uint8_t>((b & 0x0f) | 0x40);
    if (i == 8) b = static_cast<std::uint8_t>((b & 0x3f) | 0x80);
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 0x0f];
  }
}

bool dir_has_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that cannot be read counts as occupied, so `initialize_vault` refuses it rather than
  // writing next to content it cannot see.
  if (ec) return true;
  return it != fs::directory_iterator();
}

std::string ensure_vault_id(core::VaultConfig& config) {
  // Changes only the record in memory; the caller has to write the settings, or the next read
  // finds no id again.
  if (!config.vault_id) config.vault_id = new_uuid_v4();
  return *config.vault_id;
}

VaultResult<void> commit_initial_setup(const fs::path& dir) {
  using core::git::Ptr;
  Ptr<git_repository> repo;
  if (int rc = core::git::init_repository(repo, dir); rc < 0) return std::unexpected(git_error(rc));
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo.get()); rc < 0)
    return std::unexpected(git_error(rc));
  Ptr<git_index> index(raw_index);
  if (auto staged = stage_all(repo.get(), index.get()); !staged)
    return std::unexpected(VaultError::git(staged.error().detail));
  // Has to come after staging and before the tree is written, because the tree is built from the
  // index as it stands.
  unstage_internal_paths(index.get());
  if (int rc = git_index_write(index.get()); rc < 0) return std::unexpected(git_error(rc));
  git_oid tree_id;
  if (int rc = git_index_write_tree(&tree_id, index.get()); rc < 0)
    return std::unexpected(git_error(rc));
  git_tree* raw_tree = nullptr;
  if (int rc = git_tree_lookup(&raw_tree, repo.get(), &tree_id); rc < 0)
    return std::unexpected(git_error(rc));
  Ptr<git_tree> tree(raw_tree);
  Ptr<git_signature> sig;
  if (int rc = core::git::fixed_signature(sig); rc < 0) return std::unexpected(git_error(rc));
  git_oid commit_id;
  // With no parents given, libgit2 refuses to move HEAD's branch when it already has a commit, so
  // existing history is not replaced.
  if (int rc = git_commit_create(&commit_id, repo.get(), "HEAD", sig.get(), sig.get(), nullptr,
                                 "Initial vault setup", tree.get(), 0, nullptr);
      rc < 0)
    return std::unexpected(git_error(rc));
  return {};
}

void mark_setup_seen(const fs::path& dir) {
  if (core::read_config(dir).setup_version_seen) return;
  bool used = false;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end && !used; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code ec2;
    // `help` is skipped because `initialize_vault` fills it itself; its pages say nothing about
    // use by the owner.
    if (name == "help" || name.starts_with(".") || !fs::is_directory(it->path(), ec2)) continue;
    for (fs::directory_iterator sub(it->path(), ec2); !ec2 && sub != end; sub.increment(ec2)) {
      const fs::path& p = sub->path();
      // std::filesystem sees a file named just `.md` as a stem without an extension, so it does
      // not count as a page.
      if (p.extension() == ".md" && !p.stem().empty()) {
        used = true;
        break;
      }
    }
  }
  if (!used) return;
  auto r = core::update_config(dir, [](core::VaultConfig& c) {
    // Tested again inside the update, so a value stored since the read at the top is kept.
    if (!c.setup_version_seen) c.setup_version_seen = 1;
  });
  if (r)
    log::info(kVaultInitLogTarget, "[vault] Existing vault marked as having completed setup");
  else
    log::warn(kVaultInitLogTarget, "[vault] Could not mark setup as seen for an existing vault: {}",
              r.error().message());
}

VaultResult<NewVault> initialize_vault(const fs::path& dir, std::string_view password,
                                       std::optional<std::string_view> vault_id) {
  const fs::path internal = dir / ".zuzovidodod";
  std::error_code ec;
  if (fs::exists(internal, ec) && dir_has_entries(internal))
    return std::unexpected(VaultError::already_exists(dir.string()));
  // Has to be asked before `index` and the default folders are made: after that every folder would
  // look used and none would be closed to other accounts.
  const bool fresh = is_fresh_vault_folder(dir);
  fs::create_directories(internal, ec);
  if (ec) return std::unexpected(io_error(ec));
  // The pages and their history are the owner's alone. A folder that already held files keeps
  // the mode its owner gave it.
  if (fresh) {
    fs::permissions(dir, fs::perms::owner_all, ec);
    if (ec) return std::unexpected(io_error(ec));
  }
  // Set before the key and the settings are written into it, and also when the vault folder itself
  // keeps its wider mode.
  fs::permissions(internal, fs::perms::owner_all, ec);
  if (ec) return std::unexpected(io_error(ec));
  fs::create_directories(internal / "index", ec);
  if (ec) return std::unexpected(io_error(ec));
  // A folder of the same name that is already there is no error and keeps its content.
  for (std::string_view folder : kDefaultFolders) {
    fs::create_directories(dir / folder, ec);
    if (ec) return std::unexpected(io_error(ec));
  }

  // Both tokens are drawn before the key file is written, so a failure here leaves no `vault.key`
  // behind.
  auto notes_token = generate_api_token(ClientScope::Notes);
  auto secrets_token = generate_api_token(ClientScope::Secrets);
  if (!notes_token || !secrets_token)
    return std::unexpected(VaultError{VaultError::Kind::Crypto,
                                      notes_token ? secrets_token.error() : notes_token.error()});
  auto key = core::create_key_file(password, internal / "vault.key");
  if (!key) return std::unexpected(VaultError::crypto(key.error()));

  core::VaultConfig config = core::VaultConfig::default_config();
  if (vault_id)
    config.vault_id = std::string(*vault_id);
  else
    ensure_vault_id(config);
  // Ties the settings to this master key: `recover_key_file` takes the tag along with the recovery
  // text.
  config.master_key_verify = core::recovery_check_tag(key->span());
  config.local_api_notes_token = std::string(notes_token->view());
  config.local_api_secrets_token = std::string(secrets_token->view());
  std::string text;
  try {
    text = config.to_pretty_json();
  } catch (const std::exception& e) {
    return std::unexpected(VaultError::json(e.what()));
  }
  auto written = core::atomic_write(core::config_path(dir), text);
  // The text holds both API tokens in the clear. It is wiped before the result is looked at, so a
  // failed write takes the same path.
  core::secure_zero(text.data(), text.size());
  if (!written) return std::unexpected(VaultError::io(written.error().message));

  // Must be made before the next line moves the key out of `key`.
  std::string recovery = core::recovery_key_text(key->span());
  NewVault result{std::move(*key), core::SecretString::take(recovery)};

  VaultResult<void> repo;
  if (!vault_id) {
    // The pages and the .gitignore block come before the commit so that its staging finds them.
    write_initial_help_pages(dir);
    if (auto g = ensure_gitignore_block(dir); !g) return std::unexpected(g.error());
    repo = commit_initial_setup(dir);
  } else {
    // A restore gets no help pages and no first commit, which leaves the repository without
    // history of its own.
    if (auto g = ensure_gitignore_block(dir); !g) return std::unexpected(g.error());
    repo = init_empty_repository(dir);
  }
  if (!repo)
    log::warn(kVaultInitLogTarget,
              "Vault created at {} but version history could not be set up: {}", dir.string(),
              repo.error().detail);
  return result;
}

}  // namespace sorvel
