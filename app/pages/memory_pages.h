#pragma once
// Agent-memory pages below "ai/memory": one folder per agent namespace, a page found by its
// namespace and title; listing them, their kind, expiry by lifetime or by the retention days
// of their kind, and cutting a long body without splitting a secret block.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/listing.h"
#include "app/pages/memory_namespace.h"
#include "app/pages/page_write.h"
#include "app/pages/secret.h"

namespace sorvel {

enum class MemoryKind { Episodic, Semantic, Procedural };

// Days per kind in the order episodic, semantic, procedural; 0 never expires by kind.
using RetentionDays = std::array<std::uint32_t, 3>;

inline constexpr std::uint64_t kMaxMemoryTtlHours = 87600;

struct TruncatedBody {
  std::string text;
  std::size_t total_bytes = 0;
  bool truncated = false;
};

// Walk order; only "_media" entries are skipped here. With a filter, only pages whose
// front-matter `folder` equals it byte for byte. A stop request ends the walk early.
std::vector<PageSummary> list_memory_pages(const std::filesystem::path& root,
                                           const std::optional<std::string>& folder_filter,
                                           std::stop_token stop = {});
PageResult<MemoryKind> parse_memory_kind(std::string_view text);
// Deletes (not to the trash) every memory page whose expiry lies before now; returns the pages
// it removed, so that callers can drop them from the index. A page the listing finds expired
// is judged again on a read under the namespace's lock and the page's, and removed only while
// its file is still that read. A stop request ends it between two pages. `judged`, when set,
// is told of each page the listing found expired, before the locks are taken.
std::vector<PageSummary> purge_expired_memory_pages(
    const std::filesystem::path& root, RetentionDays days,
    const core::Clock& clock = core::SystemClock::instance(), std::stop_token stop = {},
    const std::function<void(const PageSummary&)>& judged = {});
TruncatedBody truncate_memory_body(std::string_view body, std::size_t max_bytes, bool tail);

// A body cut before each "## " line outside fences and secret blocks; joined again in order,
// preamble first, the parts give the body back byte for byte.
struct MemorySections {
  std::string preamble;
  std::vector<std::string> sections;
};
MemorySections split_memory_sections(std::string_view body);

// "ai/memory/<namespace>": the folder on disk and the front-matter `folder` of its pages.
std::string memory_folder(std::string_view ns);
// The first page, in walk order, of the namespace whose title is `title` byte for byte; none
// without such a page or without the namespace folder.
PageResult<std::optional<PageSummary>> find_memory_page(const std::filesystem::path& root,
                                                        std::string_view ns, std::string_view title);
// The folders directly below "ai/memory" (not links), UTF-8 names only, in byte order; empty
// without "ai/memory". A folder that cannot be read is the I/O error.
PageResult<std::vector<std::string>> list_memory_namespaces(const std::filesystem::path& root);
// The namespace's pages (only those carrying `tag` when given), latest `updated_at` first,
// equal times in walk order.
PageResult<std::vector<PageSummary>> list_namespace_memories(const std::filesystem::path& root,
                                                             std::string_view ns,
                                                             const std::optional<std::string>& tag);

// The API client that writes a memory; every write by one makes the page unreviewed.
struct MemoryWriter {
  std::string client_id;
  std::string client_name;
};

// One memory as written: the title and body borrowed from the caller.
struct MemoryWrite {
  std::string_view title;
  std::string_view content;
  std::vector<std::string> tags;
  std::optional<MemoryKind> kind;
  std::optional<std::uint64_t> ttl_hours;
  std::optional<core::UtcTime> valid_from;
  std::optional<core::UtcTime> valid_until;
  std::optional<core::UtcTime> verified_on;
  std::optional<std::string> superseded_by;
  std::optional<CustomMeta> custom_meta;
};

// What `apply_memory_meta` sets: tags, namespace, ttl and custom meta always; kind, validity,
// supersession and verification only where the write gives them; the writer when there is one.
struct MemoryMetaContext {
  const std::vector<std::string>& tags;
  std::string_view ns;
  const MemoryWrite& write;
  const std::optional<MemoryWriter>& writer;
};

std::string_view memory_kind_name(MemoryKind kind);  // "episodic", "semantic", "procedural"

// `updated_at` in RFC 3339 with a fraction only when needed and the offset "+00:00".
std::string memory_etag(const PageMeta& meta);

// With a writer: `written_by_client`, `written_by_name`, and `reviewed` false.
void stamp_memory_writer(PageMeta& meta, const std::optional<MemoryWriter>& writer);

// A page file below "ai/memory/".
bool in_memory_folder(std::string_view page_path);
// A folder whose pages are memory pages: "ai/memory" and the folders below it.
bool is_memory_folder(std::string_view folder);

// Drops every line that is, trimmed, the wrapper's closing tag or an opening tag (at least 25
// bytes, "<sorvel-unreviewed-memory" ... ">"); the other lines stay exactly as they were.
std::string strip_unreviewed_wrapper(std::string_view text);

// Sets the memory keys of the context on a page's front matter.
void apply_memory_meta(PageMeta& meta, const MemoryMetaContext& context);

// Judges, under the page's lock, the memory page a write is about to replace (none when the
// write makes a new one); false refuses the write, the judge keeping its reason.
using MemoryJudge = std::function<bool(const Page* existing)>;

// Creates the memory of that title in the namespace, or rewrites the first page so titled,
// through the one page write: the body without wrapper lines, secret blocks sealed (a
// whole-body encrypted page stays encrypted). The page answered holds the plain body.
PageWriteResult<PageWritten> write_memory_page(const PageWriteContext& context, std::string_view ns,
                                               const MemoryWrite& write,
                                               const std::optional<MemoryWriter>& writer,
                                               const PageWritePolicy& policy = {},
                                               const MemoryJudge& judge = {});

// The refusal of text added to the memory `title` (an append, the sections a compaction moves)
// when its body ends inside an unclosed secret block, where the text would land in the block;
// none otherwise.
std::optional<PageError> refuse_unclosed_memory(const Page& page, std::string_view title);

// Adds the text (wrapper lines dropped) on the line after the memory's body, sealed as the
// page is; creates the memory when the namespace has none of that title. A page ending inside
// an unclosed secret block is refused.
PageWriteResult<PageWritten> append_memory_text(const PageWriteContext& context,
                                                std::string_view ns, std::string_view title,
                                                std::string_view text,
                                                const std::optional<MemoryWriter>& writer,
                                                const MemoryJudge& judge = {});

// Held by every writer of a namespace from its lookup to its write, so that two requests never
// both create one new title nor both pass one If-Match. One mutex per vault and namespace.
std::unique_lock<std::mutex> lock_memory_namespace(const std::filesystem::path& root,
                                                   std::string_view ns);

}  // namespace sorvel
