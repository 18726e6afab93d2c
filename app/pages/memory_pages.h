#pragma once
// Agent-memory pages below "ai/memory": one folder per agent namespace, a page found by its
// namespace and title; listing them, their kind, expiry by lifetime or by the retention days
// of their kind, and cutting a long body without splitting a secret block.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/listing.h"
#include "app/pages/memory_namespace.h"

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
// Deletes (not to the trash) every memory page whose expiry lies before now; returns the count.
// A stop request ends it between two pages.
std::size_t purge_expired_memory_pages(const std::filesystem::path& root, RetentionDays days,
                                       const core::Clock& clock = core::SystemClock::instance(),
                                       std::stop_token stop = {});
TruncatedBody truncate_memory_body(std::string_view body, std::size_t max_bytes, bool tail);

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

}  // namespace sorvel
