#pragma once
// The device registry: the plain store `device-registry.json`, one object whose `devices` are
// the devices this vault folder was opened from, first registered first, one of them current.
// Needs no master key. The desktop registers itself after every unlock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/clock.h"
#include "core/vault/atomic_write.h"

namespace sorvel::core {
struct RecordSchema;
}

namespace sorvel {

inline constexpr std::string_view kDeviceRegistryFile = "device-registry.json";

struct DeviceEntry {
  std::string device_id;
  std::string device_name;
  std::string os;
  std::string device_type;
  std::string first_seen;  // RFC 3339, "+00:00"
  std::string last_seen;
  bool biometric_enrolled = false;  // carried as read
  std::optional<std::string> last_synced;
  bool is_current = false;

  // Every key required but `last_synced` (absent or null).
  static const core::RecordSchema& record_schema();
  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

// In stored order; empty when the file is missing, unreadable, not UTF-8 or not a registry (one
// bad entry empties the whole list).
std::vector<DeviceEntry> load_device_registry(const std::filesystem::path& vault_root);
core::IoResult<void> save_device_registry(const std::filesystem::path& vault_root,
                                          const std::vector<DeviceEntry>& devices);

// Registers the device, or refreshes the first entry of its id (name, `last_seen`), and makes
// it the one current device.
core::IoResult<void> upsert_device(const std::filesystem::path& vault_root,
                                   std::string_view device_id, std::string_view device_name,
                                   std::string_view os, std::string_view device_type,
                                   const core::Clock& clock = core::SystemClock::instance());
// Removes every entry of the id; the registry is rewritten whether or not one matched.
core::IoResult<void> remove_device(const std::filesystem::path& vault_root,
                                   std::string_view device_id);

}  // namespace sorvel
