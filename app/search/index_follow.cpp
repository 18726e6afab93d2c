#include "app/search/index_follow.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/pages/listing.h"
#include "app/pages/safe_path.h"
#include "app/pages/tree_watch.h"
#include "app/search/index_stamps.h"
#include "app/search/indexing.h"
#include "app/search/search_engine.h"
#include "app/search/search_state.h"
#include "core/util/log.h"
#include "core/util/thread.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFollowLog = "sorvel_lib::commands::search";
constexpr std::size_t kChangesPerPass = 256;  // reads held in memory before they are indexed
constexpr std::size_t kWalkThreads = 4;       // at most, stamping the files of a whole tree
constexpr auto kWholeAtMostEvery = std::chrono::seconds(10);
constexpr auto kSaveEvery = std::chrono::seconds(10);

// The open index as one pass of the follower sees it.
struct FollowTarget {
  fs::path root;
  std::uint64_t generation = 0;
  std::shared_ptr<IndexStamps> stamps;
  quernix::Searcher searcher;
  quernix::Field path_field;
  bool damaged = false;  // its files were found damaged (index_found_damaged)
};

// The state's open index, with its stamps table loaded when it has none yet; none while no
// index of a vault is open.
std::optional<FollowTarget> follow_target(SearchState& state, std::stop_token stop = {}) {
  std::optional<FollowTarget> target;
  {
    auto guard = state.mutex.lock();
    if (state.mutex.poisoned() || !state.engine || state.engine->vault_root.empty()) return target;
    const SearchEngine& engine = *state.engine;
    target.emplace(FollowTarget{engine.vault_root, state.generation, state.stamps,
                                engine.reader.searcher(), engine.fields.path,
                                index_found_damaged(engine)});
  }
  if (target->stamps) return target;
  // Read outside the lock: the table of a large vault takes a few milliseconds.
  auto file = safe_join(target->root, ".zuzovidodod/index-stamps");
  std::shared_ptr<IndexStamps> loaded = file
                                            ? std::shared_ptr<IndexStamps>(IndexStamps::load(*file))
                                            : std::make_shared<IndexStamps>();
  if (stop.stop_requested()) return std::nullopt;
  auto guard = state.mutex.lock();
  if (state.generation != target->generation) return std::nullopt;
  if (!state.stamps) {
    // The index changed while the file was read: what it said may be out of date.
    if (state.stamps_file_distrusted) loaded->doubt_completeness();
    state.stamps = std::move(loaded);
  }
  target->stamps = state.stamps;
  return target;
}

// The page files a walk found, stamped and not yet read: their paths in one buffer, so that a
// walk of a large vault makes no allocation per file.
class FoundFiles {
 public:
  struct File {
    std::uint32_t at = 0, size = 0;  // of the path in the buffer
    PageStamp stamp;
    bool unwatched = false;  // a link, or a file of several names
    bool current = false;    // the index holds it as it is
    bool held = false;       // the index may hold something of it
  };

  void add(std::string_view rel, const PageStamp& stamp, bool unwatched) {
    files_.push_back({static_cast<std::uint32_t>(text_.size()),
                      static_cast<std::uint32_t>(rel.size()), stamp, unwatched, false, false});
    text_ += rel;
  }
  std::string_view path(const File& f) const {
    return std::string_view(text_).substr(f.at, f.size);
  }
  // In path order, each path once.
  void sort() {
    std::sort(files_.begin(), files_.end(),
              [&](const File& a, const File& b) { return path(a) < path(b); });
    files_.erase(std::unique(files_.begin(), files_.end(),
                             [&](const File& a, const File& b) { return path(a) == path(b); }),
                 files_.end());
  }
  std::vector<File>& files() { return files_; }
  // Takes the files another walk found.
  void take(FoundFiles&& other) {
    const auto base = static_cast<std::uint32_t>(text_.size());
    text_ += other.text_;
    for (auto f : other.files_) {
      f.at += base;
      files_.push_back(f);
    }
    other = {};
  }

 private:
  std::vector<File> files_;
  std::string text_;
};

// One pass: stamps page files, reads those whose stamps are not the index's, hands what changed
// to the grouped pass and waits for it.
class FollowPass {
 public:
  FollowPass(SearchState& state, const FollowTarget& target, const IndexFollowOptions& options,
             std::set<std::string, std::less<>>& unwatched, std::stop_token stop)
      : state_(state), t_(target), options_(options), unwatched_(unwatched), stop_(stop) {}
  ~FollowPass() { flush(); }

  // Every page file of the tree, and every indexed file that is gone.
  void whole() {
    // A table that may lack files the index holds is checked against the index's own paths.
    std::optional<SearchResult<IndexedPaths>> indexed;
    if (!t_.stamps->complete()) {
      indexed.emplace(indexed_paths(t_.searcher, t_.path_field));
      if (!*indexed)
        log::debug(kFollowLog, "[search] the index's paths cannot be read: {}",
                   (*indexed).error().message());
    }
    unwatched_.clear();
    FoundFiles found = stamp_whole_tree();
    if (stop_.stop_requested()) return;
    const bool compared = indexed && *indexed;
    settle(found, "", compared ? &(**indexed).paths : nullptr);
    flush();
    if (!stop_.stop_requested() && (compared || t_.stamps->complete())) t_.stamps->set_complete();
  }

  // What the watch names (a file, or a folder for all below it); the raw name's bytes.
  void named(std::string_view raw) {
    FoundFiles found;
    walk_page_tree_at(
        t_.root, raw, PageWalkSkip::HiddenAndMedia, nullptr,
        [&](const PageFileAt& file) { stamp(file, found); }, stop_);
    if (stop_.stop_requested()) return;
    settle(found, core::is_valid_utf8(raw) ? std::string(raw) : core::utf8_lossy(raw), nullptr);
  }

  // The files whose changes the watch cannot see.
  void unwatched() {
    const std::vector<std::string> paths(unwatched_.begin(), unwatched_.end());
    for (const auto& rel : paths) {
      if (stop_.stop_requested()) return;
      if (looked_.contains(rel)) continue;
      auto now = page_stamp(t_.root / rel);
      bool current = false;
      if (now)
        t_.stamps->visit_under(rel, [&](std::string_view path, const PageStamp& s, bool stale) {
          current = current || (path == rel && !stale && s == *now);
        });
      if (!current) named(rel);
    }
  }

  // Waits until the grouped pass took every change handed over.
  void flush() {
    for (auto& queued : queued_) {
      try {
        (void)queued.wait();  // a failure is the pass's to note: its files are read again
      } catch (...) {
      }
    }
    queued_.clear();
  }

  ReconcileCounts counts;

 private:
  // Every page file of the tree, stamped. The entries of the root are shared out among a few
  // threads, each walking its own: stamping a large tree is mostly waiting on the file system.
  FoundFiles stamp_whole_tree() {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(t_.root, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().native();
      if (!page_walk_skips(name, PageWalkSkip::HiddenAndMedia)) names.push_back(std::move(name));
    }
    const std::size_t workers =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kWalkThreads);
    std::vector<FoundFiles> found(std::min(workers, std::max<std::size_t>(names.size(), 1)));
    auto walk_share = [&](std::size_t share) {
      for (std::size_t i = share; i < names.size() && !stop_.stop_requested(); i += found.size())
        walk_page_tree_at(
            t_.root, names[i], PageWalkSkip::HiddenAndMedia, nullptr,
            [&](const PageFileAt& file) { stamp(file, found[share]); }, stop_);
    };
    {
      std::vector<std::unique_ptr<core::BesideThread>> beside;
      for (std::size_t share = 1; share < found.size(); ++share)
        beside.push_back(std::make_unique<core::BesideThread>("search-stamp",
                                                              [&, share] { walk_share(share); }));
      walk_share(0);
    }
    for (std::size_t share = 1; share < found.size(); ++share)
      found[0].take(std::move(found[share]));
    return std::move(found[0]);
  }

  void stamp(const PageFileAt& file, FoundFiles& found) {
    std::uint64_t links = 1;
    const auto stat = core::file_stamp_at(file.dir_fd, file.name, nullptr, &links);
    if (stat) found.add(file.rel, PageStamp::of(*stat), file.link || links > 1);
  }

  // The files found at or below `rel` against what the table records there and (when given,
  // sorted) the paths the index holds: the files whose stamps differ, or that the index lacks,
  // are read and handed over; what is recorded or indexed but was not found goes.
  void settle(FoundFiles& found, const std::string& rel,
              const std::vector<std::string_view>* indexed) {
    found.sort();
    auto& files = found.files();
    std::vector<std::string> gone_paths;
    {
      auto f = files.begin();
      t_.stamps->visit_under(rel, [&](std::string_view path, const PageStamp& s, bool stale) {
        while (f != files.end() && found.path(*f) < path) ++f;
        if (f != files.end() && found.path(*f) == path) {
          f->current = !stale && s == f->stamp;
          f->held = true;
        } else {
          gone_paths.emplace_back(path);
        }
      });
    }
    if (indexed) {
      // Both in path order: an indexed path passed over is no file found.
      auto held = indexed->begin();
      for (auto& f : files) {
        const std::string_view path = found.path(f);
        for (; held != indexed->end() && *held < path; ++held) gone_paths.emplace_back(*held);
        if (held != indexed->end() && *held == path) {
          f.held = true;
          ++held;
        } else {
          f.current = false;
        }
      }
      for (; held != indexed->end(); ++held) gone_paths.emplace_back(*held);
    }
    for (auto& f : files) {
      if (stop_.stop_requested()) return;
      const std::string_view path = found.path(f);
      ++counts.looked_at;
      if (f.unwatched) {
        unwatched_.emplace(path);
        looked_.emplace(path);
      } else if (auto it = unwatched_.find(path); it != unwatched_.end()) {
        unwatched_.erase(it);
      }
      if (!f.current) read(std::string(path), f);
    }
    std::sort(gone_paths.begin(), gone_paths.end());
    gone_paths.erase(std::unique(gone_paths.begin(), gone_paths.end()), gone_paths.end());
    for (auto& path : gone_paths) gone(std::move(path));
  }

  void read(std::string rel, const FoundFiles::File& f) {
    auto page = read_page_file(t_.root, rel);
    ++counts.read;
    if (options_.after_read) options_.after_read(rel);
    if (!page) {
      // No page (any more): what the index may hold of the file goes, while it stays so.
      if (f.held) gone(std::move(rel), f.stamp);
      return;
    }
    const std::string file = (t_.root / rel).string();
    hand_over(queue_read_page(state_, build_search_doc(*page), f.stamp, file));
  }

  void gone(std::string path, std::optional<PageStamp> unreadable_at = std::nullopt) {
    ++counts.removed;
    hand_over(queue_gone_file(state_, std::move(path), unreadable_at));
  }

  void hand_over(QueuedIndexChange change) {
    queued_.push_back(std::move(change));
    if (queued_.size() >= kChangesPerPass) flush();
  }

  SearchState& state_;
  const FollowTarget& t_;
  const IndexFollowOptions& options_;
  std::set<std::string, std::less<>>& unwatched_;  // links and files of several names
  std::stop_token stop_;
  std::set<std::string, std::less<>> looked_;  // of those, the ones this pass looked at
  std::vector<QueuedIndexChange> queued_;
};

void save_stamps(IndexStamps& stamps) {
  if (!stamps.unsaved()) return;
  if (auto saved = stamps.save(); !saved)
    log::warn(kFollowLog, "[search] the index's stamps could not be saved: {}",
              saved.error().message);
}

void follow_loop(std::stop_token stop, SearchState& state, TreeWatchSource source,
                 IndexFollowOptions options) {
  core::set_thread_name("search-follow");
  auto& f = state.follower;
  using Clock = std::chrono::steady_clock;
  std::shared_ptr<PageTreeWatch> watch;
  PageTreeWatch::Cursor cursor;
  std::set<std::string, std::less<>> unwatched;
  std::optional<std::uint64_t> generation, rebuilt_for;
  std::shared_ptr<IndexStamps> stamps;
  Clock::time_point last_whole{}, last_save{};
  std::uint64_t served = 0;
  while (!stop.stop_requested()) {
    std::uint64_t serving = 0;
    bool asked_whole = false;
    {
      std::lock_guard lock(f.mutex);
      serving = f.asked;
      asked_whole = std::exchange(f.whole, false);
    }
    const bool asked = serving != served;
    if (auto target = follow_target(state, stop)) {
      if (target->damaged && rebuilt_for != target->generation) {
        rebuilt_for = target->generation;
        (void)rebuild_damaged_index(
            state, target->generation,
            SearchError::index("the reader found the index's files damaged"));
        target = follow_target(state, stop);
      }
      if (target) {
        bool look_whole = asked_whole || generation != target->generation;
        if (generation != target->generation) unwatched.clear();
        generation = target->generation;
        stamps = target->stamps;
        if (source && (!watch || watch->root() != target->root)) {
          watch = source();
          cursor = {};
        }
        PageTreeWatch::Changes changes;
        if (watch) changes = watch->changes_since(cursor);
        if (watch && changes.everything)
          look_whole = look_whole || asked || Clock::now() - last_whole >= kWholeAtMostEvery;
        else if (!watch)
          look_whole = look_whole || asked;
        FollowPass pass(state, *target, options, unwatched, stop);
        if (look_whole) {
          pass.whole();
          last_whole = Clock::now();
        } else if (watch && !changes.everything) {
          for (const auto& path : changes.paths) pass.named(path);
        }
        // An answer of "everything" that this pass did not follow leaves the cursor where it
        // was: the next ask answers "everything" again.
        if (watch && (look_whole || !changes.everything)) cursor = changes.cursor;
        for (const auto& path : stamps->take_retries()) pass.named(path);
        pass.unwatched();
        pass.flush();
        if (Clock::now() - last_save >= kSaveEvery) {
          save_stamps(*stamps);
          last_save = Clock::now();
        }
      }
    }
    served = serving;
    {
      std::lock_guard lock(f.mutex);
      f.done = serving;
    }
    f.idle.notify_all();
    std::unique_lock lock(f.mutex);
    f.wake.wait_for(lock, stop, options.every, [&] { return f.asked != serving || f.whole; });
  }
  if (stamps) save_stamps(*stamps);
  {
    std::lock_guard lock(f.mutex);
    f.running = false;
  }
  f.idle.notify_all();
}

}  // namespace

void follow_vault_pages(SearchState& state, TreeWatchSource watch, IndexFollowOptions options) {
  stop_following(state);
  auto& f = state.follower;
  std::lock_guard lock(f.mutex);
  f.running = true;
  f.thread = std::jthread([&state, watch = std::move(watch),
                           options = std::move(options)](std::stop_token stop) mutable {
    follow_loop(stop, state, std::move(watch), std::move(options));
  });
}

void stop_following(SearchState& state) {
  auto& f = state.follower;
  std::jthread thread;
  {
    std::lock_guard lock(f.mutex);
    thread = std::move(f.thread);
  }
  if (!thread.joinable()) return;
  thread.request_stop();
  thread.join();
}

void ask_whole_pass(SearchState& state) {
  {
    std::lock_guard lock(state.follower.mutex);
    state.follower.whole = true;
  }
  state.follower.wake.notify_all();
}

bool wait_index_idle(SearchState& state, std::chrono::milliseconds timeout) {
  auto& f = state.follower;
  std::unique_lock lock(f.mutex);
  if (!f.running) return false;
  const std::uint64_t wanted = ++f.asked;
  f.wake.notify_all();
  f.idle.wait_for(lock, timeout, [&] { return f.done >= wanted || !f.running; });
  return f.done >= wanted;
}

SearchResult<ReconcileCounts> reconcile_index(SearchState& state, std::stop_token stop) {
  auto target = follow_target(state);
  if (!target) return std::unexpected(SearchError::vault_not_open());
  std::set<std::string, std::less<>> unwatched;
  IndexFollowOptions options;
  FollowPass pass(state, *target, options, unwatched, stop);
  pass.whole();
  pass.flush();
  return pass.counts;
}

}  // namespace sorvel
