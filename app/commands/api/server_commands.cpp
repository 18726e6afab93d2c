// start_local_api, stop_local_api, local_api_status, connect_ai_tool and get_exe_path.

#include <fmt/core.h>

#include "app/commands/api/api_commands.h"
#include "app/commands/command_util.h"
#include "app/local_api/clients.h"
#include "app/local_api/desktop_services.h"
#include "app/local_api/mcp_entry.h"
#include "app/local_api/server.h"
#include "app/vault/vault_state.h"
#include "core/util/log.h"
#include "core/util/utf8.h"
#include "core/vault/settings_file.h"

namespace sorvel::commands {
namespace {

using boost::asio::awaitable;
using nlohmann::json;

constexpr std::string_view kServerCommandsLog = "sorvel_lib::commands::api";

// Handed to start_server as its failure callback and also called directly when a start fails, so
// both kinds of failure reach the log in the same form.
void log_serve_failure(const std::string& e) {
  log::error(kServerCommandsLog, "Local API server failed: {}", e);
}

// The snippet for an MCP client's configuration file: a whole JSON document, the entry under
// "mcpServers" where the clients look for it, so that it is valid as copied.
std::string mcp_snippet(const nlohmann::ordered_json& entry) {
  nlohmann::ordered_json doc;
  // Indexing creates the missing objects on the way, so the empty document becomes
  // {"mcpServers":{"sorvel":{...}}}.
  doc["mcpServers"]["sorvel"] = entry;
  return core::dump_pretty(doc);
}

// The states a server start reaches, or the text of the first one missing.
struct StartStates {
  std::shared_ptr<VaultState> vault;
  std::shared_ptr<LocalApiState> api;
  std::shared_ptr<DesktopHost> host;
};

// Looks the states up in a fixed order and stops at the first one missing, whose error text
// becomes the answer. The vault is registered under "vaultState" for these commands, not under
// "state" as in the pairing commands.
std::expected<StartStates, std::string> start_states(const Args& a) {
  auto vault = a.state<VaultState>("vaultState");
  if (!vault) return std::unexpected(vault.error());
  auto api = a.state<LocalApiState>("apiState");
  if (!api) return std::unexpected(api.error());
  auto host = a.state<DesktopHost>("app");
  if (!host) return std::unexpected(host.error());
  return StartStates{*vault, *api, *host};
}

}  // namespace

bool register_api_server_commands(CommandTable& t) {
  bool ok = t.add_async("start_local_api", [](const Args& a) -> awaitable<CommandResult> {
    auto s = start_states(a);
    if (!s) co_return fail_text(s.error());
    // Checked before the vault, so a server that is already running is reported as such even while
    // no vault is open.
    if (s->api->is_running()) co_return json("already running");
    auto root = s->vault->vault_path();
    if (!root) co_return fail_text("Vault not open");
    // The port is read from the open vault's settings at each start, so a changed port takes
    // effect the next time the server starts.
    const std::uint16_t port = core::read_config(*root).local_api_port;
    // The answer waits for the bind, so a port that is taken is reported, not only logged.
    auto started = start_server(s->api, desktop_server_host(s->host), port, log_serve_failure);
    if (!started) {
      log_serve_failure(started.error());
      co_return fail_text(started.error());
    }
    // Another caller may have started the server after the is_running check above. That is an
    // answer here, not an error.
    if (*started == StartOutcome::AlreadyRunning) co_return json("already running");
    co_return json(fmt::format("started on port {}", port));
  });
  ok &= t.add_sync("stop_local_api", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(api, a.state<LocalApiState>("apiState"));
    stop_server(**api);
    return json(nullptr);
  });
  ok &= t.add_sync("local_api_status", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(api, a.state<LocalApiState>("apiState"));
    nlohmann::ordered_json o;
    o["running"] = (*api)->is_running();
    o["port"] = (*api)->current_port();
    return raw_json(core::dump_compact(o));
  });
  // Runs in a fixed order: check the arguments, register a client, switch the local API on in the
  // settings, start the server if it is not running, then answer a snippet that carries the new
  // client's token.
  ok &= t.add_async("connect_ai_tool", [](const Args& a) -> awaitable<CommandResult> {
    auto scope_text = a.text("scope");
    if (!scope_text) co_return fail_text(scope_text.error());
    auto s = start_states(a);
    if (!s) co_return fail_text(s.error());
    auto root = s->vault->vault_path();
    if (!root) co_return fail_text("Vault not open");
    // The vault and the scope word are both checked before register_client, so a bad call does not
    // leave a client behind.
    auto scope = parse_scope_word(*scope_text);
    if (!scope) co_return fail_text(unknown_scope_message(*scope_text));
    auto reg = register_client(*root, "AI tool", *scope, {}, std::nullopt);
    if (!reg) co_return fail_text("Could not create API client: " + reg.error());
    core::VaultConfig cfg = core::read_config(*root);
    // An unset setting counts as off. The file is written only when the API was off, and cfg then
    // becomes the saved settings, so the port used below is the one on disk.
    if (!cfg.local_api_enabled.value_or(false)) {
      auto saved =
          core::update_config(*root, [](core::VaultConfig& c) { c.local_api_enabled = true; });
      if (!saved) co_return fail_text("Could not save config: " + saved.error().message());
      cfg = std::move(*saved);
    }
    if (!s->api->is_running()) {
      auto started =
          start_server(s->api, desktop_server_host(s->host), cfg.local_api_port, log_serve_failure);
      // A failed start is only logged. The snippet needs just the token, the port and the
      // executable's path, so it is still answered.
      if (!started) log_serve_failure(started.error());
    }
    auto exe = executable_path();
    if (!exe) co_return fail_text("Failed to detect executable path: " + exe.error());
    auto entry = build_mcp_server_entry(false, *exe, reg->token.view(), cfg.local_api_port);
    nlohmann::ordered_json answer;
    answer["snippet"] = mcp_snippet(entry);
    answer["port"] = cfg.local_api_port;
    answer["scope"] = *scope_text;
    // The answer must be written out before the wipe below, otherwise the text would hold zeroed
    // bytes in place of the snippet.
    std::string text = core::dump_compact(answer);
    // get_ref gives the string held inside the JSON value, so the zeroing hits the stored bytes
    // and not a copy. It requires both members to be strings. The token lives on in text, which is
    // the answer itself.
    for (auto* s : {&answer["snippet"].get_ref<std::string&>(),
                    &entry["env"]["SORVEL_API_TOKEN"].get_ref<std::string&>()})
      core::secure_zero(s->data(), s->size());
    co_return raw_json(std::move(text));
  });
  ok &= t.add_sync("get_exe_path", [](const Args&) -> CommandResult {
    auto exe = executable_path();
    if (!exe) return fail_text("Failed to detect executable path: " + exe.error());
    // The JSON writer rejects text that is not UTF-8, while a path on this platform may hold any
    // bytes, so this case gets its own message before the path goes into a JSON string.
    if (!core::is_valid_utf8(*exe)) return fail_text("Executable path contains invalid UTF-8");
    return json(*exe);
  });
  return ok;
}

}  // namespace sorvel::commands
