/*
 * Reads, checks and writes the sync state record and keeps its notice list within bounds. Reading
 * first checks the text against the record schema, then parses it a second time, keeping key
 * order, when extra holds a value. Writing builds the object key by key and hands the whole text
 * to atomic_write. Neither path caps the notices: that happens only when cap_merge_notices is
 * called.
 */
#include "core/sync/sync_state.h"

#include <system_error>

#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/record.h"
#include "core/vault/atomic_write.h"

namespace sorvel::core {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// `extra` is read for its presence here; its text, with the keys in their written order, is
// taken from an order-keeping parse once the record as a whole has passed.
FieldError read_extra(const json& v, std::optional<std::string>& out) {
  // A null reads the same as an absent key. Anything else leaves an empty string as a marker,
  // which parse_sync_state replaces with the real text.
  if (json_is_null(v)) out.reset();
  else out = std::string();
  return std::nullopt;
}

// Counted from zero in the field order of SyncStateV2::record_schema: sync_version is 0,
// server_url 6, extra 7. A field put in before extra there must move this number too.
constexpr std::size_t kExtraIndex = 7;  // position of `extra` in the array form

// Shared by the state file and merge_notices_json, so both show a notice with the same keys in the
// same order.
ordered_json notices_value(const std::vector<MergeNotice>& notices) {
  ordered_json list = ordered_json::array();
  for (const MergeNotice& n : notices) {
    ordered_json m = ordered_json::object();
    m["id"] = n.id;
    m["at"] = n.at;
    m["version"] = n.version;
    m["path"] = n.path;
    m["title"] = n.title;
    m["mine_lost"] = n.mine_lost;
    m["kept_updated_at"] = n.kept_updated_at;
    m["lost_updated_at"] = n.lost_updated_at;
    m["dismissed"] = n.dismissed;
    list.push_back(std::move(m));
  }
  return list;
}

}  // namespace

// The field order is also the order of values in the array form, so moving a field changes how
// arrays are read.
const RecordSchema& MergeNotice::record_schema() {
  static const RecordSchema s{"struct MergeNotice",
                              {field<&MergeNotice::id>("id"),
                               field<&MergeNotice::at>("at"),
                               field<&MergeNotice::version>("version"),
                               field<&MergeNotice::path>("path"),
                               field<&MergeNotice::title>("title"),
                               field<&MergeNotice::mine_lost>("mine_lost"),
                               field<&MergeNotice::kept_updated_at>("kept_updated_at"),
                               field<&MergeNotice::lost_updated_at>("lost_updated_at"),
                               field<&MergeNotice::dismissed>("dismissed")},
                              true};
  return s;
}

// Fields without Presence::Optional must be given: a record lacking last_synced_version is
// refused. New fields belong at the end, or the positions in the array form shift.
const RecordSchema& SyncStateV2::record_schema() {
  static const RecordSchema s{
      "struct SyncStateV2",
      {field<&SyncStateV2::sync_version>("sync_version"),
       field<&SyncStateV2::backend>("backend"),
       field<&SyncStateV2::group_id>("group_id"),
       field<&SyncStateV2::device_id>("device_id"),
       field<&SyncStateV2::last_synced_commit>("last_synced_commit", Presence::Optional),
       field<&SyncStateV2::last_synced_version>("last_synced_version"),
       field<&SyncStateV2::server_url>("server_url"),
       field<&SyncStateV2::extra, read_extra>("extra", Presence::Optional),
       field<&SyncStateV2::merge_notices>("merge_notices", Presence::Optional),
       field<&SyncStateV2::restore_key_published>("restore_key_published", Presence::Optional),
       field<&SyncStateV2::vault_id>("vault_id", Presence::Optional)},
      true};
  return s;
}

std::filesystem::path sync_state_path(const std::filesystem::path& root) {
  return root / ".zuzovidodod" / "sync.json";
}

std::expected<SyncStateV2, std::string> parse_sync_state(std::string_view text) {
  auto state = read_json_text<SyncStateV2>(text);
  if (!state) return std::unexpected(state.error());
  if (state->extra) {
    auto ordered = parse_ordered_json(text);
    if (!ordered) return std::unexpected(ordered.error().message);
    const ordered_json* extra = nullptr;
    // The mutable operator[] would add a missing key as null, but here the key exists, since the
    // first parse found a value for it.
    if (ordered->is_object()) extra = &(*ordered)["extra"];
    else if (ordered->is_array() && ordered->size() > kExtraIndex) extra = &(*ordered)[kExtraIndex];
    if (extra == nullptr) return std::unexpected(std::string("extra could not be read"));
    // Dumping again drops the whitespace of the file, so a state read back from indented text
    // compares equal to the one written.
    state->extra = dump_compact(*extra);
  }
  return state;
}

std::string serialize_sync_state(const SyncStateV2& s) {
  ordered_json o = ordered_json::object();
  o["sync_version"] = s.sync_version;
  o["backend"] = s.backend;
  o["group_id"] = s.group_id;
  o["device_id"] = s.device_id;
  // An absent commit is written as null, unlike the optional keys below, which are left out
  // altogether.
  o["last_synced_commit"] = s.last_synced_commit ? ordered_json(*s.last_synced_commit) : ordered_json();
  o["last_synced_version"] = s.last_synced_version;
  o["server_url"] = s.server_url;
  if (s.extra) {
    auto extra = parse_ordered_json(*s.extra);
    // Text in extra that does not parse is written as null and so reads back as no extra.
    o["extra"] = extra ? std::move(*extra) : ordered_json();
  }
  if (!s.merge_notices.empty()) o["merge_notices"] = notices_value(s.merge_notices);
  if (s.restore_key_published) o["restore_key_published"] = *s.restore_key_published;
  if (s.vault_id) o["vault_id"] = *s.vault_id;
  return dump_pretty(o);
}

std::string merge_notices_json(const std::vector<MergeNotice>& notices) {
  return dump_compact(notices_value(notices));
}

SyncResult<std::optional<SyncStateV2>> load_sync_state_v2(const std::filesystem::path& root) {
  const auto path = sync_state_path(root);
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  // A lookup that fails for another reason, such as a denied folder, also counts as no state.
  // Errors come only from a file that was found.
  if (ec || !std::filesystem::exists(st)) return std::optional<SyncStateV2>{};
  auto text = read_utf8_file(path);
  if (!text) return std::unexpected(SyncError::io(text.error().message));
  auto state = parse_sync_state(*text);
  if (!state) return std::unexpected(SyncError::json(state.error()));
  return std::optional<SyncStateV2>(std::move(*state));
}

SyncResult<void> write_sync_state(const std::filesystem::path& root, const SyncStateV2& state) {
  std::error_code ec;
  // True only when a folder was really made, so an existing one keeps its permissions. A failure
  // to set them lands in ec as well and is answered below.
  if (std::filesystem::create_directories(root / ".zuzovidodod", ec))
    std::filesystem::permissions(root / ".zuzovidodod", std::filesystem::perms::owner_all, ec);
  if (ec) return std::unexpected(SyncError::io(ec.message()));
  // Other adds no prefix, so this text starts with "I/O error: " while the folder failure above
  // starts with "io error: ".
  if (auto w = atomic_write(sync_state_path(root), serialize_sync_state(state)); !w)
    return std::unexpected(SyncError::other("I/O error: " + w.error().message));
  return {};
}

// Each pass removes one notice and the rest keep their order. With 101 notices of which the third
// is dismissed, the third goes; with none dismissed, the first goes.
void cap_merge_notices(std::vector<MergeNotice>& notices) {
  while (notices.size() > kMaxMergeNotices) {
    auto it = notices.begin();
    for (auto d = notices.begin(); d != notices.end(); ++d) {
      if (d->dismissed) {
        it = d;
        break;
      }
    }
    notices.erase(it);
  }
}

}  // namespace sorvel::core
