/*
 * Moves deleted pages into a per-vault trash folder, lists what lies there and deletes entries
 * whose retention has run out. Each entry is a pair of files sharing one id, and the ".json"
 * record is what makes it visible: listing goes by records alone, so the page copy is written
 * before its record and deleted before it. No purge time is stored; it is computed from the
 * deletion time and the retention passed in, so a changed setting also applies to entries already
 * in the trash. Moving a page holds the working tree mutex, while listing and removing take no
 * lock here.
 */
#include "app/pages/trash.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "app/pages/listing.h"
#include "app/pages/safe_path.h"
#include "core/pages/frontmatter_writer.h"
#include "core/sync/working_tree_lock.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/util/utf8.h"
#include "core/vault/atomic_write.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace fs = std::filesystem;
using core::PageError;
using core::PageResult;

namespace {

constexpr std::string_view kTrashLog = "sorvel_lib::pages::trash";

// The id becomes part of a file name that gets unlinked, so "/" and "." are refused and an id like
// "../x" cannot reach outside the trash folder.
bool valid_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

// Keeps only characters that valid_id accepts, so that ids built from the result can be removed
// again: "a_b/c" gives "abc". Stops at 48 characters to bound the file name; a page without a
// usable id gets "page".
std::string id_base(std::string_view page_id) {
  std::string out;
  for (char c : page_id) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
      out += c;
    if (out.size() == 48) break;
  }
  return out.empty() ? "page" : out;
}

core::UtcTime add_days(core::UtcTime t, std::uint32_t days) {
  // Widened before multiplying: in 32 bits the product would wrap from 49711 days on.
  return {t.secs + static_cast<std::int64_t>(days) * 86400, t.nanos};
}

}  // namespace

std::string TrashEntry::serialize() const {
  std::string out = "{\"original_path\":";
  write_json_string(out, original_path);
  out += ",\"title\":";
  write_json_string(out, title);
  out += ",\"folder\":";
  write_json_string(out, folder);
  out += ",\"encrypted\":";
  out += encrypted ? "true" : "false";
  out += ",\"deleted_at\":\"" + core::format_rfc3339(deleted_at) + "\"}";
  return out;
}

// Both accepted shapes are reduced to five pointers in the order of kKeys, so the type checks
// below are written once. The pointers refer into `doc`, which must outlive them.
PageResult<TrashEntry> TrashEntry::deserialize(std::string_view bytes) {
  auto doc = core::parse_json(bytes);
  if (!doc) return std::unexpected(PageError::trash(doc.error().message));
  const nlohmann::json* v[5] = {};
  static constexpr const char* kKeys[5] = {"original_path", "title", "folder", "encrypted",
                                           "deleted_at"};
  if (doc->is_array()) {
    if (doc->size() != 5) return std::unexpected(PageError::trash("invalid length, expected 5"));
    for (std::size_t i = 0; i < 5; ++i) v[i] = &(*doc)[i];
  } else if (doc->is_object()) {
    for (std::size_t i = 0; i < 5; ++i) {
      auto it = doc->find(kKeys[i]);
      if (it == doc->end())
        return std::unexpected(PageError::trash(std::string("missing field `") + kKeys[i] + "`"));
      v[i] = &*it;
    }
  } else {
    return std::unexpected(PageError::trash("invalid type, expected struct TrashEntry"));
  }
  // Index 3 is `encrypted`, the one value that is not a string.
  for (int i : {0, 1, 2, 4})
    if (!v[i]->is_string())
      return std::unexpected(PageError::trash(std::string("invalid type for `") + kKeys[i] + "`"));
  if (!v[3]->is_boolean()) return std::unexpected(PageError::trash("invalid type for `encrypted`"));
  auto t = core::parse_rfc3339(v[4]->get<std::string>());
  if (!t) return std::unexpected(PageError::trash(t.error()));
  return TrashEntry{v[0]->get<std::string>(), v[1]->get<std::string>(), v[2]->get<std::string>(),
                    v[3]->get<bool>(), *t};
}

std::string TrashItem::to_json() const {
  std::string out = "{\"id\":";
  write_json_string(out, id);
  std::string rec = entry.serialize();
  out += ',';
  // Drops the record's outer braces, so its keys continue the object opened above: {"a":1} would
  // add "a":1.
  out.append(rec, 1, rec.size() - 2);
  out += ",\"purge_at\":\"" + core::format_rfc3339(purge_at) + "\"}";
  return out;
}

std::uint32_t effective_trash_retention(std::uint32_t days) {
  return std::clamp<std::uint32_t>(days, 7, 90);
}

fs::path trash_dir(const fs::path& root) { return root / ".zuzovidodod" / "trash"; }

// The page is removed only after its copy and record are written, so a failure before that leaves
// it in place. The bytes are copied as read, without being parsed or decrypted, so a page with
// broken frontmatter can be trashed too.
PageResult<TrashItem> move_to_trash(const fs::path& root, std::string_view page_path,
                                    std::uint32_t retention_days, const core::Clock& clock) {
  // From the read of the page to its removal, so no save lands between and is lost.
  std::lock_guard tree_lock(core::working_tree_mutex());
  auto full = resolve_page_path(root, page_path);
  if (!full) return std::unexpected(full.error());
  std::error_code ec;
  if (!fs::is_regular_file(*full, ec))
    return std::unexpected(PageError::not_found(std::string(page_path)));
  auto bytes = core::read_whole_file(*full);
  if (!bytes) return std::unexpected(PageError::io(bytes.error()));
  // Read once, so that the record, the id and the returned purge time agree.
  core::UtcTime now = clock.now();

  TrashEntry entry;
  entry.original_path = std::string(page_path);
  entry.deleted_at = now;
  std::string page_id;
  std::optional<SplitPage> split;
  if (core::is_valid_utf8(*bytes)) {
    if (auto s = split_frontmatter(*bytes)) split = std::move(*s);
  }
  if (split) {
    page_id = split->meta.id;
    entry.title = split->meta.title;
    entry.folder = split->meta.folder;
    entry.encrypted = split->meta.encrypted;
  } else {
    // Without readable frontmatter the path stands in: "notes/a.md" gives title "a" and folder
    // "notes", and a page at the root gets an empty folder.
    entry.title = core::utf8_lossy(fs::path(std::string(page_path)).stem().native());
    std::size_t slash = page_path.rfind('/');
    entry.folder = slash == std::string_view::npos ? "" : std::string(page_path.substr(0, slash));
  }

  fs::path dir = trash_dir(root);
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(PageError::io(ec));
  // Run on each move, since create_directories follows the umask and leaves the mode of an
  // existing folder alone.
  if (::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(PageError::io(std::error_code(errno, std::generic_category())));

  // Two pages with the same id base moved in the same millisecond must not share an entry:
  // a numbered suffix keeps the first one intact.
  std::string base = std::to_string(now.millis()) + "-" + id_base(page_id);
  std::string id = base;
  // With "1700000000000-abc" taken, "1700000000000-abc-2" is tried next. Testing both names also
  // avoids a lone ".md" left by a move that stopped before its record.
  for (unsigned n = 2; fs::exists(dir / (id + ".json"), ec) || fs::exists(dir / (id + ".md"), ec);
       ++n)
    id = base + "-" + std::to_string(n);

  if (auto w = core::atomic_write(dir / (id + ".md"), *bytes); !w)
    return std::unexpected(PageError::io(w.error()));
  // From here on the entry is listed; a stop before this line leaves a copy that list_trash does
  // not show.
  if (auto w = core::atomic_write(dir / (id + ".json"), entry.serialize()); !w)
    return std::unexpected(PageError::io(w.error()));
  fs::remove(*full, ec);
  if (ec) return std::unexpected(PageError::io(ec));
  core::UtcTime purge = add_days(now, effective_trash_retention(retention_days));
  return TrashItem{std::move(id), std::move(entry), purge};
}

PageResult<std::vector<TrashItem>> list_trash(const fs::path& root, std::uint32_t retention_days,
                                              std::stop_token stop) {
  std::vector<TrashItem> out;
  fs::path dir = trash_dir(root);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(PageError::io(std::error_code(errno, std::generic_category())));
  std::uint32_t days = effective_trash_retention(retention_days);
  while (true) {
    if (stop.stop_requested()) {
      ::closedir(d);
      break;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // saved before closedir, which may change it.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      ::closedir(d);
      if (err) return std::unexpected(PageError::io(std::error_code(err, std::generic_category())));
      break;
    }
    std::string_view name = e->d_name;
    std::size_t dot = name.rfind('.');
    // A dot at position 0 would give an empty id, so a file named just ".json" is passed over.
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    auto bytes = core::read_whole_file(dir / std::string(name));
    if (!bytes) continue;
    auto entry = TrashEntry::deserialize(*bytes);
    if (!entry) continue;
    core::UtcTime purge = add_days(entry->deleted_at, days);
    out.push_back({core::utf8_lossy(name.substr(0, dot)), std::move(*entry), purge});
  }
  // Entries deleted at the same instant keep the order in which the directory gave them.
  std::stable_sort(out.begin(), out.end(), [](const TrashItem& a, const TrashItem& b) {
    return a.entry.deleted_at > b.entry.deleted_at;
  });
  return out;
}

PageResult<void> remove_trash_entry(const fs::path& root, std::string_view id) {
  if (!valid_id(id))
    return std::unexpected(PageError::trash("not a trash entry id: " + std::string(id)));
  fs::path dir = trash_dir(root);
  // The record goes last: if the page copy cannot be removed, the entry stays listed and can be
  // removed later. Accepting ENOENT lets a removal that stopped halfway be repeated.
  for (const char* ext : {".md", ".json"}) {
    fs::path p = dir / (std::string(id) + ext);
    if (::unlink(p.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(PageError::io(std::error_code(errno, std::generic_category())));
  }
  return {};
}

// The configured retention is clamped inside list_trash, so a setting of 3 days still keeps a page
// for 7: one deleted on January 1 at noon goes from January 8 at noon.
void purge_expired_trash(const fs::path& root, const core::Clock& clock, std::stop_token stop) {
  std::uint32_t retention = core::read_config(root).trash_retention_days;
  core::UtcTime now = clock.now();
  auto list = list_trash(root, retention, stop);
  if (!list) {
    log::warn(kTrashLog, "Trash purge failed: {}", list.error().message());
    return;
  }
  std::size_t removed = 0;
  for (const auto& item : *list) {
    if (stop.stop_requested()) break;
    // An entry whose purge time equals `now` is already due.
    if (item.purge_at > now) continue;
    if (auto r = remove_trash_entry(root, item.id); !r) {
      log::warn(kTrashLog, "Trash purge failed: {}", r.error().message());
      return;
    }
    ++removed;
  }
  if (removed > 0)
    log::info(kTrashLog, "Trash: {} page(s) older than {} days purged", removed, retention);
}

}  // namespace sorvel
