/*
 * Registers the commands for opening, locking, creating and recovering a vault, for its password
 * and settings, and for encrypting single blocks. Handlers turn secret arguments into SecretString
 * as soon as they are read, look up the states they need, call the vault function and convert its
 * result. Checking or changing the password runs on the blocking pool, so those two are
 * coroutines. Changing it also works with the hosted sync in two phases, before and after the
 * vault itself changes, which share one record.
 */
#include "app/commands/crypto.h"

#include <mutex>

#include "app/state/blocking.h"
#include "app/commands/command_util.h"
#include "app/git/git_state.h"
#include "app/git/sync_scheduler.h"
#include "app/inbox/inbox_watcher.h"
#include "app/search/search_state.h"
#include "app/sync/v2/password_change.h"
#include "app/sync/v2/sync_managed.h"
#include "app/vault/block_crypto.h"
#include "app/vault/password.h"
#include "app/vault/recovery_key.h"
#include "app/vault/settings_commands.h"
#include "app/vault/vault_lock.h"
#include "app/vault/vault_open.h"
#include "core/util/log.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;
using core::SecretString;

// Callers move the argument's text in and use only the SecretString from then on. The moved-from
// argument must not be read again.
SecretString secret_arg(std::string s) { return SecretString::take(s); }

// The key goes through json().dump() so that it is quoted and escaped, then into text written by
// hand: the key AB-12 gives {"recovery_key":"AB-12"}.
json recovery_key_answer(const SecretString& key) {
  return raw_json("{\"recovery_key\":" + json(std::string(key.view())).dump() + "}");
}

}  // namespace

bool register_crypto_commands(CommandTable& t, CryptoCommandEnv env) {
  // Shared with the password change handler, which asks for the actual store only while its job
  // runs, so registering the commands does not need one.
  auto creds = std::make_shared<LazyCredentialStore>(env.credentials);
  auto config_dir = env.config_dir;
  bool ok = true;

  ok &= t.add_sync("unlock_vault", [config_dir](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(password, a.text("password"));
    // Wrapped before the remaining arguments are read, so that an early return for a missing one
    // drops a SecretString and not plain text. The other handlers that take secrets keep the same
    // order.
    SecretString pw = secret_arg(std::move(*password));
    SORVEL_TRY_ARG(dir, a.text("vaultDir"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    // vault_services_of looks up states by itself but passes over missing ones in silence. Naming
    // them here makes them mandatory: the first one missing is the answer, before any unlock is
    // tried.
    SORVEL_TRY_ARG(search, a.state<SearchState>("searchState"));
    SORVEL_TRY_ARG(git, a.state<GitState>("gitState"));
    SORVEL_TRY_ARG(sync, a.state<SyncState>("syncState"));
    SORVEL_TRY_ARG(sync_v2, a.state<SyncV2Managed>("syncV2"));
    SORVEL_TRY_ARG(inbox, a.state<InboxState>("inboxState"));
    auto r = unlock_vault(**vault, vault_services_of(a), std::move(pw), *dir, config_dir);
    // The next hosted-sync command builds its engine anew, with the keys just stored.
    (*sync_v2)->needs_rebuild.store(true);
    return null_or(r);
  });
  ok &= t.add_sync("lock_vault", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    lock_vault(**vault);
    return json(nullptr);
  });
  // Unlike lock_vault, this hands over the services, because their hooks have work at the key
  // lock, such as clearing the local API's approvals and read counts.
  ok &= t.add_sync("key_lock_vault", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    return null_or(key_lock_vault(**vault, vault_services_of(a)));
  });
  ok &= t.add_sync("touch_activity", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    touch_activity(**vault);
    return json(nullptr);
  });
  ok &= t.add_sync("create_vault", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(password, a.text("password"));
    SecretString pw = secret_arg(std::move(*password));
    SORVEL_TRY_ARG(dir, a.text("vaultDir"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    SORVEL_TRY_ARG(search, a.state<SearchState>("searchState"));
    SORVEL_TRY_ARG(git, a.state<GitState>("gitState"));
    auto r = create_vault(**vault, vault_services_of(a), std::move(pw), *dir);
    if (!r) return fail_text(r.error().message());
    return recovery_key_answer(*r);
  });
  ok &= t.add_sync("suggest_default_vault_dir",
                   [](const Args&) -> CommandResult { return json(suggest_default_vault_dir()); });
  // This command and vault_exists_at work from the path alone and use no state, so they can be
  // called while no vault is open.
  ok &= t.add_sync("inspect_vault_dir", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    return json(inspect_vault_dir(*path));
  });
  ok &= t.add_sync("vault_exists_at", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    return json(vault_exists_at(*path));
  });
  ok &= t.add_async("verify_password", [](const Args& a) -> boost::asio::awaitable<CommandResult> {
    auto password = a.text("password");
    if (!password) co_return fail_text(password.error());
    auto vault = a.state<VaultState>("state");
    if (!vault) co_return fail_text(vault.error());
    // The job's captures are const inside its call operator, so a SecretString captured directly
    // could not be moved out. Through the shared pointer the secret itself stays movable, and the
    // job stays copyable.
    auto pw = std::make_shared<SecretString>(secret_arg(std::move(*password)));
    auto v = *vault;
    auto job = [v, pw] { return verify_password(*v, std::move(*pw)); };
    auto r = co_await run_blocking(std::move(job));
    // There are two layers of result. The outer one fails when the job did not complete, for
    // example because it threw, and is answered as a lock error. The inner one is the outcome of
    // the password check.
    if (!r) co_return fail_text(core::VaultError::lock().message());
    co_return null_or(*r);
  });
  // Runs two blocking jobs in turn. The first pulls the other devices' versions and changes the
  // password, and the second brings the sync chain over to the new key. The second runs only if
  // the first succeeded.
  ok &= t.add_async("change_master_password",
                    [creds](const Args& a) -> boost::asio::awaitable<CommandResult> {
    auto old_pw = a.text("oldPassword");
    if (!old_pw) co_return fail_text(old_pw.error());
    auto old_secret = std::make_shared<SecretString>(secret_arg(std::move(*old_pw)));
    auto new_pw = a.text("newPassword");
    if (!new_pw) co_return fail_text(new_pw.error());
    auto new_secret = std::make_shared<SecretString>(secret_arg(std::move(*new_pw)));
    auto vault = a.state<VaultState>("state");
    if (!vault) co_return fail_text(vault.error());
    auto sync_v2 = a.state<SyncV2Managed>("syncV2");
    if (!sync_v2) co_return fail_text(sync_v2.error());
    auto v = *vault;
    auto s = *sync_v2;
    // The other devices' versions come in under the old key before anything is re-sealed: the
    // snapshot that replaces the account's copy afterwards then holds them.
    auto before = std::make_shared<PasswordChangeSync>();
    // Everything is captured by value or shared pointer, since the job runs on another thread. The
    // first job fills before and the second reads it. The credential store is also obtained here,
    // on the pool, where creating it does not hold up the runtime's workers.
    auto job = [v, s, creds, old_secret, new_secret, before] {
      // Passed to change_master_password, which decides when to call it. It captures by reference
      // and so must not be kept beyond that call.
      auto in_step = [&]() -> core::VaultResult<void> {
        auto pulled = sync_before_password_change(*s, *v);
        // A failed pull gets its own error, so the user learns that the sync was not in step and
        // not that the password was wrong.
        if (!pulled) return std::unexpected(core::VaultError::sync_not_in_step(pulled.error().message()));
        *before = std::move(*pulled);
        return {};
      };
      return change_master_password(*v, &creds->get(), std::move(*old_secret), std::move(*new_secret), in_step);
    };
    auto r = co_await run_blocking(std::move(job));
    if (!r) co_return fail_text(core::VaultError::lock().message());
    // The password did not change, so the sync chain must stay under its old key and the second
    // job is skipped.
    if (!*r) co_return null_or(*r);
    auto rekey_job = [s, v, before] { return post_password_changed(*s, *v, *before); };  // named: see run_blocking
    auto rekey = co_await run_blocking(std::move(rekey_job));
    // Takes the first failure found: the text of a job that did not complete, or else the message
    // of the error it returned. If the job threw "timeout", failure is "timeout"; if both layers
    // succeeded, it is empty.
    std::string failure = !rekey ? rekey.error() : !*rekey ? rekey->error().message() : std::string();
    if (!failure.empty()) {
      log::error("sorvel_lib::commands::crypto", "password changed but the sync chain could not be re-keyed: {}",
                 failure);
      // The password has already changed at this point, and the message has to say what is left
      // undone. The record from the first job tells whether the service had been re-keyed, and
      // that chooses between the two errors.
      co_return fail_text(before->service_rekeyed ? core::VaultError::sync_follow_failed(failure).message()
                                                  : core::VaultError::sync_rekey_failed(failure).message());
    }
    co_return json(nullptr);
  });
  ok &= t.add_sync("recovery_key_filename", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(dir, a.text("vaultDir"));
    return json(recovery_key_filename(*dir));
  });
  ok &= t.add_sync("save_recovery_key", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(key, a.text("recoveryKey"));
    SecretString secret = secret_arg(std::move(*key));
    SORVEL_TRY_ARG(file, a.text("filePath"));
    SORVEL_TRY_ARG(dir, a.text("vaultDir"));
    // Stays empty when no vault state is registered or the vault is closed. Neither stops the key
    // from being saved, so the state is looked up without SORVEL_TRY_ARG.
    std::optional<std::filesystem::path> open_root;
    if (auto vault = a.state<VaultState>("state")) open_root = (*vault)->vault_path();
    auto r = save_recovery_key(secret, *file, *dir, open_root);
    if (!r) return fail_text(r.error().message());
    return json(*r);
  });
  ok &= t.add_sync("print_window", [](const Args& a) -> CommandResult {
    // A shell without a print service, or with one whose print function is not set, gets the same
    // error text, so neither case calls an empty function.
    auto printer = a.state<PrintService>("window");
    std::expected<void, std::string> r =
        printer && (*printer)->print ? (*printer)->print(a.window())
                                     : std::unexpected(std::string("this window shell has no print dialog"));
    if (!r)
      return fail_text(core::VaultError::invalid_config("could not open the print dialog: " + r.error()).message());
    return json(nullptr);
  });
  // Takes two secrets, each wrapped before the next argument is read. On success it answers the
  // key that recover_with_key returns, in the same form as create_vault.
  ok &= t.add_sync("recover_with_key", [config_dir](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(key, a.text("recoveryKey"));
    SecretString secret = secret_arg(std::move(*key));
    SORVEL_TRY_ARG(new_pw, a.text("newPassword"));
    SecretString pw = secret_arg(std::move(*new_pw));
    SORVEL_TRY_ARG(dir, a.text("vaultDir"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    SORVEL_TRY_ARG(search, a.state<SearchState>("searchState"));
    SORVEL_TRY_ARG(git, a.state<GitState>("gitState"));
    SORVEL_TRY_ARG(sync, a.state<SyncState>("syncState"));
    auto r = recover_with_key(**vault, vault_services_of(a), secret, std::move(pw), *dir, config_dir);
    if (!r) return fail_text(r.error().message());
    return recovery_key_answer(*r);
  });
  ok &= t.add_sync("get_vault_config", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    // The settings arrive as finished JSON text and are passed on as they are, without being
    // parsed again.
    return raw_or(get_vault_config(**vault));
  });
  ok &= t.add_sync("set_vault_config", [](const Args& a) -> CommandResult {
    // The record is converted before the vault is looked up, so settings that do not parse are
    // refused before set_vault_config is reached.
    SORVEL_TRY_ARG(config, a.record<core::VaultConfig>("config", [](const json& j) {
      return core::VaultConfig::from_value(j);
    }));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    return null_or(set_vault_config(**vault, *config));
  });
  ok &= t.add_sync("reset_to_defaults", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    return raw_or(reset_to_defaults(**vault));
  });
  ok &= t.add_sync("encrypt_block", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(text, a.text("plaintext"));
    SecretString plain = secret_arg(std::move(*text));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    auto r = encrypt_block(**vault, plain);
    if (!r) return fail_text(r.error().message());
    return json(*r);
  });
  ok &= t.add_sync("decrypt_block", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(encoded, a.text("encoded"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    auto r = decrypt_block(**vault, *encoded);
    if (!r) return fail_text(r.error().message());
    // The JSON answer needs an ordinary string, so the decrypted text is copied out of its secret
    // holder here, at the last step.
    return json(std::string(r->view()));
  });
  return ok;
}

}  // namespace sorvel::commands
