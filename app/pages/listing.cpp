#include "app/pages/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <fmt/core.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/pages/page_summary.h"
#include "app/pages/safe_path.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSnippetBytes = 200;

std::size_t char_boundary_at_most(std::string_view s, std::size_t n) {
  if (n >= s.size()) return s.size();
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

void write_time(std::string& out, core::UtcTime t) {
  out += '"';
  out += core::format_rfc3339(t);
  out += '"';
}

void listing_member(std::string& out, std::string_view key) {
  out += ",\"";
  out += key;
  out += "\":";
}

void opt_string(std::string& out, std::string_view key, const std::optional<std::string>& v) {
  if (!v) return;
  listing_member(out, key);
  write_json_string(out, *v);
}

void opt_time(std::string& out, std::string_view key, const std::optional<core::UtcTime>& v) {
  if (!v) return;
  listing_member(out, key);
  write_time(out, *v);
}

void sort_summaries(std::vector<PageSummary>& out) {
  std::stable_sort(out.begin(), out.end(), [](const PageSummary& a, const PageSummary& b) {
    return listed_before(a.meta, b.meta);
  });
}

}  // namespace

bool listed_before(const PageMeta& a, const PageMeta& b) {
  if (a.pinned != b.pinned) return a.pinned;
  return a.updated_at > b.updated_at;
}

std::optional<Page> read_walked_page(const fs::path& root, const PageFileAt& file, std::string& text) {
  if (file.link) {
    auto page = read_page_file(root, file.rel);
    if (!page) return std::nullopt;
    return std::move(*page);
  }
  if (!read_page_file_at(file, text) || !core::is_valid_utf8(text)) return std::nullopt;
  auto split = split_frontmatter(text);
  if (!split) return std::nullopt;
  return Page{std::move(split->meta), std::move(split->body), std::string(file.rel)};
}

std::optional<SplitPage> read_page_text(const fs::path& p) {
  auto text = core::read_utf8_file(p);
  if (!text) return std::nullopt;
  auto split = split_frontmatter(*text);
  if (!split) return std::nullopt;
  return std::move(*split);
}

PageSummary summary_of(std::string path, SplitPage page) {
  std::string snippet = page.meta.encrypted ? "[Encrypted page]" : page_snippet(page.body);
  return {std::move(page.meta), std::move(path), std::move(snippet)};
}

fs::path PageFileAt::path() const { return fs::path(dir_path) / name; }

bool read_page_file_at(const PageFileAt& file, std::string& text, std::uint64_t* size) {
  const core::UniqueFd fd(::openat(file.dir_fd, file.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto stated = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0);
  if (size) *size = stated;
  // One byte more than the file holds is asked for: a read that stops at exactly the stated
  // size is the end, so a file that did not change is read by one call. Anything else (a file
  // that grew, a short read) reads on until the end.
  std::size_t len = 0;
  std::size_t room = stated + 1;
  for (;;) {
    if (text.size() < len + room)
      text.resize_and_overwrite(len + room, [](char*, std::size_t n) { return n; });
    const ssize_t n = ::read(fd.get(), text.data() + len, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
    if (len == stated && static_cast<std::size_t>(n) < room) break;
    room = std::max<std::size_t>(len, 4096);
  }
  text.resize(len);
  return true;
}

std::optional<std::string> read_page_file_at(const PageFileAt& file, std::uint64_t* size) {
  std::string text;
  if (!read_page_file_at(file, text, size)) return std::nullopt;
  return text;
}

namespace {

// A folder of the walk, listed with getdents64 into a buffer of its own: no stream object, no
// look at the descriptor's flags per folder.
class WalkFolder {
 public:
  WalkFolder(core::UniqueFd fd, std::string path, std::string rel)
      : path(std::move(path)), rel(std::move(rel)), fd_(std::move(fd)),
        buf_(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {}
  int fd() const { return fd_.get(); }
  // The next entry; none at the end or when the folder cannot be listed further.
  const struct dirent64* next() {
    if (pos_ >= end_) {
      const ssize_t n = ::getdents64(fd_.get(), buf_.get(), kBufferBytes);
      if (n <= 0) return nullptr;
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(buf_.get() + pos_);
    pos_ += entry->d_reclen;
    return entry;
  }

  std::string path, rel;  // as the walk reached it, and relative to the root

 private:
  static constexpr std::size_t kBufferBytes = 32 * 1024;
  core::UniqueFd fd_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0, end_ = 0;
};

core::UniqueFd open_folder_at(int parent, const char* name, int flags) {
  return core::UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags));
}

std::string joined(std::string_view head, std::string_view name) {
  std::string out;
  out.reserve(head.size() + 1 + name.size());
  out += head;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// `out` made the relative path of `name` in a folder of relative path `head`, as
// path_to_slash_string writes it; its storage is reused from file to file.
void set_rel(std::string& out, std::string_view head, std::string_view name) {
  out.assign(head);
  if (!out.empty()) out += '/';
  if (core::is_valid_utf8(name))
    out += name;
  else
    out += core::utf8_lossy(name);
}

unsigned char entry_type(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  return S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

}  // namespace

bool page_walk_skips(std::string_view name, PageWalkSkip skip) {
  if (name == "." || name == "..") return true;
  return skip != PageWalkSkip::Nothing &&
         (name == "_media" || (skip == PageWalkSkip::HiddenAndMedia && name.starts_with('.')));
}

namespace {

bool page_file_name(std::string_view name) { return name.size() > 3 && name.ends_with(".md"); }

// A regular file, or a link to one: a candidate page of kind `type` (a DT_ value).
bool page_file_kind(int dir_fd, const char* name, unsigned char type) {
  if (type == DT_LNK) {
    struct stat st {};
    return ::fstatat(dir_fd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
  }
  return type == DT_REG;
}

using OnFolder = std::function<void(const PageFolderAt&)>;
using OnFile = std::function<void(const PageFileAt&)>;

// The walk from the folders on `stack`, depth first: an explicit stack of open folders, so a
// folder that fails to open or to list further is left behind on its own while the walk goes on.
void walk_stack(std::vector<WalkFolder>& stack, PageWalkSkip skip, const OnFolder& on_folder,
                const OnFile& on_file, std::stop_token stop) {
  std::string rel;  // of the entry at hand
  while (!stack.empty() && !stop.stop_requested()) {
    WalkFolder& folder = stack.back();
    const struct dirent64* entry = folder.next();
    if (!entry) {  // the end, or a folder that cannot be listed further
      stack.pop_back();
      continue;
    }
    const std::string_view name(entry->d_name);
    if (page_walk_skips(name, skip)) continue;
    const int dir_fd = folder.fd();
    // The listing tells each entry's kind; only a link (or a file system that does not say)
    // needs a look at the entry itself, and a link to a folder is never entered.
    unsigned char type = entry->d_type;
    if (!on_file && type != DT_DIR && type != DT_UNKNOWN) continue;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = entry_type(st);
    }
    if (type == DT_DIR) {
      // Not followed should the folder have become a link since it was listed.
      if (core::UniqueFd sub = open_folder_at(dir_fd, entry->d_name, O_NOFOLLOW); sub.valid()) {
        set_rel(rel, folder.rel, name);
        std::string path = joined(folder.path, name);
        if (on_folder) on_folder(PageFolderAt{sub.get(), path});
        stack.emplace_back(std::move(sub), std::move(path), rel);
      }
      continue;
    }
    if (!on_file || !page_file_name(name) || !page_file_kind(dir_fd, entry->d_name, type)) continue;
    set_rel(rel, folder.rel, name);
    on_file(PageFileAt{dir_fd, entry->d_name, folder.path, rel, type == DT_LNK});
  }
}

}  // namespace

void walk_page_files_at(const fs::path& root, const fs::path& start, PageWalkSkip skip,
                        const std::function<void(const PageFileAt&)>& on_file,
                        std::stop_token stop) {
  std::vector<WalkFolder> stack;
  core::UniqueFd top = open_folder_at(AT_FDCWD, start.c_str(), 0);  // `start` may be a link
  if (!top.valid()) return;
  std::string rel = start.native();
  if (rel.starts_with(root.native())) rel.erase(0, root.native().size());
  stack.emplace_back(std::move(top), start.native(), path_to_slash_string(rel));
  walk_stack(stack, skip, nullptr, on_file, stop);
}

void walk_page_tree_at(const fs::path& root, std::string_view rel, PageWalkSkip skip,
                       const std::function<void(const PageFolderAt&)>& on_folder,
                       const std::function<void(const PageFileAt&)>& on_file, std::stop_token stop) {
  core::UniqueFd dir = open_folder_at(AT_FDCWD, root.c_str(), 0);  // the root may be a link
  if (!dir.valid()) return;
  std::string path = root.native(), lossy_rel;
  std::string name;
  // Each name but the last must be a folder entered as the walk would enter it.
  for (std::size_t at = 0; !rel.empty();) {
    const std::size_t slash = rel.find('/', at);
    name.assign(rel.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (name.empty() || page_walk_skips(name, skip)) return;
    const bool last = slash == std::string_view::npos;
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
      if (!last || !on_file || !page_file_name(name) ||
          !page_file_kind(dir.get(), name.c_str(), entry_type(st)))
        return;
      set_rel(lossy_rel, std::string(lossy_rel), name);
      on_file(PageFileAt{dir.get(), name.c_str(), path, lossy_rel, S_ISLNK(st.st_mode)});
      return;
    }
    core::UniqueFd sub = open_folder_at(dir.get(), name.c_str(), O_NOFOLLOW);
    if (!sub.valid()) return;
    dir = std::move(sub);
    path = joined(path, name);
    set_rel(lossy_rel, std::string(lossy_rel), name);
    if (last) break;
    at = slash + 1;
  }
  if (on_folder) on_folder(PageFolderAt{dir.get(), path});
  std::vector<WalkFolder> stack;
  stack.emplace_back(std::move(dir), std::move(path), std::move(lossy_rel));
  walk_stack(stack, skip, on_folder, on_file, stop);
}

void walk_page_files(const fs::path& root, const fs::path& start, PageWalkSkip skip,
                     const std::function<void(const fs::path&, std::string)>& on_file,
                     std::stop_token stop) {
  walk_page_files_at(
      root, start, skip,
      [&](const PageFileAt& file) { on_file(file.path(), std::string(file.rel)); }, stop);
}

void walk_pages(const fs::path& root, const fs::path& start, PageWalkSkip skip,
                const std::function<void(std::string, SplitPage)>& on_page, std::stop_token stop) {
  walk_page_files(
      root, start, skip,
      [&](const fs::path& p, std::string rel) {
        if (auto page = read_page_text(p)) on_page(std::move(rel), std::move(*page));
      },
      stop);
}

std::vector<PageSummary> walk_vault_pages(const fs::path& root) {
  std::vector<PageSummary> out;
  walk_pages(root, root, PageWalkSkip::HiddenAndMedia, [&](std::string path, SplitPage page) {
    out.push_back(summary_of(std::move(path), std::move(page)));
  });
  sort_summaries(out);
  return out;
}

void PageListCache::clear() {
  std::lock_guard lock(mutex_);
  ids_.clear();
  entries_.clear();
  root_.clear();
}

std::size_t PageListCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<const PageListCache::Entry*> PageListCache::refresh(const fs::path& root) {
  ids_.clear();  // its keys view entries that this may change
  if (root_ != root) {
    entries_.clear();
    root_ = root;
  }
  for (auto& [path, e] : entries_) e.seen = false;
  // The entries stay where they are in the map while it is not changed, so the list holds
  // pointers to them: an unchanged page is neither copied nor written out again.
  std::vector<const Entry*> listed;
  listed.reserve(entries_.size());
  walk_page_files_at(root, root, PageWalkSkip::HiddenAndMedia, [&](const PageFileAt& file) {
    const auto stamp = core::file_stamp_at(file.dir_fd, file.name);
    if (!stamp) return;
    auto it = entries_.find(file.rel);
    const bool fresh = it == entries_.end();
    if (fresh) it = entries_.try_emplace(std::string(file.rel)).first;
    Entry& e = it->second;
    if (fresh || !(e.stamp == *stamp)) {
      e.stamp = *stamp;
      e.json.clear();
      if (auto page = read_page_text(file.path())) {
        e.summary = summary_of(std::string(file.rel), std::move(*page));
        write_page_summary_json(e.json, *e.summary);
      } else {
        e.summary.reset();
      }
    }
    e.seen = true;
    if (e.summary) listed.push_back(&e);
  });
  std::erase_if(entries_, [](const auto& kv) { return !kv.second.seen; });
  std::stable_sort(listed.begin(), listed.end(), [](const Entry* a, const Entry* b) {
    return listed_before(a->summary->meta, b->summary->meta);
  });
  ids_.reserve(listed.size());
  for (const Entry* e : listed) ids_.try_emplace(e->summary->meta.id, e);
  return listed;
}

std::optional<std::string> PageListCache::find_id(const fs::path& root, std::string_view id) {
  std::lock_guard lock(mutex_);
  if (root_ == root) {
    if (auto it = ids_.find(id); it != ids_.end()) {
      const Entry& e = *it->second;
      // An unchanged stamp is an unchanged file (every writer replaces a page whole), so it
      // still holds the id it was read with.
      if (auto stamp = core::file_stamp(root / e.summary->path); stamp && *stamp == e.stamp)
        return e.summary->path;
    }
  }
  (void)refresh(root);
  if (auto it = ids_.find(id); it != ids_.end()) return it->second->summary->path;
  return std::nullopt;
}

void walk_vault_pages(const fs::path& root, PageListCache& cache,
                      const std::function<void(const PageSummary&, std::string_view)>& on_page) {
  std::lock_guard lock(cache.mutex_);
  for (const auto* e : cache.refresh(root)) on_page(*e->summary, e->json);
}

std::string page_list_json(const fs::path& root, PageListCache& cache) {
  std::lock_guard lock(cache.mutex_);
  const auto listed = cache.refresh(root);
  // Sized once: growing a text of megabytes step by step costs more than writing it.
  std::size_t size = 2 + listed.size();
  for (const auto* e : listed) size += e->json.size();
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto* e : listed) {
    if (out.size() > 1) out += ',';
    out += e->json;
  }
  out += ']';
  return out;
}

std::vector<Page> load_all_pages(const fs::path& root, std::stop_token stop) {
  std::vector<Page> out;
  walk_pages(
      root, root, PageWalkSkip::HiddenAndMedia,
      [&](std::string path, SplitPage page) {
        out.push_back({std::move(page.meta), std::move(page.body), std::move(path)});
      },
      stop);
  return out;
}

std::string unicode_lowercase(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string page_snippet(std::string_view body) {
  if (core::trim_unicode(body).starts_with("enc:v1:")) return "[Encrypted page]";
  std::string out;
  bool in_block = false;
  for (auto line : core::split_lines(body)) {
    // Judged on the trimmed line, as sealing and redaction judge it: an indented block that
    // was never sealed is still a block. Only its closing line ends it, as it ends the block
    // that sealing seals; another opener, or a line such as ":::note", does not.
    std::string_view t = core::trim_unicode(line);
    if (in_block) {
      if (t == ":::") in_block = false;
      continue;
    }
    if (t.starts_with(":::secret")) {
      out += "[secret] ";
      in_block = true;
      continue;
    }
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
    if (out.size() >= kSnippetBytes) {
      out.resize(char_boundary_at_most(out, kSnippetBytes));
      break;
    }
  }
  return out;
}

void write_json_string(std::string& out, std::string_view in) {
  std::string fixed;
  if (!core::is_valid_utf8(in)) {
    fixed = core::utf8_lossy(in);
    in = fixed;
  }
  out.reserve(out.size() + in.size() + 2);
  out += '"';
  // Text runs between the characters that need an escape are appended whole: a page body is
  // mostly such a run.
  std::size_t run = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(in.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    }
  }
  out.append(in.data() + run, in.size() - run);
  out += '"';
}

void write_custom_meta_json(std::string& out, bool after_member, const core::CustomMeta& map) {
  if (after_member) out += ',';
  out += "\"custom_meta\":{";
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ',';
    first = false;
    write_json_string(out, k);
    out += ':';
    write_json_string(out, v);
  }
  out += '}';
}

void write_page_meta_json(std::string& out, const PageMeta& m) {
  out += "{\"id\":";
  write_json_string(out, m.id);
  listing_member(out, "title");
  write_json_string(out, m.title);
  listing_member(out, "created_at");
  write_time(out, m.created_at);
  listing_member(out, "updated_at");
  write_time(out, m.updated_at);
  listing_member(out, "pinned");
  out += m.pinned ? "true" : "false";
  listing_member(out, "archived");
  out += m.archived ? "true" : "false";
  if (!m.tags.empty()) {
    listing_member(out, "tags");
    out += '[';
    for (std::size_t i = 0; i < m.tags.size(); ++i) {
      if (i) out += ',';
      write_json_string(out, m.tags[i]);
    }
    out += ']';
  }
  listing_member(out, "folder");
  write_json_string(out, m.folder);
  listing_member(out, "encrypted");
  out += m.encrypted ? "true" : "false";
  if (m.auto_encrypted) {
    listing_member(out, "auto_encrypted");
    out += "true";
  }
  opt_string(out, "agent_ns", m.agent_ns);
  opt_string(out, "memory_type", m.memory_type);
  if (m.ttl_hours) {
    listing_member(out, "ttl_hours");
    out += std::to_string(*m.ttl_hours);
  }
  if (m.custom_meta) write_custom_meta_json(out, true, *m.custom_meta);
  opt_string(out, "written_by_client", m.written_by_client);
  opt_string(out, "written_by_name", m.written_by_name);
  opt_string(out, "memory_kind", m.memory_kind);
  opt_time(out, "valid_from", m.valid_from);
  opt_time(out, "valid_until", m.valid_until);
  opt_string(out, "superseded_by", m.superseded_by);
  opt_time(out, "verified_on", m.verified_on);
  if (m.reviewed) {
    listing_member(out, "reviewed");
    out += *m.reviewed ? "true" : "false";
  }
  out += '}';
}

void write_page_json(std::string& out, const Page& page) {
  out += "{\"meta\":";
  write_page_meta_json(out, page.meta);
  listing_member(out, "content");
  write_json_string(out, page.content);
  listing_member(out, "path");
  write_json_string(out, page.path);
  out += '}';
}

void write_page_summary_json(std::string& out, const PageSummary& s) {
  out += "{\"meta\":";
  write_page_meta_json(out, s.meta);
  listing_member(out, "path");
  write_json_string(out, s.path);
  listing_member(out, "snippet");
  write_json_string(out, s.snippet);
  out += '}';
}

std::string page_json(const Page& page) {
  std::string out;
  out.reserve(512 + page.content.size());
  write_page_json(out, page);
  return out;
}

std::string page_summaries_json(const std::vector<PageSummary>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_page_summary_json(out, list[i]);
  }
  out += ']';
  return out;
}

std::expected<std::string, std::string> resolve_with_page(const PageResult<Page>& result) {
  if (!result) return std::unexpected(result.error().message());
  return page_json(*result);
}

}  // namespace sorvel
