#pragma once
// The hosted vault store: a numbered sequence of sealed bundles per account vault under
// "/api/v2/vault/". HostedBackend reads the manifest, uploads one bundle, downloads one bundle or
// every bundle after a version, resets the account's copy and reads the storage usage, each as
// one signed request (or, for pull_since, the manifest and then one pull at a time). It keeps no
// state between calls; the bundle bytes are opaque to it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/sync/v2/api_client.h"

namespace sorvel {

enum class BundleType : std::uint8_t { Incremental = 1, Snapshot = 2 };
std::string_view bundle_type_word(BundleType t);   // "incremental", "snapshot"
std::string_view bundle_type_debug(BundleType t);  // "Incremental", "Snapshot"

struct PushRequest {
  std::optional<std::int64_t> expected_previous_version;
  std::string bundle_type;
  std::string device_id;  // not sent by the hosted backend
  std::optional<std::string> head_oid;
  std::uint64_t version = 0;
  bool force_reset = false;
};

struct SnapshotEntry {
  std::uint64_t version = 0;
  std::string blob_key;
  std::uint64_t size_bytes = 0;
  std::string created_at;
  static const core::RecordSchema& record_schema();
};

struct BundleEntry {
  std::uint64_t version = 0;
  std::string blob_key;
  std::uint64_t size_bytes = 0;
  std::string device_id;
  BundleType bundle_type = BundleType::Incremental;
  std::string created_at;
  static const core::RecordSchema& record_schema();
};

struct SyncManifest {
  std::string vault_id;
  std::uint64_t current_version = 0;
  std::uint64_t latest_snapshot_version = 0;
  std::vector<BundleEntry> bundles;
  std::optional<SnapshotEntry> snapshot;
  static const core::RecordSchema& record_schema();
};

struct StorageUsage {
  std::int64_t used_bytes = 0;
  std::int64_t quota_bytes = 0;
  static const core::RecordSchema& record_schema();
};

using PulledBundle = std::pair<std::uint64_t, std::string>;  // version, sealed bytes

// The engine's view of the vault store.
class SyncBackend {
 public:
  virtual ~SyncBackend() = default;
  // The new version as text (empty when the answer names none).
  virtual core::SyncResult<std::string> push(std::string_view bundle, const PushRequest& request) = 0;
  virtual core::SyncResult<std::string> pull(std::uint64_t version) = 0;
  virtual core::SyncResult<std::vector<PulledBundle>> pull_since(std::uint64_t version) = 0;
  virtual core::SyncResult<SyncManifest> manifest() = 0;
  virtual core::SyncResult<StorageUsage> usage() = 0;
  virtual core::SyncResult<void> reset() = 0;
  // The largest sealed bundle a pull takes: a push refuses a larger one, which no device could
  // fetch.
  virtual std::size_t max_bundle_bytes() const = 0;
};

// "the bundle to send is {} bytes, …; nothing was sent" when `size` passes `limit`.
std::optional<core::SyncError> bundle_too_large(std::uint64_t size, std::size_t limit);

// "version=12&bundle_type=snapshot[&expected_previous_version=11][&force_reset=true][&head_oid=…]".
std::string push_query(const PushRequest& request);
// The versions listed after `version`, in the manifest's order, neither sorted nor de-duplicated.
std::vector<std::uint64_t> versions_after(const SyncManifest& manifest, std::uint64_t version);

class HostedBackend : public SyncBackend {
 public:
  explicit HostedBackend(SyncApiClient client) : client_(std::move(client)) {}

  core::SyncResult<std::string> push(std::string_view bundle, const PushRequest& request) override;
  core::SyncResult<std::string> pull(std::uint64_t version) override;
  core::SyncResult<std::vector<PulledBundle>> pull_since(std::uint64_t version) override;
  core::SyncResult<SyncManifest> manifest() override;
  core::SyncResult<StorageUsage> usage() override;
  core::SyncResult<void> reset() override;
  std::size_t max_bundle_bytes() const override { return client_.options().max_bundle_bytes; }

  const SyncApiClient& client() const { return client_; }

 private:
  SyncApiClient client_;
};

}  // namespace sorvel
