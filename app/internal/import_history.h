#pragma once
// The import history: the plain store `import-history.json`, one JSON array of the import runs
// a caller reports, oldest first, the newest 200 kept by an append. The imports do not log here
// themselves; the store fills in and checks nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvel::core {
struct RecordSchema;
}

namespace sorvel {

struct VaultState;

inline constexpr std::string_view kImportHistoryFile = "import-history.json";
inline constexpr std::size_t kMaxImportRecords = 200;

struct ImportRecord {
  std::string timestamp;
  std::string source;
  std::optional<std::string> filename;
  std::uint32_t items_imported = 0;
  std::uint32_t pages_created = 0;
  std::uint32_t secrets_imported = 0;
  std::uint32_t duplicates_skipped = 0;
  std::uint32_t failures = 0;
  std::optional<std::string> file_hash;
  std::string target_folder;

  // Every key required but `filename` and `file_hash` (absent or null); counts 0 to 4294967295.
  static const core::RecordSchema& record_schema();
  friend bool operator==(const ImportRecord&, const ImportRecord&) = default;
};

// In stored order; empty when the file is missing, unreadable or not a list of records.
std::vector<ImportRecord> load_import_history(const std::filesystem::path& vault_root);
// Appends the record (elements that are no records kept as read), keeping the newest 200:
// "Vault not open" or the save's error text.
std::expected<void, std::string> append_import_record(const VaultState& state,
                                                      const ImportRecord& record);

}  // namespace sorvel
