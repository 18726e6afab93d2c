/*
 * Carries out folder changes and answers list queries for the open vault. The commands that take a
 * VaultState first resolve its root and hand that error back as it is. Rename and delete then pass
 * the root, the master key and a tail of callbacks to shared folder routines, and through the tail
 * the page index and the change record follow the files. The page and tag lists walk through one
 * cache kept in the VaultState, while the secret list walks the pages without it.
 */
#include "app/commands/folder_commands.h"

#include <algorithm>
#include <set>

#include "app/commands/page_commands.h"
#include "app/pages/listing.h"
#include "app/pages/safe_path.h"
#include "app/pages/secret.h"
#include "app/vault/folder_changes.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/time.h"
#include "core/vault/settings_file.h"

namespace sorvel::commands {
namespace fs = std::filesystem;
using core::PageError;

namespace {

// The callbacks hold the services by reference, so a tail must not outlive them; here it is a
// temporary that ends with the call it is passed to.
FolderChangeTail command_tail(const VaultServices& s) {
  return {[&s](const Page& page) { index_page(s, page); },
          [&s](std::string_view id) { unindex_page(s, id); },
          [&s](std::string_view message) { record_change(s, message); },
          std::nullopt};  // the owner's own change: no client to stamp
}

}  // namespace

PageResult<std::string> create_folder(VaultState& v, const VaultServices& s,
                                      std::string_view name) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  auto made = create_folder_dir(*root, name);
  // Records the name as create_folder_dir returns it: "  Projects " becomes "Created folder:
  // Projects". A refused name records nothing.
  if (made) record_change(s, "Created folder: " + *made);
  return made;
}

PageResult<void> rename_folder(VaultState& v, const VaultServices& s, std::string_view old_name,
                               std::string_view new_name) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  auto key = v.master_key();
  return rename_folder_with_tail(command_write_context(v, *root, key), old_name, new_name,
                                 command_tail(s));
}

PageResult<void> delete_folder(VaultState& v, const VaultServices& s, std::string_view name,
                               std::string_view action) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  auto key = v.master_key();
  return delete_folder_with_tail(command_write_context(v, *root, key), name, action,
                                 core::read_config(*root).trash_retention_days, command_tail(s));
}

PageResult<std::vector<std::string>> list_folders(VaultState& v) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  return collect_folders(*root);
}

PageResult<std::string> list_pages(VaultState& v) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  return page_list_json(*root, *v.page_list_cache);
}

PageResult<std::vector<std::string>> list_tags(VaultState& v) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  std::set<std::string> tags;
  walk_vault_pages(*root, *v.page_list_cache, [&](const PageSummary& p, std::string_view) {
    // Tags that differ in case stay apart: "Work" and "work" are two entries, "Work" first because
    // 'W' is the smaller byte.
    tags.insert(p.meta.tags.begin(), p.meta.tags.end());
  });
  return std::vector<std::string>(tags.begin(), tags.end());
}

std::vector<SecretListItem> collect_secret_list(const fs::path& root) {
  std::vector<SecretListItem> out;
  walk_pages(root, root, PageWalkSkip::HiddenAndMedia, [&](std::string rel, SplitPage page) {
    for (std::string& label : find_secret_blocks(page.body))
      out.push_back(
          {std::move(label), page.meta.title, rel, page.meta.folder, page.meta.created_at});
  });
  std::vector<std::pair<std::string, SecretListItem>> keyed;
  // std::move is only a cast: the item moves when the pair is built, after its key has been
  // computed, so the label is still intact for the lower-casing.
  for (auto& item : out) keyed.emplace_back(unicode_lowercase(item.label), std::move(item));
  // Stable, so labels equal but for case keep the order of the walk. "Alpha" compares as "alpha"
  // and lands after "a]b", since ']' is a smaller byte than 'l'.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.clear();
  for (auto& [k, item] : keyed) out.push_back(std::move(item));
  return out;
}

PageResult<std::string> list_secrets(VaultState& v) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  std::string out = "[";
  for (const auto& i : collect_secret_list(*root)) {
    // Length 1 means just the opening bracket, so the first item gets no comma and an empty list
    // gives "[]".
    if (out.size() > 1) out += ',';
    out += "{\"label\":";
    write_json_string(out, i.label);
    out += ",\"page_title\":";
    write_json_string(out, i.page_title);
    out += ",\"page_path\":";
    write_json_string(out, i.page_path);
    out += ",\"folder\":";
    write_json_string(out, i.folder);
    out += ",\"created_at\":\"" + core::format_rfc3339(i.created_at) + "\"}";
  }
  return out + "]";
}

}  // namespace sorvel::commands
