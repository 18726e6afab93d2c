#include "app/pages/page_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "app/pages/page_write_lock.h"
#include "app/pages/safe_path.h"
#include "core/sync/working_tree_lock.h"
#include "core/util/file.h"
#include "core/util/file_stamp.h"
#include "core/util/utf8.h"

namespace sorvel {

bool remove_page_file_if(const std::filesystem::path& root, std::string_view path,
                         const PageRemovalJudge& judge) {
  auto full = resolve_page_path(root, path);
  if (!full) return false;
  // In the order of every writer: the page, then the tree.
  PageWriteLock page_lock(*full);
  std::lock_guard tree_lock(core::working_tree_mutex());
  core::UniqueFd fd(::open(full->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const core::FileStamp stamp = core::file_stamp_of(st);
  auto text = core::read_open_file(fd.get());
  if (!text || !core::is_valid_utf8(*text)) return false;
  auto split = split_frontmatter(*text);
  if (!split) return false;
  PageFileRead read{Page{std::move(split->meta), std::move(split->body), std::string(path)},
                    std::move(*text)};
  if (!judge(read)) return false;
  // A program that takes none of the locks may have saved the page since the read.
  if (!core::still_same_file(*full, stamp)) return false;
  return ::unlink(full->c_str()) == 0;
}

}  // namespace sorvel
