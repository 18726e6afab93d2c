#include "app/git/work_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/pages/secret.h"
#include "core/pages/frontmatter.h"
#include "core/sync/git_support.h"
#include "core/util/file.h"

namespace sorvel {
namespace {

namespace git = core::git;

// A name that is not there (or a link where a folder should be) is no error of the pass: the
// path simply has no file now.
bool names_nothing(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

GitError read_failed(std::string_view path, int err) {
  return GitError::other("failed to read '" + std::string(path) + "': " + std::strerror(err));
}

bool is_page_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.size() - dot == 3 &&
         (name[dot + 1] | 0x20) == 'm' && (name[dot + 2] | 0x20) == 'd';
}

// The mode the library gives a path it stages, from the file's own and the entry it replaces:
// where file modes are not trusted a file keeps its entry's mode, and where links are checked
// out as plain files (every repository this program opens) such a file stays the link it was.
unsigned int entry_mode(git_index* index, const WorkFile& file) {
  const int caps = git_index_caps(index);
  const git_index_entry* old = git_index_get_bypath(index, file.path.c_str(), 0);
  if (file.kind == WorkFile::Kind::Link) return GIT_FILEMODE_LINK;
  if (old && (caps & GIT_INDEX_CAPABILITY_NO_SYMLINKS) && old->mode == GIT_FILEMODE_LINK)
    return GIT_FILEMODE_LINK;
  if (caps & GIT_INDEX_CAPABILITY_NO_FILEMODE) {
    if (old && (old->mode == GIT_FILEMODE_BLOB || old->mode == GIT_FILEMODE_BLOB_EXECUTABLE))
      return old->mode;
    return GIT_FILEMODE_BLOB;
  }
  return (file.st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
}

void fill_stat(git_index_entry& entry, const struct stat& st) {
  entry.ctime.seconds = static_cast<std::int32_t>(st.st_ctim.tv_sec);
  entry.ctime.nanoseconds = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
  entry.mtime.seconds = static_cast<std::int32_t>(st.st_mtim.tv_sec);
  entry.mtime.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  // The library records st_rdev here; the same keeps its entries and ours comparable.
  entry.dev = static_cast<std::uint32_t>(st.st_rdev);
  entry.ino = static_cast<std::uint32_t>(st.st_ino);
  entry.uid = st.st_uid;
  entry.gid = st.st_gid;
  entry.file_size = static_cast<std::uint32_t>(st.st_size);
}

}  // namespace

GitResult<WorkFile> read_work_file(const std::filesystem::path& workdir, std::string_view path) {
  WorkFile out;
  out.path = std::string(path);
  while (!out.path.empty() && out.path.back() == '/') out.path.pop_back();
  core::UniqueFd dir(::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return std::unexpected(read_failed(path, errno));
  std::string name;
  for (std::size_t at = 0;;) {
    const std::size_t end = out.path.find('/', at);
    name.assign(out.path, at, end == std::string::npos ? std::string::npos : end - at);
    if (name.empty() || name == "." || name == "..") return out;
    if (end == std::string::npos) break;
    dir = core::UniqueFd(
        ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
      if (names_nothing(errno)) return out;
      return std::unexpected(read_failed(path, errno));
    }
    at = end + 1;
  }
  core::UniqueFd fd(
      ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid() && errno == ELOOP) {
    // The link itself, read from its own descriptor: its stat and its target's name belong to
    // one link, even where another is put in its place meanwhile.
    core::UniqueFd link(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!link.valid()) {
      if (names_nothing(errno)) return out;
      return std::unexpected(read_failed(path, errno));
    }
    if (::fstat(link.get(), &out.st) != 0) return std::unexpected(read_failed(path, errno));
    if (!S_ISLNK(out.st.st_mode)) return out;
    std::string target(static_cast<std::size_t>(out.st.st_size > 0 ? out.st.st_size : 0) + 1,
                       '\0');
    for (;;) {
      const ssize_t n = ::readlinkat(link.get(), "", target.data(), target.size());
      if (n < 0) return std::unexpected(read_failed(path, errno));
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    out.kind = WorkFile::Kind::Link;
    out.bytes = std::move(target);
    return out;
  }
  if (!fd.valid()) {
    if (names_nothing(errno)) return out;
    return std::unexpected(read_failed(path, errno));
  }
  if (::fstat(fd.get(), &out.st) != 0) return std::unexpected(read_failed(path, errno));
  if (!S_ISREG(out.st.st_mode)) return out;
  auto bytes = core::read_open_file(fd.get());
  if (!bytes) return std::unexpected(read_failed(path, bytes.error().code));
  out.kind = WorkFile::Kind::File;
  out.bytes = std::move(*bytes);
  return out;
}

GitResult<void> stage_work_file(git_index* index, const WorkFile& file) {
  if (file.kind == WorkFile::Kind::Missing) {
    const git_index_entry* old = git_index_get_bypath(index, file.path.c_str(), 0);
    if (old == nullptr || old->mode == GIT_FILEMODE_COMMIT) return {};
    if (int rc = git_index_remove_bypath(index, file.path.c_str()); rc < 0)
      return std::unexpected(last_git_error(rc));
    return {};
  }
  git_repository* repo = git_index_owner(index);
  const char* data = file.bytes.data();
  std::size_t size = file.bytes.size();
  git_buf filtered = GIT_BUF_INIT;
  git_filter_list* raw_filters = nullptr;
  if (file.kind == WorkFile::Kind::File) {
    if (int rc = git_filter_list_load(&raw_filters, repo, nullptr, file.path.c_str(),
                                      GIT_FILTER_TO_ODB, GIT_FILTER_DEFAULT);
        rc < 0)
      return std::unexpected(last_git_error(rc));
  }
  std::unique_ptr<git_filter_list, decltype(&git_filter_list_free)> filters(raw_filters,
                                                                           git_filter_list_free);
  if (filters) {
    if (int rc = git_filter_list_apply_to_buffer(&filtered, filters.get(), data, size); rc < 0) {
      git_buf_dispose(&filtered);
      return std::unexpected(last_git_error(rc));
    }
    data = filtered.ptr;
    size = filtered.size;
  }
  git_index_entry entry{};
  int rc = git_blob_create_from_buffer(&entry.id, repo, data, size);
  git_buf_dispose(&filtered);
  if (rc < 0) return std::unexpected(last_git_error(rc));
  fill_stat(entry, file.st);
  entry.mode = entry_mode(index, file);
  entry.path = file.path.c_str();
  // Not marked up to date: the library looks at a racily new entry again when it writes the
  // index, and a save within the same clock tick as the read then shows as a change too.
  entry.flags_extended = 0;
  if (rc = git_index_add(index, &entry); rc < 0) return std::unexpected(last_git_error(rc));
  return {};
}

Unsealed judge_work_bytes(std::string_view path, std::string_view bytes) {
  if (!may_hold_secret_block(bytes)) return Unsealed::None;
  std::string_view text = bytes;
  std::optional<core::SplitPage> split;
  const bool page_name = is_page_name(path);
  if (page_name) {
    if (auto s = core::split_frontmatter(bytes)) split = std::move(*s);
  }
  // A page's blocks are those of its body, as sealing finds them; any other file is judged whole.
  if (split) text = split->body;
  if (unclosed_block_line(text)) return Unsealed::Unclosed;
  if (!holds_unsealed_block(text)) return Unsealed::None;
  return split ? Unsealed::Page : Unsealed::File;
}

}  // namespace sorvel
