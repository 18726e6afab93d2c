/*
 * Finds the _media links in a page body and copies the files they name from the old folder to the
 * new folder's _media, leaving the originals in place. Links are gathered before the disk is
 * touched, so a body without any creates no folder. The first error ends the run, and files copied
 * before it stay.
 */
#include "app/pages/move.h"

#include <algorithm>
#include <vector>

#include "app/pages/safe_path.h"
#include "core/util/file.h"

namespace sorvel {
namespace fs = std::filesystem;

PageResult<void> copy_referenced_media(const fs::path& root, std::string_view body,
                                       std::string_view old_folder, std::string_view new_folder) {
  std::vector<std::string> refs;
  std::size_t pos = 0;
  // In "![](_media/cat.png)" the match is at 2, start is 4 and close is 18, giving
  // "_media/cat.png", relative to the page's folder.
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
    // A link whose file is missing is skipped and does not fail the copy.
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

}  // namespace sorvel
