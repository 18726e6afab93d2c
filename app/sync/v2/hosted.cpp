/*
 * Talks to the hosted sync service over HTTP and maps its JSON replies to the types the sync
 * engine uses. The record schemas describe the replies, and the HostedBackend methods send
 * requests through client_, handle transport errors first, then the status, then the body.
 * pull_since() builds on manifest(), versions_after() and pull(). push() turns the statuses for a
 * conflict and a full quota into error kinds of their own, which lets SyncEngine::push tell a
 * conflict from other failures.
 */
#include "app/sync/v2/hosted.h"

#include "core/util/encoding.h"
#include "core/util/json.h"
#include "core/util/record.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

using core::SyncError;
using core::SyncResult;
using nlohmann::json;

// The index i is the word's place in the list, so the order of the words and the test on i below
// must change together.
core::FieldError read_bundle_type(const json& v, BundleType& out) {
  std::size_t i = 0;
  if (auto e = core::read_word(v, {"incremental", "snapshot"}, i)) return e;
  out = i == 0 ? BundleType::Incremental : BundleType::Snapshot;
  return std::nullopt;
}

// "{what} failed ({status}): {body}".
SyncError hosted_failed(std::string_view what, const net::HttpResponse& r) {
  // The reply body may hold any bytes, so it goes through utf8_lossy before it becomes part of an
  // error text.
  return SyncError::other(std::string(what) + " failed (" + net::status_line(r.status) +
                          "): " + core::utf8_lossy(r.body));
}

}  // namespace

// The spelling used in requests; it must match the words read_bundle_type accepts.
// bundle_type_debug gives the form for logs.
std::string_view bundle_type_word(BundleType t) {
  return t == BundleType::Snapshot ? "snapshot" : "incremental";
}
std::string_view bundle_type_debug(BundleType t) {
  return t == BundleType::Snapshot ? "Snapshot" : "Incremental";
}

const core::RecordSchema& SnapshotEntry::record_schema() {
  using core::field;
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const core::RecordSchema s{"struct SnapshotEntry",
                                    {field<&SnapshotEntry::version>("version"),
                                     field<&SnapshotEntry::blob_key>("blob_key"),
                                     field<&SnapshotEntry::size_bytes>("size_bytes"),
                                     field<&SnapshotEntry::created_at>("created_at")}};
  return s;
}

const core::RecordSchema& BundleEntry::record_schema() {
  using core::field;
  using core::Presence;
  // Only version lacks the Optional mark, so an entry can be read with little more than its
  // number, which is the one field versions_after needs.
  static const core::RecordSchema s{
      "struct BundleEntry",
      {field<&BundleEntry::version>("version"),
       field<&BundleEntry::blob_key>("blob_key", Presence::Optional, "blob_path"),
       field<&BundleEntry::size_bytes>("size_bytes", Presence::Optional),
       field<&BundleEntry::device_id>("device_id", Presence::Optional),
       field<&BundleEntry::bundle_type, read_bundle_type>("bundle_type", Presence::Optional, "blob_type"),
       field<&BundleEntry::created_at>("created_at", Presence::Optional)}};
  return s;
}

const core::RecordSchema& SyncManifest::record_schema() {
  using core::field;
  using core::Presence;
  static const core::RecordSchema s{
      "struct SyncManifest",
      {field<&SyncManifest::vault_id>("vault_id"),
       field<&SyncManifest::current_version>("current_version"),
       field<&SyncManifest::latest_snapshot_version>("latest_snapshot_version", Presence::Optional),
       field<&SyncManifest::bundles>("bundles", Presence::Optional, "blobs"),
       field<&SyncManifest::snapshot>("snapshot", Presence::Optional)}};
  return s;
}

const core::RecordSchema& StorageUsage::record_schema() {
  using core::field;
  // Presence is spelled out for used_bytes because the second name follows it in the argument
  // list.
  static const core::RecordSchema s{"struct StorageUsage",
                                    {field<&StorageUsage::used_bytes>("used_bytes", core::Presence::Required, "total_bytes"),
                                     field<&StorageUsage::quota_bytes>("quota_bytes")}};
  return s;
}

// Version 8 after 7 gives "version=8&bundle_type=incremental&expected_previous_version=7". Unset
// optional fields are left out, and force_reset appears only when true.
std::string push_query(const PushRequest& r) {
  std::string q = "version=" + std::to_string(r.version) + "&bundle_type=" + r.bundle_type;
  if (r.expected_previous_version)
    q += "&expected_previous_version=" + std::to_string(*r.expected_previous_version);
  if (r.force_reset) q += "&force_reset=true";
  if (r.head_oid) q += "&head_oid=" + core::percent_encode(*r.head_oid);
  return q;
}

// Strictly greater, in the manifest's own order: from 5, 6, 7 with version 6 only 7 is returned.
// Nothing is sorted, so pull_since fetches in the order the service lists.
std::vector<std::uint64_t> versions_after(const SyncManifest& m, std::uint64_t version) {
  std::vector<std::uint64_t> out;
  for (const BundleEntry& b : m.bundles)
    if (b.version > version) out.push_back(b.version);
  return out;
}

// Returns an error when the size is over the limit and none when it fits; a size equal to the
// limit passes. The engine uses it before uploading, and HostedBackend::push applies it again.
std::optional<SyncError> bundle_too_large(std::uint64_t size, std::size_t limit) {
  if (size <= limit) return std::nullopt;
  return SyncError::other("the bundle to send is " + std::to_string(size) + " bytes, more than the " +
                          std::to_string(limit) + " bytes a pull accepts, so no device could fetch it; nothing was sent");
}

// Returns the version the service reports, as decimal text, or an empty text when the reply is
// JSON without a usable version.
SyncResult<std::string> HostedBackend::push(std::string_view bundle, const PushRequest& request) {
  if (auto large = bundle_too_large(bundle.size(), max_bundle_bytes())) return std::unexpected(std::move(*large));
  auto r = client_.send("POST", "/api/v2/vault/push?" + push_query(request), bundle,
                        "application/octet-stream");
  if (!r) return std::unexpected(r.error());
  // Tested before the general failure check, because SyncEngine::push recovers from a conflict by
  // its error kind.
  if (r->status == 409) {
    auto body = core::parse_json(r->body);
    // A body that is not a JSON object becomes an empty one. The versions then read as 0 and the
    // expected version falls back to the one in the request, a pattern SyncEngine::push looks for.
    const json o = body && body->is_object() ? std::move(*body) : json::object();
    const std::int64_t expected =
        i64_member(o, "client_expected_previous").value_or(request.expected_previous_version.value_or(0));
    return std::unexpected(SyncError::version_conflict(i64_member(o, "current_version").value_or(0),
                                                       i64_member(o, "latest_snapshot_version").value_or(0),
                                                       expected));
  }
  if (r->status == 413) return std::unexpected(SyncError::quota_exceeded());
  if (!is_success(*r)) return std::unexpected(hosted_failed("push", *r));
  auto v = core::parse_json(r->body);
  if (!v) return std::unexpected(SyncError::http("error decoding response body: " + v.error().message));
  if (v->is_object()) {
    auto it = v->find("version");
    // {"version":8} comes back as "8". The signed test below takes non-negative values only, so a
    // negative version yields the empty text.
    if (it != v->end() && it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
    if (it != v->end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
      return std::to_string(it->get<std::int64_t>());
  }
  return std::string();
}

// Passes max_bundle_bytes() as the limit for the reply, the same figure push() checks before
// sending, so what one device may send another may fetch.
SyncResult<std::string> HostedBackend::pull(std::uint64_t version) {
  auto r = client_.send("GET", "/api/v2/vault/pull?version=" + std::to_string(version), "", "",
                        SigningRoad::Auto, max_bundle_bytes());
  if (!r) return std::unexpected(r.error());
  if (!is_success(*r)) return std::unexpected(hosted_failed("pull", *r));
  return std::move(r->body);
}

// All or nothing: if one pull fails, the bundles already fetched are dropped and the error is
// returned. The fetched bundles are held in memory together, and an empty list means nothing
// newer.
SyncResult<std::vector<PulledBundle>> HostedBackend::pull_since(std::uint64_t version) {
  auto m = manifest();
  if (!m) return std::unexpected(m.error());
  std::vector<PulledBundle> out;
  for (std::uint64_t v : versions_after(*m, version)) {
    auto bytes = pull(v);
    if (!bytes) return std::unexpected(bytes.error());
    out.emplace_back(v, std::move(*bytes));
  }
  return out;
}

// The engine also relies on this to see whether the account's copy is empty, so a failed fetch
// must stay an error and not turn into an empty manifest.
SyncResult<SyncManifest> HostedBackend::manifest() {
  auto r = client_.send("GET", "/api/v2/vault/manifest", "", "");
  if (!r) return std::unexpected(r.error());
  if (!is_success(*r)) return std::unexpected(hosted_failed("manifest fetch", *r));
  return decode_reply<SyncManifest>(*r, "manifest parse error: ");
}

SyncResult<StorageUsage> HostedBackend::usage() {
  auto r = client_.send("GET", "/api/v2/vault/usage", "", "");
  if (!r) return std::unexpected(r.error());
  if (!is_success(*r)) return std::unexpected(hosted_failed("usage fetch", *r));
  return decode_reply<StorageUsage>(*r, "usage parse error: ");
}

// Empties the account's copy on the service. It changes no local state; replace_copy records the
// new position itself right after this succeeds.
SyncResult<void> HostedBackend::reset() {
  auto r = client_.send("POST", "/api/v2/vault/reset", "", "");
  if (!r) return std::unexpected(r.error());
  if (!is_success(*r)) return std::unexpected(hosted_failed("remote reset", *r));
  return {};
}

}  // namespace sorvel
