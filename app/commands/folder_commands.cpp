#include "app/commands/folder_commands.h"

#include <algorithm>
#include <set>

#include "app/commands/page_commands.h"
#include "app/pages/listing.h"
#include "app/pages/safe_path.h"
#include "app/pages/secret.h"
#include "core/util/file.h"
#include "core/util/time.h"
#include "core/vault/settings_file.h"

namespace sorvel::commands {
namespace fs = std::filesystem;
using core::PageError;

namespace {

PageResult<fs::path> root_of(const VaultState& v) {
  auto root = v.vault_path();
  if (!root) return std::unexpected(PageError{PageError::Kind::VaultNotOpen, {}});
  return *root;
}

}  // namespace

PageResult<std::string> create_folder(VaultState& v, const VaultServices& s, std::string_view name) {
  auto root = root_of(v);
  if (!root) return std::unexpected(root.error());
  auto made = create_folder_dir(*root, name);
  if (made) record_change(s, "Created folder: " + *made);
  return made;
}

PageResult<void> rename_folder(VaultState& v, const VaultServices& s, std::string_view old_name,
                               std::string_view new_name) {
  auto root = root_of(v);
  if (!root) return std::unexpected(root.error());
  auto r = rename_folder_pages(*root, old_name, new_name);
  if (r) record_change(s, std::string("Renamed folder: ") + std::string(old_name) + " \xE2\x86\x92 " +
                             std::string(new_name));
  return r;
}

PageResult<void> delete_folder(VaultState& v, const VaultServices& s, std::string_view name,
                               std::string_view action) {
  auto root = root_of(v);
  if (!root) return std::unexpected(root.error());
  auto removed = remove_folder_with_pages(*root, name, action,
                                          core::read_config(*root).trash_retention_days, v.clock());
  if (!removed) return std::unexpected(removed.error());
  record_change(s, "Deleted folder: " + std::string(name));
  return {};
}

PageResult<std::vector<std::string>> list_folders(VaultState& v) {
  auto root = root_of(v);
  if (!root) return std::unexpected(root.error());
  return collect_folders(*root);
}

PageResult<std::string> list_pages(VaultState& v) {
  auto root = root_of(v);
  if (!root) return std::unexpected(root.error());
  return page_summaries_json(walk_vault_pages(*root, *v.page_list_cache));
}

PageResult<std::vector<std::string>> list_tags(VaultState& v) {
  auto root = root_of(v);
  if (!root) return std::unexpected(root.error());
  std::set<std::string> tags;
  for (const auto& p : walk_vault_pages(*root, *v.page_list_cache))
    tags.insert(p.meta.tags.begin(), p.meta.tags.end());
  return std::vector<std::string>(tags.begin(), tags.end());
}

std::vector<SecretListItem> collect_secret_list(const fs::path& root) {
  std::vector<SecretListItem> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code fe;
    if (name.starts_with('.') || name == "_media") {
      if (it->is_directory(fe) && !it->is_symlink(fe)) it.disable_recursion_pending();
      continue;
    }
    if (it->path().extension() != ".md" || !fs::is_regular_file(it->path(), fe)) continue;
    auto text = core::read_utf8_file(it->path());
    if (!text) continue;
    auto split = split_frontmatter(*text);
    if (!split) continue;
    const std::string rel = path_to_slash_string(it->path().lexically_relative(root));
    for (std::string& label : find_secret_blocks(split->body))
      out.push_back({std::move(label), split->meta.title, rel, split->meta.folder, split->meta.created_at});
  }
  std::vector<std::pair<std::string, SecretListItem>> keyed;
  for (auto& item : out) keyed.emplace_back(unicode_lowercase(item.label), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.clear();
  for (auto& [k, item] : keyed) out.push_back(std::move(item));
  return out;
}

PageResult<std::string> list_secrets(VaultState& v) {
  auto root = root_of(v);
  if (!root) return std::unexpected(root.error());
  std::string out = "[";
  for (const auto& i : collect_secret_list(*root)) {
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
