/*
 * Lists, creates and revokes a vault's API clients, forgets the command line's own kept token, and
 * prints the access log. The vault folder must exist before the client registry or the log is
 * touched; resetting the token skips that check and depends on the vault id in the settings
 * instead. Tables are lines of columns padded by character count, and client names, namespaces and
 * targets pass through terminal_safe before printing.
 */
#include "app/cli/tokens_log.h"

#include <cstdio>
#include <memory>

#include "app/client/api_connection.h"
#include "app/local_api/access_log.h"
#include "app/local_api/api_token_slots.h"
#include "app/local_api/clients.h"
#include "app/terminal/output.h"
#include "app/vault/credential_store.h"
#include "core/util/ascii.h"
#include "core/util/utf8.h"
#include "core/vault/settings_file.h"

namespace sorvel::cli {
namespace fs = std::filesystem;

void out_line(const std::string& text) { write_stdout(text + "\n"); }

namespace {

// Counts decoded characters, not bytes or screen cells: `é` takes two bytes and counts as one, and
// a double-width character also counts as one.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) i += core::decode_utf8(text, i).size;
  return n;
}

// Advances by whole characters, so the cut never splits a UTF-8 sequence: two characters of `aéb`
// are three bytes.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) i += core::decode_utf8(text, i).size;
  return std::string(text.substr(0, i));
}

// "YYYY-MM" with a month from 01 to 12.
bool is_month(std::string_view m) {
  // The length is tested first, which makes the fixed indexes below valid.
  if (m.size() != 7 || m[4] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6})
    if (m[i] < '0' || m[i] > '9') return false;
  // For `2024-13` this gives 1 * 10 + 3 = 13, which the range check refuses.
  const int month = (m[5] - '0') * 10 + (m[6] - '0');
  return month >= 1 && month <= 12;
}

// The registry would be made wherever the path points, a token printed that no server of that
// vault accepts, and an empty log reported for a vault that is not there: a mistyped
// SORVEL_VAULT_DIR must fail instead.
std::expected<void, std::string> require_vault_folder(const fs::path& vault) {
  std::error_code ec;
  // With the error code overload a folder that cannot be examined does not throw; it is reported
  // as not found.
  if (!fs::is_directory(vault / ".zuzovidodod", ec)) return std::unexpected("vault not found at " + vault.string());
  return {};
}

std::expected<void, std::string> list_tokens(const fs::path& vault) {
  auto registry = load_client_registry(vault);
  if (!registry) return std::unexpected(registry.error());
  if (registry->clients.empty()) {
    out_line("No API clients registered.");
    return {};
  }
  // The widths here must match those in the rows below. A time such as `2024-01-31 09:05 UTC`
  // fills its 20 characters exactly.
  out_line(pad_chars("id", 36) + "  " + pad_chars("scope", 8) + "  " + pad_chars("hint", 12) + "  " +
           pad_chars("created", 20) + "  name  [namespaces]");
  for (const auto& c : registry->clients) {
    std::string row = pad_chars(c.id, 36) + "  " + pad_chars(core::ascii_lower(scope_name(c.scope)), 8) + "  " +
                      pad_chars(c.hint, 12) + "  " + pad_chars(core::format_utc(c.created_at, "%Y-%m-%d %H:%M UTC"), 20) +
                      "  " + terminal_safe(c.name);
    if (!c.namespaces.empty()) {
      row += "  [";
      for (std::size_t i = 0; i < c.namespaces.size(); ++i) row += (i ? ", " : "") + terminal_safe(c.namespaces[i]);
      row += "]";
    }
    out_line(row);
  }
  return {};
}

}  // namespace

std::string pad_chars(std::string_view text, std::size_t width) {
  // Text already wider than `width` is returned whole, pushing later columns right; a caller
  // wanting a limit cuts it first.
  std::string out(text);
  for (std::size_t n = char_count(text); n < width; ++n) out.push_back(' ');
  return out;
}

std::expected<void, std::string> run_tokens_command(const TokensCommand& command, CredentialStore* store) {
  auto vault = find_vault_dir();
  if (!vault) return std::unexpected(vault.error());
  if (!std::holds_alternative<TokensResetCli>(command))
    if (auto found = require_vault_folder(*vault); !found) return found;
  if (std::holds_alternative<TokensList>(command)) return list_tokens(*vault);
  if (auto* create = std::get_if<TokensCreate>(&command)) {
    auto made = register_client(*vault, create->name, create->secrets ? ClientScope::Secrets : ClientScope::Notes,
                                create->namespaces, std::nullopt);
    if (!made) return std::unexpected(made.error());
    // Token and newline share one buffer, so there is a single copy here to zero after writing.
    std::string line(made->token.view());
    line.push_back('\n');
    write_stdout(line);
    core::secure_zero(line.data(), line.size());
    std::string notice = "Created client \"" + made->client.name + "\" (id " + made->client.id +
                         "). This token is shown once; it is not stored.\n";
    // Sent to standard error so that standard output carries just the token and can be piped into
    // another program.
    std::fwrite(notice.data(), 1, notice.size(), stderr);
    std::fflush(stderr);
    return {};
  }
  if (auto* revoke = std::get_if<TokensRevoke>(&command)) {
    auto removed = revoke_client(*vault, revoke->id);
    if (!removed) return std::unexpected(removed.error());
    // An unknown id is not a failure of the revocation itself: the call succeeds with false, and
    // the message is made here.
    if (!*removed) return std::unexpected("No client with id " + revoke->id);
    out_line("Revoked " + revoke->id + ".");
    return {};
  }
  // List, create and revoke have all returned by now; this is the reset, which needs the vault id
  // to find the stored token.
  core::VaultConfig config = core::read_config(*vault);
  if (!config.vault_id || config.vault_id->empty())
    return std::unexpected(std::string("This vault has not been opened in the app yet."));
  // Declared outside the block because `store` may point at this object until the deletion below
  // is done.
  std::unique_ptr<CredentialStore> own;
  if (store == nullptr) {
    own = make_secret_service_store();
    store = own.get();
  }
  if (auto deleted = delete_api_token(*store, *config.vault_id, ApiTokenSlot::Cli); !deleted)
    return std::unexpected("keychain unavailable: " + deleted.error());
  out_line("Forgot this CLI's token. Revoke the old \"CLI on …\" client in Settings; the next command "
           "registers a new one.");
  return {};
}

std::expected<void, std::string> run_log_command(const fs::path& vault, std::uint64_t limit,
                                                 const std::optional<std::string>& client,
                                                 const std::optional<std::string>& month) {
  // The month names a file: only its own form may reach the path.
  if (month && !is_month(*month))
    return std::unexpected("invalid month '" + *month + "' (expected YYYY-MM, month 01-12)");
  if (auto found = require_vault_folder(vault); !found) return found;
  std::expected<std::vector<AccessEntry>, std::string> entries;
  // A given month selects that month's entries and leaves `limit` unused.
  if (month) {
    entries = read_access_log_month(vault, *month, client);
  } else {
    entries = read_access_log_entries(vault, static_cast<std::size_t>(limit), client);
  }
  if (!entries) return std::unexpected(entries.error());
  if (entries->empty()) {
    // An empty result still names the months on file, so that the user can pick one that has
    // entries.
    auto months = list_access_log_months(vault);
    if (!months) return std::unexpected(months.error());
    std::string list;
    for (std::size_t i = 0; i < months->size(); ++i) list += (i ? ", " : "") + (*months)[i];
    // A limit of 0 shows nothing whatever is on file: that is not "no activity".
    const bool none_asked = !month && limit == 0;
    out_line((none_asked ? "No entries shown (--limit 0). Months on file: " : "No API activity recorded. Months on file: ") +
             (list.empty() ? std::string("none") : list));
    return {};
  }
  out_line(pad_chars("time (UTC)", 20) + "  " + pad_chars("status", 6) + "  " + pad_chars("action", 16) + "  " +
           pad_chars("client", 28) + "  target");
  for (const auto& e : *entries) {
    // The client name is cut to 28 characters before it is made printable and padded. The time
    // takes 19 characters and is padded to 20.
    out_line(pad_chars(core::format_utc(e.ts, "%Y-%m-%d %H:%M:%S"), 20) + "  " +
             pad_chars(std::to_string(e.status), 6) + "  " + pad_chars(e.action, 16) + "  " +
             pad_chars(terminal_safe(first_chars(e.client_name, 28)), 28) + "  " + terminal_safe(e.target));
  }
  return {};
}

}  // namespace sorvel::cli
