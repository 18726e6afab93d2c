#include "app/internal/device_registry.h"

#include <algorithm>

#include "app/internal/record_store.h"
#include "core/util/time.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

struct DeviceRegistry {
  std::vector<DeviceEntry> devices;
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{"struct DeviceRegistry",
                                      {core::field<&DeviceRegistry::devices>("devices")}};
    return s;
  }
};

template <class Change>
core::IoResult<void> change_registry(const fs::path& root, Change change) {
  return change_store<DeviceRegistry>(root, kDeviceRegistryFile, StoreKind::Plain, {},
                                      [&](DeviceRegistry& r) { change(r.devices); });
}

}  // namespace

const core::RecordSchema& DeviceEntry::record_schema() {
  using core::field;
  using core::Presence;
  using D = DeviceEntry;
  static const core::RecordSchema s{
      "struct DeviceEntry",
      {field<&D::device_id>("device_id"), field<&D::device_name>("device_name"),
       field<&D::os>("os"), field<&D::device_type>("device_type"),
       field<&D::first_seen>("first_seen"), field<&D::last_seen>("last_seen"),
       field<&D::biometric_enrolled>("biometric_enrolled"),
       field<&D::last_synced>("last_synced", Presence::Optional),
       field<&D::is_current>("is_current")}};
  return s;
}

std::vector<DeviceEntry> load_device_registry(const fs::path& root) {
  return load_store<DeviceRegistry>(root, kDeviceRegistryFile, StoreKind::Plain, {}).devices;
}

core::IoResult<void> save_device_registry(const fs::path& root,
                                          const std::vector<DeviceEntry>& devices) {
  return change_registry(root, [&](std::vector<DeviceEntry>& current) { current = devices; });
}

core::IoResult<void> upsert_device(const fs::path& root, std::string_view id, std::string_view name,
                                   std::string_view os, std::string_view type,
                                   const core::Clock& clock) {
  return change_registry(root, [&](std::vector<DeviceEntry>& devices) {
    const std::string now = core::format_rfc3339(clock.now(), core::UtcOffset::Numeric);
    auto found = std::find_if(devices.begin(), devices.end(),
                              [&](const DeviceEntry& d) { return d.device_id == id; });
    if (found != devices.end()) {
      found->last_seen = now;
      found->device_name = std::string(name);
      found->is_current = true;
    } else {
      devices.push_back(DeviceEntry{std::string(id), std::string(name), std::string(os),
                                    std::string(type), now, now, false, std::nullopt, true});
    }
    for (auto& d : devices)
      if (d.device_id != id) d.is_current = false;
  });
}

core::IoResult<void> remove_device(const fs::path& root, std::string_view id) {
  return change_registry(root, [&](std::vector<DeviceEntry>& devices) {
    std::erase_if(devices, [&](const DeviceEntry& d) { return d.device_id == id; });
  });
}

}  // namespace sorvel
