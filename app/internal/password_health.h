#pragma once
// The password-health history: the sealed store `password-health.json`, one object whose
// `snapshots` are the newest 100 snapshots, oldest first. Snapshots come from the security scan
// and from the interface, which stores its own unchanged.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/internal/internal_store.h"
#include "core/crypto/aead.h"
#include "core/vault/atomic_write.h"

namespace sorvel::core {
struct RecordSchema;
}

namespace sorvel {

inline constexpr std::string_view kPasswordHealthFile = "password-health.json";
inline constexpr std::size_t kMaxHealthSnapshots = 100;

struct PasswordHealthSnapshot {
  std::string timestamp;
  std::uint32_t score = 0;
  std::uint32_t total_credentials = 0;
  std::uint32_t weak_count = 0;
  std::uint32_t reused_count = 0;
  std::uint32_t old_count = 0;
  std::uint32_t compromised_count = 0;
  std::vector<std::string> weak_credentials;  // page paths
  std::vector<std::string> reused_credentials;
  std::vector<std::string> compromised_credentials;

  // All ten keys required; numbers 0 to 4294967295.
  static const core::RecordSchema& record_schema();
  friend bool operator==(const PasswordHealthSnapshot&, const PasswordHealthSnapshot&) = default;
};

// Oldest first; empty when the store is missing, unreadable or does not parse (one bad snapshot
// empties the whole history).
std::vector<PasswordHealthSnapshot> load_health_history(const std::filesystem::path& vault_root,
                                                        core::ByteView master_key);
// Appends the snapshot unchanged, keeping the newest 100.
core::IoResult<void> append_health_snapshot(const std::filesystem::path& vault_root,
                                            core::ByteView master_key,
                                            const PasswordHealthSnapshot& snapshot);
// That change, for a caller that changes it together with another store; `snapshot` must
// outlive it.
StoreChange health_snapshot_change(const PasswordHealthSnapshot& snapshot);

}  // namespace sorvel
