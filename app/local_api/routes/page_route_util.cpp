/*
 * Small helpers that page routes call before and around a write: they fetch the vault root and key
 * or produce the locked reply, stamp the writer, trash a page and refuse hidden folders. They keep
 * no state; each call asks the vault state or the settings again.
 */
#include "app/local_api/routes/page_route_util.h"

#include "app/local_api/services.h"
#include "app/pages/memory_pages.h"
#include "app/vault/vault_state.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace fs = std::filesystem;

std::expected<OpenVault, HttpResponse> open_vault_plain(const ApiRequest& req, bool need_key) {
  VaultState& vault = req.services().vault_state();
  auto root = vault.vault_path();
  if (!root) return std::unexpected(HttpResponse::text(403, "Vault is locked"));
  OpenVault out{std::move(*root), std::nullopt};
  if (need_key) {
    out.key = vault.master_key();
    // The root can be there while the key is not, so the key gets its own check; a caller that
    // passed true may then use it unchecked.
    if (!out.key) return std::unexpected(HttpResponse::text(403, "Vault is locked"));
  }
  return out;
}

void stamp_api_writer(PageMeta& meta, std::string_view page_path, const AuthInfo& auth) {
  if (!in_memory_folder(page_path)) return;
  stamp_memory_writer(meta, MemoryWriter{auth.client_id, auth.client_name});
}

core::PageResult<TrashItem> trash_page_with_retention(const fs::path& root,
                                                      std::string_view page_path) {
  return move_to_trash(root, page_path, core::read_config(root).trash_retention_days);
}

}  // namespace sorvel

namespace sorvel {

bool has_hidden_folder_segment(std::string_view folder) {
  std::size_t start = 0;
  // For "a//.b" the segments are "a", "" and ".b", and the last one matches; "v1.2" passes, as its
  // dot is not first. The end > start test also keeps an empty segment from reading past the end.
  while (start <= folder.size()) {
    std::size_t end = folder.find('/', start);
    if (end == std::string_view::npos) end = folder.size();
    if (end > start && folder[start] == '.') return true;
    start = end + 1;
  }
  return false;
}

std::optional<HttpResponse> reject_hidden_folder_segments(std::string_view folder) {
  if (has_hidden_folder_segment(folder)) return HttpResponse::text(400, kHiddenFolderMessage);
  return std::nullopt;
}

}  // namespace sorvel

#include "app/pages/secret.h"
#include "core/util/log.h"

namespace sorvel {

std::expected<fs::path, HttpResponse> vault_root_or_locked(const ApiRequest& req) {
  auto root = req.services().vault_state().vault_path();
  if (!root) return std::unexpected(ApiError::vault_locked().into_response());
  return std::move(*root);
}

}  // namespace sorvel
