#include <sys/stat.h>

#include <map>
#include <mutex>
#include <set>

#include "app/pages/memory_titles.h"
#include "app/pages/page_summary.h"
#include "app/pages/tree_watch.h"
#include "core/util/file_stamp.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTree = "ai/memory";

bool hidden_name(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return rel.substr(slash == std::string_view::npos ? 0 : slash + 1).starts_with('.');
}

// Both a real folder, not a link: the walk would enter them where the watch does.
bool tree_is_watched_as_walked(const fs::path& root) {
  struct stat st {};
  return ::lstat((root / "ai").c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::lstat((root / "ai" / "memory").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<PageSummary> read_memory_summary(const fs::path& file, const std::string& rel) {
  auto page = read_page_text(file);
  if (!page) return std::nullopt;
  return summary_of(rel, std::move(*page));
}

// Every memory page's folder and title, as the walk of "ai/memory" reads them.
class MemoryTitleIndex {
 public:
  explicit MemoryTitleIndex(fs::path root) : root_(std::move(root)) {}

  void use(const std::shared_ptr<PageTreeWatch>& watch) {
    std::lock_guard lock(mutex_);
    if (watch_.lock() == watch) return;
    watch_ = watch;
    cursor_ = {};
  }

  // The pages of that folder and title, or none when the index cannot answer for the walk.
  std::optional<std::vector<PageSummary>> pages(const std::string& folder, std::string_view title) {
    std::lock_guard lock(mutex_);
    if (!bring_up_to_date()) return std::nullopt;
    std::vector<PageSummary> out;
    auto f = by_title_.find(folder);
    if (f == by_title_.end()) return out;
    auto t = f->second.find(title);
    if (t == f->second.end()) return out;
    for (const auto& path : t->second) out.push_back(*entries_.at(path).summary);
    return out;
  }

  std::optional<std::vector<std::string>> titles(const std::string& folder) {
    std::lock_guard lock(mutex_);
    if (!bring_up_to_date()) return std::nullopt;
    std::vector<std::string> out;
    if (auto f = by_title_.find(folder); f != by_title_.end())
      for (const auto& [title, paths] : f->second) out.insert(out.end(), paths.size(), title);
    return out;
  }

 private:
  struct Entry {
    std::optional<core::FileStamp> stamp;
    std::optional<PageSummary> summary;  // none: not a page the walk reads
    std::uint64_t pass = 0;
    fs::path file;  // a link or a file of several names: stamped at every ask, none else
  };

  void unlist(const std::string& path, const Entry& e) {
    if (!e.summary) return;
    auto f = by_title_.find(e.summary->meta.folder);
    if (f == by_title_.end()) return;
    auto t = f->second.find(e.summary->meta.title);
    if (t == f->second.end()) return;
    t->second.erase(path);
    if (t->second.empty()) f->second.erase(t);
    if (f->second.empty()) by_title_.erase(f);
  }

  void list(const std::string& path, const Entry& e) {
    if (e.summary) by_title_[e.summary->meta.folder][e.summary->meta.title].insert(path);
  }

  void read_into(const std::string& path, Entry& e, const fs::path& file) {
    unlist(path, e);
    e.summary.reset();
    if (auto page = read_memory_summary(file, path)) e.summary = std::move(*page);
    list(path, e);
  }

  void found(const PageFileAt& file) {
    // Stamped before the read: a page changed meanwhile is read again at the next ask.
    std::uint64_t links = 1;
    const auto stamp = core::file_stamp_at(file.dir_fd, file.name, nullptr, &links);
    if (!stamp) return;
    auto it = entries_.find(file.rel);
    const bool fresh = it == entries_.end();
    if (fresh) it = entries_.try_emplace(std::string(file.rel)).first;
    Entry& e = it->second;
    if (fresh || reread_ || !(e.stamp == *stamp)) {
      e.stamp = *stamp;
      read_into(it->first, e, file.path());
    }
    e.pass = pass_;
    if (file.link || links > 1) {
      e.file = file.path();
      restamped_.insert(it->first);
    } else if (!e.file.empty()) {
      e.file.clear();
      restamped_.erase(it->first);
    }
  }

  void folder(const PageFolderAt& at) {
    std::string rel(at.path.substr(std::min(at.path.size(), root_.native().size())));
    rel.erase(0, rel.find_first_not_of('/'));
    if (hidden_name(rel)) hidden_.insert(std::move(rel));
  }

  // Drops what lies at or below `rel` and was not found in this pass.
  void forget_unfound(const std::string& rel) {
    auto drop = [&](auto from, auto to) {
      for (auto it = from; it != to;) {
        if (it->second.pass == pass_) {
          ++it;
          continue;
        }
        unlist(it->first, it->second);
        restamped_.erase(it->first);
        it = entries_.erase(it);
      }
    };
    if (auto it = entries_.find(rel); it != entries_.end()) drop(it, std::next(it));
    drop(entries_.lower_bound(rel + '/'), entries_.lower_bound(rel + char('/' + 1)));
  }

  // `reread`: what the watch named is read again whatever its stamp, which two writes in one
  // tick of the file system's clock can leave as it was.
  void rescan(const std::string& rel, bool reread) {
    reread_ = reread;
    hidden_.erase(rel);
    hidden_.erase(hidden_.lower_bound(rel + '/'), hidden_.lower_bound(rel + char('/' + 1)));
    walk_page_tree_at(
        root_, rel, PageWalkSkip::MediaOnly, [&](const PageFolderAt& at) { folder(at); },
        [&](const PageFileAt& file) { found(file); });
    forget_unfound(core::is_valid_utf8(rel) ? rel : core::utf8_lossy(rel));
    reread_ = false;
  }

  // What a link or a file with other names leads to may change where no watched folder sees it.
  void restamp() {
    for (const auto& path : restamped_) {
      Entry& e = entries_.at(path);
      const auto stamp = core::file_stamp(e.file);
      if (stamp == e.stamp) continue;
      e.stamp = stamp;
      read_into(path, e, e.file);
    }
  }

  // False when the walk must answer this ask.
  bool bring_up_to_date() {
    auto watch = watch_.lock();
    if (!watch || watch->root() != root_) return false;
    PageTreeWatch::Changes changes = watch->changes_since(cursor_);
    cursor_ = changes.cursor;
    if (!tree_is_watched_as_walked(root_)) {
      whole_ = true;  // whatever changed behind the link is not known
      return false;
    }
    ++pass_;
    if (changes.everything || whole_) {
      rescan(std::string(kTree), false);
      whole_ = false;
    } else {
      for (const std::string& path : changes.paths) {
        if (path == kTree || path.starts_with(std::string(kTree) + '/')) {
          rescan(path, true);
        } else if (std::string(kTree).starts_with(path + '/') || path.empty()) {
          rescan(std::string(kTree), true);
          break;
        }
      }
      restamp();
    }
    // Below a hidden folder the watch sees nothing.
    return hidden_.empty();
  }

  const fs::path root_;
  std::mutex mutex_;
  std::weak_ptr<PageTreeWatch> watch_;
  PageTreeWatch::Cursor cursor_;
  bool whole_ = true;
  std::uint64_t pass_ = 0;
  bool reread_ = false;
  std::map<std::string, Entry, std::less<>> entries_;  // by vault-relative path
  std::set<std::string> restamped_;
  std::set<std::string> hidden_;  // hidden folders below "ai/memory"
  // folder → title → the paths of its pages
  std::map<std::string, std::map<std::string, std::set<std::string>, std::less<>>, std::less<>> by_title_;
};

struct IndexTable {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<MemoryTitleIndex>> by_root;
};

IndexTable& index_table() {
  static IndexTable table;
  return table;
}

std::shared_ptr<MemoryTitleIndex> memory_titles_index_of(const fs::path& root, bool make) {
  IndexTable& t = index_table();
  std::lock_guard lock(t.mutex);
  const std::string key = root.lexically_normal().string();
  auto it = t.by_root.find(key);
  if (it != t.by_root.end()) return it->second;
  if (!make) return nullptr;
  return t.by_root[key] = std::make_shared<MemoryTitleIndex>(root);
}

bool namespace_folder_exists(const fs::path& root, const std::string& folder) {
  struct stat st {};
  return ::stat((root / folder).c_str(), &st) == 0;
}

}  // namespace

void watch_memory_titles(const std::shared_ptr<PageTreeWatch>& watch) {
  if (watch) memory_titles_index_of(watch->root(), true)->use(watch);
}

PageResult<std::optional<PageSummary>> find_memory_page(const fs::path& root, std::string_view ns,
                                                        std::string_view title) {
  if (auto v = validate_agent_namespace(ns); !v) return std::unexpected(v.error());
  const std::string folder = memory_folder(ns);
  if (!namespace_folder_exists(root, folder)) return std::optional<PageSummary>();
  if (auto index = memory_titles_index_of(root, false)) {
    auto pages = index->pages(folder, title);
    // One page is the first the walk would meet; of several, only the walk knows which.
    if (pages && pages->size() <= 1)
      return pages->empty() ? std::optional<PageSummary>() : std::optional<PageSummary>(std::move(pages->front()));
  }
  for (auto& s : list_memory_pages(root, folder))
    if (s.meta.title == title) return std::optional<PageSummary>(std::move(s));
  return std::optional<PageSummary>();
}

PageResult<std::vector<std::string>> memory_page_titles(const fs::path& root, std::string_view ns) {
  if (auto v = validate_agent_namespace(ns); !v) return std::unexpected(v.error());
  const std::string folder = memory_folder(ns);
  if (!namespace_folder_exists(root, folder)) return std::vector<std::string>();
  if (auto index = memory_titles_index_of(root, false))
    if (auto titles = index->titles(folder)) return std::move(*titles);
  std::vector<std::string> out;
  for (auto& s : list_memory_pages(root, folder)) out.push_back(std::move(s.meta.title));
  return out;
}

}  // namespace sorvel
