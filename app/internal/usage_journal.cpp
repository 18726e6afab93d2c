#include "app/internal/usage_journal.h"

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "app/internal/record_store.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

std::string credential_key(const UsageEntry& e) { return e.page_path + ":" + e.label; }

// now − days × 86400 s, clamped to the instants a UtcTime holds.
core::UtcTime cutoff_of(core::UtcTime now, std::int64_t days) {
  const __int128 secs = static_cast<__int128>(now.secs) - static_cast<__int128>(days) * 86400;
  if (secs < std::numeric_limits<std::int64_t>::min())
    return {std::numeric_limits<std::int64_t>::min(), 0};
  if (secs > std::numeric_limits<std::int64_t>::max())
    return {std::numeric_limits<std::int64_t>::max(), 999'999'999};
  return {static_cast<std::int64_t>(secs), now.nanos};
}

}  // namespace

const core::RecordSchema& UsageEntry::record_schema() {
  using core::field;
  using core::Presence;
  static const core::RecordSchema s{
      "struct UsageEntry",
      {field<&UsageEntry::timestamp>("timestamp"), field<&UsageEntry::page_path>("page_path"),
       field<&UsageEntry::label>("label"), field<&UsageEntry::action>("action"),
       field<&UsageEntry::source>("source"),
       field<&UsageEntry::domain>("domain", Presence::Optional),
       field<&UsageEntry::device_id>("device_id", Presence::Optional)}};
  return s;
}

std::vector<UsageEntry> load_usage_journal(const fs::path& root, core::ByteView key) {
  return load_store<std::vector<UsageEntry>>(root, kUsageJournalFile, StoreKind::Sealed, key);
}

std::expected<void, std::string> append_usage_entry(const VaultState& state,
                                                    const UsageEntry& entry) {
  return append_to_store(state, kUsageJournalFile, StoreKind::Sealed, core::write_json_value(entry),
                         kMaxUsageEntries);
}

std::vector<UsageEntry> recently_used(const std::vector<UsageEntry>& journal, std::uint64_t limit) {
  std::vector<UsageEntry> out;
  std::unordered_set<std::string> seen;
  for (auto it = journal.rbegin(); it != journal.rend() && out.size() < limit; ++it)
    if (seen.insert(credential_key(*it)).second) out.push_back(*it);
  return out;
}

std::vector<StaleCredential> stale_credentials(const std::vector<UsageEntry>& journal,
                                               std::int64_t days, core::UtcTime now) {
  const core::UtcTime cutoff = cutoff_of(now, days);
  std::unordered_map<std::string, std::size_t> last;  // credential key -> its last entry
  std::vector<std::string> order;
  for (std::size_t i = 0; i < journal.size(); ++i) {
    auto [it, fresh] = last.insert_or_assign(credential_key(journal[i]), i);
    if (fresh) order.push_back(it->first);
  }
  std::vector<StaleCredential> out;
  for (const std::string& k : order) {
    const UsageEntry& e = journal[last[k]];
    auto used = core::parse_rfc3339(e.timestamp);
    if (used && *used < cutoff) out.push_back({e.page_path, e.label, e.timestamp});
  }
  return out;
}

}  // namespace sorvel
