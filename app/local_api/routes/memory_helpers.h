#pragma once
// What every agent-memory route shares, and the page and secret routes with them: the memory
// page as a JSON answer with its ETag, staleness, review wrapper and read statistics; the
// If-Match precondition; the refusal of credentials written in the clear; the namespace rule
// of a client; and the re-index, commit and notice that end a write.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/local_api/api_request.h"
#include "app/local_api/routes/api_error.h"
#include "app/pages/memory_pages.h"
#include "app/pages/page_files.h"
#include "app/pages/page_write.h"
#include "app/search/indexing.h"
#include "core/util/clock.h"
#include "core/util/json.h"

namespace sorvel {

class LocalApiServices;

// The request's If-Match: its first value, none when absent or not visible ASCII and tabs.
std::optional<std::string> if_match_value(const HttpRequest& request);

// Holds without a header. The header (trimmed, its leading and trailing double quotes
// removed) must name the page's `updated_at` as an RFC 3339 instant (any offset), or else equal
// its ETag text. 412 PRECONDITION_FAILED with {"current_etag": ...} when not.
std::expected<void, ApiError> check_if_match(const Page& page,
                                             const std::optional<std::string>& if_match);
// For a write whose page may not exist yet: a found page as above; "page not found" holds
// only without a header (412 without details with one); other lookup errors through
// vault_error_to_api_error.
std::expected<void, ApiError> check_write_precondition(const PageResult<Page>& lookup,
                                                       const std::optional<std::string>& if_match);

// 422 and the message when the text holds a credential outside a secret block, or a block with
// no closing line (whose lines no seal would cover); none otherwise.
std::optional<std::pair<std::uint16_t, std::string>> refuse_plaintext_secret(std::string_view text);

// A client limited to namespaces may use only those: 403 "client '{}' is not allowed memory
// namespace '{}'" (plain text) otherwise.
std::optional<HttpResponse> check_memory_namespace(const AuthInfo& auth, std::string_view ns);

// Re-index the page, record a commit named by its title, tell that pages changed; failures
// are ignored.
void reindex_and_commit(LocalApiServices& services, const Page& page);
// The same for a re-index queued already (queue_page_reindex).
void reindex_and_commit(LocalApiServices& services, const Page& page, QueuedIndexChange queued);
// Only the commit record, with the message; failures are ignored.
void commit_change_locked(LocalApiServices& services, std::string_view message);

// The changes of one memory request, handed on once each: every page written is queued for the
// index while the namespace lock still orders the writes (its sink, given to each write), and
// once the lock is let go `finish` waits for the index, records one change for the batched
// commit (under the last page's title, or `message`) and announces it.
class MemoryChanges {
 public:
  explicit MemoryChanges(LocalApiServices& services);
  MemoryChanges(const MemoryChanges&) = delete;
  MemoryChanges& operator=(const MemoryChanges&) = delete;
  const PageChangeSink& sink() const { return sink_; }
  // Nothing is recorded when no page was written; the notice goes out all the same.
  void finish(const std::optional<std::string>& message = std::nullopt);

 private:
  LocalApiServices& services_;
  std::vector<QueuedIndexChange> queued_;
  std::optional<std::string> last_message_;
  PageChangeSink sink_;
};

// The JSON object builders; each adds one key and fails (false) only when `target` is no object.
bool value_field_timestamp(nlohmann::ordered_json& target, std::string_view key, core::UtcTime t);
bool value_field_ttl_hours(nlohmann::ordered_json& target, bool present, std::uint64_t hours);
bool value_field_custom_meta(nlohmann::ordered_json& target, const std::optional<CustomMeta>& map);
bool value_field_optional(nlohmann::ordered_json& target, std::string_view key,
                          const std::optional<core::UtcTime>& t);
bool value_field_reviewed(nlohmann::ordered_json& target, bool reviewed);

// Adds "meta": the keys in their record order, optional ones only when present (as
// write_page_meta_json writes them).
bool page_meta_to_json_value(nlohmann::ordered_json& target, const PageMeta& meta);
// {"meta", "content", "path"}.
nlohmann::ordered_json page_to_json_value(const Page& page);

// Superseded, or valid only until before `now`.
bool memory_page_stale(const PageMeta& meta, core::UtcTime now);
// `reviewed` false, or absent while an API client wrote the page.
bool memory_page_unreviewed(const PageMeta& meta);
// The content as handed out for an unreviewed page: inside the wrapper element naming the
// writer, with every wrapper tag inside the content made inert.
std::string wrap_unreviewed_content(std::string_view content,
                                    const std::optional<std::string>& writer_name);

struct MemoryTruncation {
  std::uint64_t total_bytes = 0;
  bool truncated = false;
};

// 200 with the page's JSON (meta, content, path, stale, reviewed, read_count, last_read,
// warnings, truncation) and the header "etag".
HttpResponse memory_page_response(const std::filesystem::path& root, const Page& page,
                                  std::vector<std::string> warnings,
                                  const std::optional<MemoryTruncation>& truncation,
                                  const core::Clock& clock = core::SystemClock::instance());

}  // namespace sorvel
