#include "app/local_api/request_files.h"

#include <mutex>
#include <optional>
#include <unordered_map>

#include "app/local_api/approval.h"
#include "core/util/file_stamp.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

using Stamp = core::FileStamp;

std::optional<Stamp> stamp_of(const fs::path& p) { return core::file_stamp(p); }

template <class T>
class StampCache {
 public:
  std::shared_ptr<const T> find(const fs::path& p, const Stamp& s) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(p.native());
    if (it == entries_.end() || !(it->second.stamp == s)) return nullptr;
    return it->second.value;
  }
  void put(const fs::path& p, const Stamp& s, std::shared_ptr<const T> v) {
    std::lock_guard lock(mutex_);
    entries_[p.native()] = {s, std::move(v)};
  }

 private:
  struct Entry {
    Stamp stamp;
    std::shared_ptr<const T> value;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace

std::shared_ptr<const core::VaultConfig> request_config(const fs::path& root) {
  static StampCache<core::VaultConfig> cache;
  const fs::path file = core::config_path(root);
  auto before = stamp_of(file);
  if (before)
    if (auto hit = cache.find(file, *before)) return hit;
  auto cfg = std::make_shared<const core::VaultConfig>(core::read_config(root));
  // Kept only when the file was the same before and after: the reader may have repaired it.
  if (before && stamp_of(file) == before) cache.put(file, *before, cfg);
  return cfg;
}

std::expected<std::shared_ptr<const ClientRegistry>, std::string> request_registry(
    const fs::path& root) {
  static StampCache<ClientRegistry> cache;
  const fs::path file = clients_path(root);
  auto before = stamp_of(file);
  if (before)
    if (auto hit = cache.find(file, *before)) return hit;
  auto reg = load_client_registry(root);
  if (!reg) return std::unexpected(reg.error());
  auto shared = std::make_shared<const ClientRegistry>(std::move(*reg));
  if (before && stamp_of(file) == before) cache.put(file, *before, shared);
  return shared;
}

std::shared_ptr<const std::vector<Grant>> request_grants(const fs::path& root) {
  static StampCache<std::vector<Grant>> cache;
  const fs::path file = grants_path(root);
  auto before = stamp_of(file);
  if (!before) return std::make_shared<const std::vector<Grant>>();  // no file, no grant
  if (auto hit = cache.find(file, *before)) return hit;
  auto grants = std::make_shared<const std::vector<Grant>>(load_grants(root));
  if (stamp_of(file) == before) cache.put(file, *before, grants);
  return grants;
}

}  // namespace sorvel
