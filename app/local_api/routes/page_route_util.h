#pragma once
// What the page and secret routes share: the vault root and key a request works on (a closed
// vault or a cleared key answered 403 "Vault is locked" as plain text), and the writer stamp of
// a page an API client leaves inside the agent-memory folder.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/local_api/api_request.h"
#include "app/pages/memory_pages.h"
#include "app/pages/page_files.h"
#include "app/pages/trash.h"
#include "core/util/secret.h"

namespace sorvel {

struct OpenVault {
  std::filesystem::path root;
  std::optional<core::SecretBytes> key;  // held when the route asked for it
};

// The root, and with `need_key` a copy of the master key (zeroed when the value goes).
std::expected<OpenVault, HttpResponse> open_vault_plain(const ApiRequest& req, bool need_key);

// A page an API client writes into the memory folder carries the client as its writer, so the
// agents that read it do not take it for the owner's reviewed memory.
void stamp_api_writer(PageMeta& meta, std::string_view page_path, const AuthInfo& auth);

// The page file to the trash, kept there for the vault's `trash_retention_days`.
core::PageResult<TrashItem> trash_page_with_retention(const std::filesystem::path& root,
                                                      std::string_view page_path);

}  // namespace sorvel

namespace sorvel {

inline constexpr const char* kHiddenFolderMessage =
    "folder path cannot contain hidden (dot) segments";
// A non-empty "/"-segment of the folder begins with "."; empty segments are left to the page
// store.
bool has_hidden_folder_segment(std::string_view folder);
// 400 kHiddenFolderMessage as plain text for such a folder.
std::optional<HttpResponse> reject_hidden_folder_segments(std::string_view folder);

}  // namespace sorvel

#include "app/local_api/routes/api_error.h"

namespace sorvel {

// The vault root for the routes that answer with the JSON error: 403 VAULT_LOCKED.
std::expected<std::filesystem::path, HttpResponse> vault_root_or_locked(const ApiRequest& req);

}  // namespace sorvel
