#include "app/pages/page_files.h"
#include "app/pages/page_name_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fmt/core.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include "app/pages/safe_path.h"
#include "core/sync/working_tree_lock.h"
#include "core/util/encoding.h"
#include "core/util/file.h"
#include "core/util/random.h"
#include "core/util/utf8.h"
#include "core/vault/atomic_write.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

// Transliterates one non-ASCII character to ASCII. ICU transliterators are not safe for
// concurrent use, so the one instance is used under a lock.
std::string to_ascii(std::string_view ch) {
  static std::mutex mu;
  static icu::Transliterator* tr = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::Transliterator* t = icu::Transliterator::createInstance(
        "Any-Latin; Latin-ASCII", UTRANS_FORWARD, status);
    return U_SUCCESS(status) ? t : nullptr;
  }();
  if (!tr) return {};
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(ch.data(), static_cast<int32_t>(ch.size())));
  {
    std::lock_guard lock(mu);
    tr->transliterate(u);
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

PageResult<SplitPage> split_open_page(int fd) {
  auto text = core::read_open_file(fd);
  if (text && !core::is_valid_utf8(*text)) text = std::unexpected(core::IoError{EILSEQ, core::kNotUtf8});
  if (!text) return std::unexpected(PageError::io(text.error()));
  return split_frontmatter(*text);
}

core::FileStamp stamp_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return core::file_stamp_of(st);
}

}  // namespace

std::string new_page_id() {
  uuid_t u;
  uuid_generate_random(u);
  char buf[37];
  uuid_unparse_lower(u, buf);
  return buf;
}

std::string ascii_slug(std::string_view title) {
  std::string slug;
  bool pending_dash = false;
  auto put = [&](char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (pending_dash && !slug.empty()) slug += '-';
      pending_dash = false;
      slug += c;
    } else {
      pending_dash = true;
    }
  };
  for (std::size_t i = 0; i < title.size();) {
    auto b = static_cast<unsigned char>(title[i]);
    if (b < 0x80) {
      put(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t n = core::decode_utf8(title, i).size;
    for (char c : to_ascii(title.substr(i, n))) put(c);
    i += n;
  }
  // A pending separator at the end is never written, so no trailing "-" comes from the text.
  return slug;
}

std::string title_slug(std::string_view title) {
  std::string slug = ascii_slug(title);
  // The cut may leave a trailing "-".
  if (slug.size() > 60) slug.resize(60);
  return slug;
}

std::string page_file_name(std::string_view title, core::UtcTime t) {
  return fmt::format("{}-{}.md", core::format_utc(t, "%Y-%m-%d-%H%M%S"), title_slug(title));
}

namespace {

std::string record_key(const fs::path& dir, const std::string& name) {
  std::string key = dir.native();
  key += '/';
  key += name;
  return key;
}

}  // namespace

std::uint32_t PageNameRecord::first_untried(const fs::path& dir, const std::string& name) const {
  auto it = next_.find(record_key(dir, name));
  return it == next_.end() ? 0 : it->second;
}

void PageNameRecord::took(const fs::path& dir, const std::string& name, std::uint32_t number) {
  next_[record_key(dir, name)] = number == 0 ? 2 : number + 1;
}

namespace {

// The first free name from number `first` on (0: the name itself, then 2, 3, ...).
PageResult<std::string> free_page_name_from(const fs::path& dir, const std::string& name,
                                            PageNameRecord* record) {
  // Any entry takes a name, a link whose target is missing included: a write there would
  // replace the link.
  auto taken = [&](const std::string& n) {
    std::error_code ec;
    return fs::symlink_status(dir / n, ec).type() != fs::file_type::not_found;
  };
  const std::uint32_t first = record ? record->first_untried(dir, name) : 0;
  if (first == 0 && !taken(name)) {
    if (record) record->took(dir, name, 0);
    return name;
  }
  std::string stem = name.size() >= 3 && name.ends_with(".md") ? name.substr(0, name.size() - 3)
                                                                : name;
  for (std::uint32_t n = std::max<std::uint32_t>(first, 2); n <= kMaxPageNameNumber; ++n) {
    std::string candidate = fmt::format("{}-{}.md", stem, n);
    if (!taken(candidate)) {
      if (record) record->took(dir, name, n);
      return candidate;
    }
  }
  return std::unexpected(PageError::io(
      fmt::format("no free file name for {} after {} tries", name, kMaxPageNameNumber)));
}

}  // namespace

PageResult<std::string> free_page_name(const fs::path& dir, const std::string& name) {
  return free_page_name_from(dir, name, nullptr);
}

PageResult<std::string> free_page_name(const fs::path& dir, const std::string& name,
                                       PageNameRecord& taken) {
  return free_page_name_from(dir, name, &taken);
}

PageResult<Page> read_open_page_file(int fd, std::string_view path) {
  auto split = split_open_page(fd);
  if (!split) return std::unexpected(split.error());
  return Page{std::move(split->meta), std::move(split->body), std::string(path)};
}

PageResult<LoadedPageFile> load_page_file(const fs::path& root, std::string_view path) {
  // A page reached without a link needs no path resolved link by link.
  if (core::UniqueFd fd = open_page_without_links(root, path); fd.valid()) {
    core::FileStamp stamp = stamp_of_fd(fd.get());
    auto split = split_open_page(fd.get());
    if (!split) return std::unexpected(split.error());
    return LoadedPageFile{root / fs::path(std::string(path)), std::move(*split), stamp};
  }
  auto full = resolve_page_path(root, path);
  if (!full) return std::unexpected(full.error());
  return load_page_file_at(*full, path);
}

PageResult<LoadedPageFile> load_page_file_at(const fs::path& file, std::string_view path) {
  core::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR)
      return std::unexpected(PageError::not_found(std::string(path)));
    return std::unexpected(PageError::io(std::error_code(errno, std::generic_category())));
  }
  core::FileStamp stamp = stamp_of_fd(fd.get());
  auto split = split_open_page(fd.get());
  if (!split) return std::unexpected(split.error());
  return LoadedPageFile{file, std::move(*split), stamp};
}

PageResult<Page> read_page_file(const fs::path& root, std::string_view path) {
  auto loaded = load_page_file(root, path);
  if (!loaded) return std::unexpected(loaded.error());
  return Page{std::move(loaded->page.meta), std::move(loaded->page.body), std::string(path)};
}

PageResult<bool> write_text_atomic_if(const fs::path& full, std::string_view text,
                                      const std::function<bool()>& still_current) {
  auto io = [](int err) {
    return std::unexpected(PageError::io(std::error_code(err, std::generic_category())));
  };
  std::lock_guard tree_lock(core::working_tree_mutex());
  // A hidden name of the program's own, unique to this write: no page can be named so (page
  // paths refuse hidden names), so nothing of the user's is ever removed or written through,
  // and two writes never share it. It ends in ".tmp", which the vault's .gitignore ignores.
  fs::path tmp;
  core::UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
    std::uint8_t id[8];
    if (!core::fill_random(id))
      return std::unexpected(PageError::io("temporary name generation failed"));
    tmp = full.parent_path() /
          (".sorvel-" + core::hex_encode(std::span<const std::uint8_t>(id)) + ".tmp");
    fd = core::UniqueFd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid() && errno != EEXIST) return io(errno);
  }
  if (!fd.valid()) return io(EEXIST);
  auto fail = [&](int err) {
    fd.reset();
    ::unlink(tmp.c_str());
    return io(err);
  };
  auto failed = [&](const core::IoError& e) {
    fd.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(PageError::io(e));
  };
  if (auto w = core::write_all(
          fd.get(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      !w)
    return failed(w.error());
  // Synced before the rename: on a file system that allocates late, a power loss after an
  // unsynced rename can leave the page empty although its save was answered.
  if (auto synced = core::sync_data(fd.get()); !synced) return failed(synced.error());
  if (::close(fd.release()) != 0) return fail(errno);
  if (still_current && !still_current()) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), full.c_str()) != 0) return fail(errno);
  return true;
}

PageResult<void> write_text_atomic(const fs::path& full, std::string_view text) {
  auto written = write_text_atomic_if(full, text, {});
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace sorvel
