#include "app/internal/password_health.h"

#include "app/internal/record_store.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

struct HealthHistory {
  std::vector<PasswordHealthSnapshot> snapshots;
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{"struct PasswordHealthHistory",
                                      {core::field<&HealthHistory::snapshots>("snapshots")}};
    return s;
  }
};

}  // namespace

const core::RecordSchema& PasswordHealthSnapshot::record_schema() {
  using core::field;
  using S = PasswordHealthSnapshot;
  static const core::RecordSchema s{
      "struct PasswordHealthSnapshot",
      {field<&S::timestamp>("timestamp"), field<&S::score>("score"),
       field<&S::total_credentials>("total_credentials"), field<&S::weak_count>("weak_count"),
       field<&S::reused_count>("reused_count"), field<&S::old_count>("old_count"),
       field<&S::compromised_count>("compromised_count"),
       field<&S::weak_credentials>("weak_credentials"),
       field<&S::reused_credentials>("reused_credentials"),
       field<&S::compromised_credentials>("compromised_credentials")}};
  return s;
}

std::vector<PasswordHealthSnapshot> load_health_history(const fs::path& root, core::ByteView key) {
  return load_store<HealthHistory>(root, kPasswordHealthFile, StoreKind::Sealed, key).snapshots;
}

StoreChange health_snapshot_change(const PasswordHealthSnapshot& snapshot) {
  return {kPasswordHealthFile, StoreKind::Sealed,
          strict_store_edit<HealthHistory>(StoreKind::Sealed, [&snapshot](HealthHistory& history) {
            history.snapshots.push_back(snapshot);
            keep_newest(history.snapshots, kMaxHealthSnapshots);
          })};
}

core::IoResult<void> append_health_snapshot(const fs::path& root, core::ByteView key,
                                            const PasswordHealthSnapshot& snapshot) {
  const StoreChange change = health_snapshot_change(snapshot);
  return change_internal_store(root, change.file_name, change.kind, key, change.edit);
}

}  // namespace sorvel
