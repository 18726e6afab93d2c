#pragma once
// The password-health history: the sealed store `password-health.json`, one object whose
// `snapshots` are the newest 100 snapshots, oldest first. Snapshots come from the security scan
// and from the interface, which stores its own unchanged.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/pages/internal_store.h"
#include "app/pages/store_file_writer.h"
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

// The security scan's append of its snapshot in two steps, for a caller that holds the store's
// lock throughout. `begin`, which the caller may run beside its rating of the vault, reads the
// history, seals what the new history keeps of it into the store's temporary file and syncs
// that; `finish` adds the snapshot and the end of the text and syncs the rest. The file then
// holds what append_health_snapshot would write (the same text under a fresh nonce) and
// replaces the store only by the caller's commit, after which `remember` lets the next scan
// take the file as it wrote it, while its bytes are still these, without reading its snapshots
// as records again. Any other file is read strictly, as load_health_history reads it.
class HealthSnapshotAppend {
 public:
  static HealthSnapshotAppend begin(const std::filesystem::path& vault_root,
                                    core::ByteView master_key);
  HealthSnapshotAppend(HealthSnapshotAppend&&) noexcept;
  ~HealthSnapshotAppend();

  // Whether the store holds a file that did not read as a history, to be kept aside first.
  bool keeps_current_aside() const;
  // The new file, finished under its temporary name (the internal folder must exist).
  core::IoResult<SealedStoreWriter*> finish(const PasswordHealthSnapshot& snapshot);
  // After the commit of the finished file: remembers its bytes for the next scan.
  void remember();

  struct State;  // defined in the source, for its helpers there

 private:
  explicit HealthSnapshotAppend(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sorvel
