#include "app/internal/import_history.h"

#include "app/internal/record_store.h"

namespace sorvel {
namespace fs = std::filesystem;

const core::RecordSchema& ImportRecord::record_schema() {
  using core::field;
  using core::Presence;
  using R = ImportRecord;
  static const core::RecordSchema s{
      "struct ImportRecord",
      {field<&R::timestamp>("timestamp"), field<&R::source>("source"),
       field<&R::filename>("filename", Presence::Optional),
       field<&R::items_imported>("items_imported"), field<&R::pages_created>("pages_created"),
       field<&R::secrets_imported>("secrets_imported"),
       field<&R::duplicates_skipped>("duplicates_skipped"), field<&R::failures>("failures"),
       field<&R::file_hash>("file_hash", Presence::Optional),
       field<&R::target_folder>("target_folder")}};
  return s;
}

std::vector<ImportRecord> load_import_history(const fs::path& root) {
  return load_store<std::vector<ImportRecord>>(root, kImportHistoryFile, StoreKind::Plain, {});
}

std::expected<void, std::string> append_import_record(const VaultState& state,
                                                      const ImportRecord& record) {
  return append_to_store(state, kImportHistoryFile, StoreKind::Plain,
                         core::write_json_value(record), kMaxImportRecords);
}

}  // namespace sorvel
