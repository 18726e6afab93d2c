#pragma once
// The access log: one JSON line per local API request (and per SSH signature) in monthly files
// `.zuzovidodod/internal/access/access-YYYY-MM.jsonl` (folder 0700, files 0600), pruned to the
// newest `access_log_retention_months` months when a month's file is first made. Whole lines
// are appended in one write, so concurrent writers never interleave within a line; readers
// skip lines they cannot read (a partial last line, foreign text). A line may be queued and
// written with others in one write a little later (queue_access_log). The month file last written
// stays open in the process for the next line while the path still names it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/token/token.h"
#include "core/util/time.h"

namespace sorvel {

struct AccessEntry {
  core::UtcTime ts;
  std::string client_id;    // "ssh-agent" for the agent; empty when unauthenticated
  std::string client_name;  // "SSH agent"; "(unauthenticated)"
  std::optional<ClientScope> scope;
  std::string action;  // the operation, "ssh.sign" for a signature
  std::string method;  // "GET", ...; "AGENT" for the agent
  std::string target;  // the decoded request path; what the agent signed with
  std::uint16_t status = 0;
  std::uint64_t duration_ms = 0;

  // Compact JSON, the nine keys in this order, no line feed.
  std::string serialize() const;
  // None for a line that is not such an object (scope "Admin", a bad ts, ...).
  static std::optional<AccessEntry> deserialize(std::string_view line);
  friend bool operator==(const AccessEntry&, const AccessEntry&) = default;
};

std::filesystem::path access_log_dir(const std::filesystem::path& vault_root);
std::filesystem::path access_log_file(const std::filesystem::path& vault_root,
                                      std::string_view month);

// Appends the entry to the file of its `ts` month (UTC), after the lines queued before it. The line is written before a new
// month's file prunes the older months, and a month file that cannot be deleted is logged and
// left, so pruning never costs the entry. The error text of the folder, the open or the write.
std::expected<void, std::string> append_access_log(const std::filesystem::path& vault_root,
                                                   const AccessEntry& entry,
                                                   std::uint32_t retention_months);

// Appends the entry as append_access_log does, within half a second or so, from a thread of its
// own (lines queued together go in one write); what is queued is written at a normal exit of
// the process, before a line that append_access_log writes, and before a read here. For the
// lines whose writing may wait: a write of its own per request was a large share of a small
// read's cost. A failed write is logged.
void queue_access_log(const std::filesystem::path& vault_root, const AccessEntry& entry,
                      std::uint32_t retention_months);
// Writes every queued line now.
void flush_access_log();

// "YYYY-MM" of every access-<7 characters>.jsonl name, newest first.
std::expected<std::vector<std::string>, std::string> list_access_log_months(
    const std::filesystem::path& vault_root);
// Newest first; only entries of `client_id` when given. A missing file is empty.
std::expected<std::vector<AccessEntry>, std::string> read_access_log_month(
    const std::filesystem::path& vault_root, std::string_view month,
    const std::optional<std::string>& client_id);
// At most `limit` entries over the months, newest first.
std::expected<std::vector<AccessEntry>, std::string> read_access_log_entries(
    const std::filesystem::path& vault_root, std::size_t limit,
    const std::optional<std::string>& client_id);

}  // namespace sorvel
