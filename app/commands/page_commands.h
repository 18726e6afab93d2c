#pragma once
// The editor's page commands: every answer carries the page in plain text (secret blocks open,
// a whole-body encrypted page decrypted), while at rest a page keeps its secret blocks sealed
// one by one, or its whole body encrypted when the user chose it or when a save found a
// credential typed outside the blocks. Each change is recorded for the batched commit; its
// failure never fails the command.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/git/git_error.h"
#include "app/pages/page_files.h"
#include "app/pages/page_write.h"
#include "app/pages/secret_guard.h"
#include "app/pages/trash.h"
#include "app/vault/vault_lock.h"
#include "app/vault/vault_state.h"

namespace sorvel::commands {

using core::PageResult;

// The stored page with its content in plain text; "vault not open" without the key.
PageResult<Page> open_page_for_display(Page stored, const VaultState& vault);

PageResult<Page> create_page(VaultState& vault, const VaultServices& services, std::string_view title,
                             std::string_view folder, std::string_view content);
PageResult<Page> read_page(VaultState& vault, std::string_view path);
PageResult<Page> update_page(VaultState& vault, const VaultServices& services, std::string_view path,
                             std::string_view content);
PageResult<Page> duplicate_page(VaultState& vault, const VaultServices& services, std::string_view path);
PageResult<Page> toggle_pin(VaultState& vault, const VaultServices& services, std::string_view path);
PageResult<Page> toggle_archive(VaultState& vault, const VaultServices& services, std::string_view path);
PageResult<Page> set_memory_reviewed(VaultState& vault, const VaultServices& services,
                                     std::string_view path, bool reviewed);
PageResult<Page> move_page(VaultState& vault, const VaultServices& services, std::string_view path,
                           std::string_view new_folder);
PageResult<Page> update_tags(VaultState& vault, const VaultServices& services, std::string_view path,
                             const std::vector<std::string>& tags);
PageResult<Page> update_title(VaultState& vault, const VaultServices& services, std::string_view path,
                              std::string_view title);
// `[{"kind", "line"}]` as JSON text.
std::string plaintext_secret_findings(std::string_view content);
// Between sealed blocks and whole-body encryption by choice (an automatically encrypted page
// becomes encrypted by choice).
PageResult<Page> toggle_encryption(VaultState& vault, const VaultServices& services,
                                   std::string_view path);

// Page deletion and the trash.
PageResult<TrashItem> delete_page(VaultState& vault, const VaultServices& services, std::string_view path);
PageResult<std::uint64_t> delete_pages_bulk(VaultState& vault, const VaultServices& services,
                                            const std::vector<std::string>& paths);
PageResult<std::vector<TrashItem>> trash_list(VaultState& vault);
PageResult<Page> trash_restore(VaultState& vault, const VaultServices& services, std::string_view entry_id);
PageResult<void> trash_purge(VaultState& vault, std::string_view entry_id);
PageResult<std::uint64_t> trash_empty(VaultState& vault);

// The open vault's root, or "vault not open".
PageResult<std::filesystem::path> page_vault_root(const VaultState& vault);
// The context of a page write of the window's commands: the root, the key when it is held, the
// vault's clock, the sink.
PageWriteContext command_write_context(const VaultState& vault, const std::filesystem::path& root,
                                       const std::optional<core::SecretBytes>& key,
                                       const PageChangeSink* sink = nullptr);

// The shared tail of a page change: the commit of `message` (its failure ignored).
void record_change(const VaultServices& services, std::string_view message);
// The page just written goes to the search index (content in plain text), then `message` to
// the batched commit; neither failure reaches the caller.
void record_page_change(const VaultServices& services, const Page& page, std::string_view message);
// Through the services' hooks; a hook that throws is logged, never passed on.
void index_page(const VaultServices& services, const Page& page);
void unindex_page(const VaultServices& services, std::string_view page_id);
// A page as stored, opened for the index when the key is held (without it the stored text
// indexes the same: sealed bodies and an encrypted whole body are left out either way).
void index_stored_page(const VaultState& vault, const VaultServices& services, const Page& stored);

// Brings the page at `path` back as it was at commit `oid` (committed by the history), then
// puts it into the search index and tells the interface "pages-changed". Answers the new
// commit's id.
GitResult<std::string> restore_page_version(VaultState& vault, const VaultServices& services,
                                            std::string_view oid, std::string_view path);

}  // namespace sorvel::commands
