#include "app/pages/move.h"

#include <algorithm>
#include <vector>

#include "app/pages/safe_path.h"
#include "core/sync/working_tree_lock.h"
#include "core/util/file.h"

namespace sorvel {
namespace fs = std::filesystem;

PageResult<void> copy_referenced_media(const fs::path& root, std::string_view body,
                                       std::string_view old_folder, std::string_view new_folder) {
  std::vector<std::string> refs;
  std::size_t pos = 0;
  while ((pos = body.find("](_media/", pos)) != std::string_view::npos) {
    std::size_t start = pos + 2;
    std::size_t close = body.find(')', start);
    if (close == std::string_view::npos) break;
    std::string ref(body.substr(start, close - start));
    if (std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(std::move(ref));
    pos = close;
  }
  if (refs.empty()) return {};
  auto target = safe_join_pages(root, std::string(new_folder) + "/_media");
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  fs::create_directories(*target, ec);
  if (ec) return std::unexpected(PageError::io(ec));
  for (const auto& ref : refs) {
    // A linked folder on the way must not carry device-local files into a committed folder.
    auto src = safe_join_pages(root, std::string(old_folder) + "/" + ref);
    if (!src) return std::unexpected(src.error());
    if (!fs::exists(*src, ec)) continue;
    fs::path name = src->filename();
    if (name.empty() || name == "." || name == "..")
      return std::unexpected(PageError::invalid_media("bad media path"));
    if (!fs::is_regular_file(*src, ec))
      return std::unexpected(PageError::io("not a regular file: " + src->string()));
    fs::copy_file(*src, *target / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(PageError::io(ec));
  }
  return {};
}

PageResult<Page> move_page_to_folder(const fs::path& root, std::string_view page_path,
                                     std::string_view target_folder, const core::Clock& clock) {
  if (auto v = validate_folder_path(target_folder); !v) return std::unexpected(v.error());
  std::lock_guard tree_lock(core::working_tree_mutex());
  auto old_full = resolve_page_path(root, page_path);
  if (!old_full) return std::unexpected(old_full.error());
  std::error_code ec;
  if (!fs::exists(*old_full, ec)) return std::unexpected(PageError::not_found(std::string(page_path)));
  auto text = core::read_utf8_file(*old_full);
  if (!text) return std::unexpected(PageError::io(text.error()));
  auto split = split_frontmatter(*text);
  if (!split) return std::unexpected(split.error());
  std::string old_folder = split->meta.folder;
  fs::path name = old_full->filename();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(PageError::not_found(std::string(page_path)));
  auto dir = safe_join_pages(root, target_folder);
  if (!dir) return std::unexpected(dir.error());
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(PageError::io(ec));

  // Writing into the file's own folder and then removing "the old file" would delete the
  // page: such a move leaves everything as it is.
  if (fs::equivalent(*dir, old_full->parent_path(), ec)) {
    return Page{std::move(split->meta), std::move(split->body),
                std::string(target_folder) + "/" + name.string()};
  }
  // Another page of the same name in the target keeps its file; this one takes a free name.
  auto free = free_page_name(*dir, name.string());
  if (!free) return std::unexpected(free.error());
  const std::string file = std::move(*free);
  fs::path new_full = *dir / file;
  split->meta.folder = std::string(target_folder);
  split->meta.updated_at = clock.now();
  auto out = serialize_frontmatter(split->meta, split->body);
  if (!out) return std::unexpected(out.error());
  if (auto w = write_text_atomic(new_full, *out); !w) return std::unexpected(w.error());
  fs::remove(*old_full, ec);
  if (ec) return std::unexpected(PageError::io(ec));
  if (old_folder != target_folder) {
    (void)copy_referenced_media(root, split->body, old_folder, target_folder);
  }
  return Page{std::move(split->meta), std::move(split->body),
              std::string(target_folder) + "/" + file};
}

}  // namespace sorvel
