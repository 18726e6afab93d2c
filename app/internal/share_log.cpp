/*
 * Ties the share log to the generic store helpers: one schema names the JSON keys, and loading,
 * appending and marking all use the same file name and sealed kind, which must stay in step.
 */
#include "app/internal/share_log.h"

#include "app/internal/record_store.h"

namespace sorvel {
namespace fs = std::filesystem;

const core::RecordSchema& ShareLogEntry::record_schema() {
  using core::field;
  using core::Presence;
  using E = ShareLogEntry;
  // Built on the first call and shared from then on. The quoted names are the stored JSON keys, so
  // renaming a required one makes logs already written fail to read as entries.
  static const core::RecordSchema s{
      "struct ShareLogEntry",
      {field<&E::timestamp>("timestamp"), field<&E::item_title>("item_title"),
       field<&E::page_path>("page_path"), field<&E::share_type>("share_type"),
       field<&E::recipient>("recipient"), field<&E::expires_at>("expires_at", Presence::Optional),
       field<&E::accessed>("accessed"), field<&E::revoked>("revoked"),
       field<&E::share_id>("share_id", Presence::Optional)}};
  return s;
}

std::vector<ShareLogEntry> load_share_log(const fs::path& root, core::ByteView key) {
  return load_store<std::vector<ShareLogEntry>>(root, kShareLogFile, StoreKind::Sealed, key);
}

std::expected<void, std::string> append_share_log_entry(const VaultState& state,
                                                        const ShareLogEntry& entry) {
  return append_to_store(state, kShareLogFile, StoreKind::Sealed, core::write_json_value(entry),
                         kMaxShareLogEntries);
}

core::IoResult<void> mark_share(const fs::path& root, core::ByteView key, std::string_view share_id,
                                ShareMark mark) {
  return change_store<std::vector<ShareLogEntry>>(
      root, kShareLogFile, StoreKind::Sealed, key, [&](std::vector<ShareLogEntry>& log) {
        for (auto& e : log) {
          // No early exit, as several entries may share an id. An entry without an id differs from
          // every given id, even an empty one.
          if (e.share_id != share_id) continue;
          (mark == ShareMark::Accessed ? e.accessed : e.revoked) = true;
        }
      });
}

}  // namespace sorvel
