#pragma once
// The steps the memory route handlers repeat: the vault root and a copy of the master key (a
// plain-text 403 "Vault is locked" without them), a page-store error as a plain-text reply, a
// page's content as the caller's scope may see it, and the JSON reader of date-times.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/local_api/api_request.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/pages/page_files.h"
#include "app/pages/secret.h"
#include "app/token/token.h"
#include "core/util/record.h"
#include "core/util/secret.h"
#include "core/util/time.h"

namespace sorvel {

std::expected<std::filesystem::path, HttpResponse> memory_vault_root(const ApiRequest& req);
std::expected<core::SecretBytes, HttpResponse> memory_master_key(const ApiRequest& req);

// The root, then the key, then the client's namespace rule: the opening of most memory routes.
struct MemoryVaultAccess {
  std::filesystem::path root;
  core::SecretBytes key;
};
std::expected<MemoryVaultAccess, HttpResponse> memory_vault_access(const ApiRequest& req,
                                                                   const AuthInfo& auth,
                                                                   std::string_view ns);

HttpResponse text_reply(const std::pair<std::uint16_t, std::string>& status_text);

// A Secrets caller sees secret blocks opened (a whole encrypted body opened whole; (500,
// "Decrypt failed: ...") when it does not open); a Notes caller sees them redacted, and a whole
// encrypted body as one redaction line.
std::expected<std::string, std::pair<std::uint16_t, std::string>> memory_content_in_scope(
    const Page& page, ClientScope scope, MasterKey key);

// The words of a title and the namespace's titles like it (the upsert's warnings).
std::set<std::string> title_words(std::string_view title);
PageResult<std::vector<std::string>> find_similar_titles(const std::filesystem::path& root,
                                                         std::string_view ns,
                                                         std::string_view title);

// An optional RFC 3339 date-time, any offset, kept in UTC; null is absent.
core::FieldError read_memory_time(const nlohmann::json& v, std::optional<core::UtcTime>& out);

}  // namespace sorvel
