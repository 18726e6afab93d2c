#pragma once
// The folder commands and the page, tag and secret lists. The lists read front matter and
// clear text only (never a sealed body), so they answer whenever a vault is open, key held or
// not; the page list reuses what it read of each unchanged file.

#include <string>
#include <string_view>
#include <vector>

#include "app/pages/folders.h"
#include "app/vault/vault_lock.h"
#include "app/vault/vault_state.h"

namespace sorvel::commands {

using core::PageResult;

PageResult<std::string> create_folder(VaultState& vault, const VaultServices& services,
                                      std::string_view name);
PageResult<void> rename_folder(VaultState& vault, const VaultServices& services,
                               std::string_view old_name, std::string_view new_name);
PageResult<void> delete_folder(VaultState& vault, const VaultServices& services,
                               std::string_view name, std::string_view action);
PageResult<std::vector<std::string>> list_folders(VaultState& vault);

// JSON text of the page list (pinned first, newest first).
PageResult<std::string> list_pages(VaultState& vault);
// Every tag once, in byte order.
PageResult<std::vector<std::string>> list_tags(VaultState& vault);

struct SecretListItem {
  std::string label;
  std::string page_title;
  std::string page_path;
  std::string folder;
  core::UtcTime created_at;
};
// Every secret block's label with its page, sorted by the lower-cased label; never fails.
std::vector<SecretListItem> collect_secret_list(const std::filesystem::path& root);
PageResult<std::string> list_secrets(VaultState& vault);  // JSON text

}  // namespace sorvel::commands
