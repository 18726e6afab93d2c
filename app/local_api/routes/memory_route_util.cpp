/*
 * Opens the vault for the memory handlers and turns a failure into a finished reply that the
 * handler can return as it stands. memory_vault_access chains the root, the key and the namespace
 * check, and the first to fail decides the reply. The remaining functions shape a page's content
 * for the caller's scope, wrap a status and text as a reply, and read nullable date-times for the
 * body schemas.
 */
#include "app/local_api/routes/memory_route_util.h"

#include <nlohmann/json.hpp>

#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/pages/memory_titles.h"
#include "app/pages/secret.h"
#include "app/vault/vault_state.h"

namespace sorvel {

std::expected<std::filesystem::path, HttpResponse> memory_vault_root(const ApiRequest& req) {
  auto vault = open_vault_plain(req, false);
  if (!vault) return std::unexpected(std::move(vault.error()));
  // Memory pages are then found by title without a walk of every page.
  watch_memory_titles(req.services().vault_state().tree_watch());
  return std::move(vault->root);
}

std::expected<core::SecretBytes, HttpResponse> memory_master_key(const ApiRequest& req) {
  auto vault = open_vault_plain(req, true);
  if (!vault) return std::unexpected(std::move(vault.error()));
  // Relies on the true passed above to have the key filled in; memory_vault_root passes false and
  // leaves the key alone.
  return std::move(*vault->key);
}

// A vault that cannot be opened is reported before a forbidden namespace; delete_memory_route
// checks in the opposite order.
std::expected<MemoryVaultAccess, HttpResponse> memory_vault_access(const ApiRequest& req,
                                                                   const AuthInfo& auth,
                                                                   std::string_view ns) {
  auto root = memory_vault_root(req);
  if (!root) return std::unexpected(root.error());
  auto key = memory_master_key(req);
  if (!key) return std::unexpected(key.error());
  if (auto refused = check_memory_namespace(auth, ns)) return std::unexpected(*refused);
  return MemoryVaultAccess{std::move(*root), std::move(*key)};
}

HttpResponse text_reply(const std::pair<std::uint16_t, std::string>& st) {
  return HttpResponse::text(st.first, st.second);
}

std::expected<std::string, std::pair<std::uint16_t, std::string>> memory_content_in_scope(
    const Page& page, ClientScope scope, MasterKey key) {
  if (scope == ClientScope::Secrets) {
    auto opened = page_secret_blocks(page, key);
    if (!opened) return std::unexpected(opened.error());
    return std::move(opened->content);
  }
  return notes_visible_content(page);
}


// An empty return means success, a text is the error. On an error out keeps its former value,
// while null clears it.
core::FieldError read_memory_time(const nlohmann::json& v, std::optional<core::UtcTime>& out) {
  constexpr std::string_view kExpected = "an RFC 3339 formatted date and time string";
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!v.is_string()) return core::invalid_type(v, kExpected);
  auto t = core::parse_rfc3339(v.get<std::string>());
  if (!t) return "input contains invalid characters, expected " + std::string(kExpected);
  out = *t;
  return std::nullopt;
}

}  // namespace sorvel
