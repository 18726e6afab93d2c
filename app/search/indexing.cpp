#include "app/search/indexing.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/pages/listing.h"
#include "app/pages/safe_path.h"
#include "app/search/index_follow.h"
#include "app/search/search_engine.h"
#include "app/search/search_state.h"
#include "core/util/log.h"
#include "quernix/indexer/index_writer.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIndexingLog = "sorvel_lib::commands::search";
constexpr std::size_t kWriterMemoryBudget = 50'000'000;

SearchResult<quernix::IndexWriter> open_writer(const SearchEngine& engine) {
  quernix::IndexWriterOptions options;
  options.memory_budget = kWriterMemoryBudget;
  auto writer = quernix::IndexWriter::open(engine.index, options);
  if (!writer) return std::unexpected(index_failure("failed to create writer: ", writer.error()));
  return std::move(*writer);
}

quernix::Term page_id_term(const SearchEngine& engine, std::string_view page_id) {
  return quernix::Term::from_field_text(engine.fields.page_id, page_id);
}

quernix::Term path_term(const SearchEngine& engine, std::string_view path) {
  return quernix::Term::from_field_text(engine.fields.path, path);
}

quernix::Document engine_document(const SearchEngine& engine, const SearchDoc& doc) {
  const auto& f = engine.fields;
  quernix::Document d;
  d.add(f.page_id, quernix::OwnedValue::str(doc.page_id));
  d.add(f.title, quernix::OwnedValue::str(doc.title));
  d.add(f.content, quernix::OwnedValue::str(doc.content));
  d.add(f.tags, quernix::OwnedValue::str(doc.tags));
  d.add(f.secret_labels, quernix::OwnedValue::str(doc.secret_labels));
  d.add(f.folder, quernix::OwnedValue::str(doc.folder));
  d.add(f.path, quernix::OwnedValue::str(doc.path));
  d.add(f.has_secrets, quernix::OwnedValue::str(doc.has_secrets ? "true" : "false"));
  return d;
}

SearchResult<void> indexing_add(const SearchEngine& engine, const quernix::IndexWriter& writer,
                                const SearchDoc& doc) {
  if (auto r = writer.add_document(engine_document(engine, doc)); !r)
    return std::unexpected(index_failure("failed to add document: ", r.error()));
  return {};
}

SearchResult<void> commit_and_reload(SearchEngine& engine, quernix::IndexWriter& writer) {
  if (auto r = writer.commit(); !r)
    return std::unexpected(index_failure("commit failed: ", r.error()));
  if (auto r = engine.reader.reload(); !r)
    return std::unexpected(index_failure("reader reload failed: ", r.error()));
  return {};
}

SearchError damage_seen_by_reader() {
  SearchError e = SearchError::index("reader reload failed: the index's files are damaged");
  e.damaged = true;
  return e;
}

// Whether rebuilding the open index from the pages cures `error`: the engine said its files
// are damaged, or they are gone (the folder removed while the vault is open).
bool cured_by_rebuild(const SearchState& state, const SearchError& error) {
  if (error.kind != SearchError::Kind::Index || !state.engine || state.engine->vault_root.empty())
    return false;
  if (error.damaged) return true;
  std::error_code ec;
  return !fs::exists(state.engine->dir / "meta.json", ec) && !ec;
}

// The open index's files were found damaged since it opened, and a rebuild can cure that;
// a retry after a rebuild uses the index as it is.
bool found_damaged(const SearchState& state, bool retried) {
  return !retried && !state.engine->vault_root.empty() && index_found_damaged(*state.engine);
}

// The rebuild slot of the state: one rebuild at a time, outside the search lock.
class RebuildSlot {
 public:
  // Taken, or (false) a rebuild ran meanwhile and has ended: the caller tries again.
  explicit RebuildSlot(SearchState& state) : rebuild_(state.rebuild) {
    std::unique_lock lock(rebuild_.mutex);
    if (!rebuild_.running) {
      rebuild_.running = taken_ = true;
      return;
    }
    rebuild_.finished.wait(lock, [&] { return !rebuild_.running; });
  }
  ~RebuildSlot() {
    if (!taken_) return;
    {
      std::lock_guard lock(rebuild_.mutex);
      rebuild_.running = false;
    }
    rebuild_.finished.notify_all();
  }
  RebuildSlot(const RebuildSlot&) = delete;
  RebuildSlot& operator=(const RebuildSlot&) = delete;
  bool taken() const { return taken_; }

 private:
  SearchState::Rebuild& rebuild_;
  bool taken_ = false;
};

// Waits while a rebuild runs: what comes after it uses the index it puts in place.
void wait_for_rebuild(SearchState& state) {
  std::unique_lock lock(state.rebuild.mutex);
  state.rebuild.finished.wait(lock, [&] { return !state.rebuild.running; });
}

struct OpenedIndex {
  SearchEngine engine;
  std::shared_ptr<IndexStamps> stamps;  // set when it was rebuilt from the pages
};

std::optional<fs::path> stamps_file_of(const fs::path& root) {
  auto joined = safe_join(root, ".zuzovidodod/index-stamps");
  if (!joined) return std::nullopt;
  return *joined;
}

// The pages written into the new index; their stamps go to `stamps`.
SearchResult<std::size_t> fill_from_pages(SearchEngine& engine, const fs::path& root,
                                          IndexStamps& stamps) {
  CollectedPages pages = collect_indexed_pages(root);
  if (!pages.docs.empty())
    if (auto r = rebuild_index_from_pages(engine, pages.docs); !r)
      return std::unexpected(r.error());
  for (auto& file : pages.files) stamps.indexed(std::move(file));
  return pages.docs.size();
}

// Opens the index of the vault at `root`. The index is a cache of the pages: one that is damaged
// is deleted and rebuilt from them, and so is one that is missing while the vault has pages (a
// vault without pages just gets its empty index). `afresh`: deleted and rebuilt whatever it
// holds.
SearchResult<OpenedIndex> open_vault_index(const fs::path& root, bool afresh) {
  // The device-local folders are outside data too: a link planted there must not carry index
  // writes, or the rebuild's removal, out of the vault.
  auto joined = safe_join(root, ".zuzovidodod/index");
  if (!joined) {
    if (joined.error().kind != core::PageError::Kind::NotFound)
      return std::unexpected(SearchError::io(joined.error().detail));
    return std::unexpected(SearchError::io("the search index folder leads outside the vault: " +
                                           (root / ".zuzovidodod" / "index").string()));
  }
  const fs::path dir = *joined;
  std::error_code ec;
  if (afresh) fs::remove_all(dir, ec);  // a failure shows in the opening below
  const bool existed = fs::exists(dir / "meta.json", ec);
  auto engine = open_search_engine(dir);
  const bool missing = !existed && engine;
  bool damaged = false;
  if (!engine) {
    if (!engine.error().damaged) return std::unexpected(engine.error());
    log::warn(kIndexingLog, "Search index corrupted, rebuilding: {}", engine.error().message());
    fs::remove_all(dir, ec);
    engine = open_search_engine(dir);
    if (!engine) return std::unexpected(engine.error());
    damaged = true;
  }
  engine->vault_root = root;
  OpenedIndex opened{std::move(*engine), nullptr};
  if (missing || damaged) {
    // The table saved beside the old index does not describe the new one.
    if (auto file = stamps_file_of(root)) IndexStamps::distrust(*file);
    auto stamps = std::make_shared<IndexStamps>(stamps_file_of(root).value_or(fs::path()), true);
    auto written = fill_from_pages(opened.engine, root, *stamps);
    if (!written) return std::unexpected(written.error());
    if (damaged || afresh || *written > 0)
      log::info(kIndexingLog, "Search index rebuilt with {} pages", *written);
    opened.stamps = std::move(stamps);
  }
  return opened;
}

// Puts an opened index in place of the state's, under its lock.
void swap_in(SearchState& state, OpenedIndex opened) {
  state.engine = std::make_unique<SearchEngine>(std::move(opened.engine));
  state.stamps = std::move(opened.stamps);
  state.stamps_file_distrusted = false;
  ++state.generation;
}

// Before the open index changes, under the lock: its stamps file stops saying that it names
// every indexed file, so an end without a closing leaves it distrusted.
void before_index_change(SearchState& state) {
  if (state.stamps) {
    state.stamps->mark_in_use();
  } else if (!state.stamps_file_distrusted && state.engine && !state.engine->vault_root.empty()) {
    if (auto file = stamps_file_of(state.engine->vault_root)) IndexStamps::distrust(*file);
    state.stamps_file_distrusted = true;
  }
}

}  // namespace

namespace {

// Runs `use` under the lock while an index is open; when it fails on damaged index files (or
// the reader found them damaged since), rebuilds the index and runs `use` once more.
SearchResult<void> with_open_index(SearchState& state,
                                   const std::function<SearchResult<void>(SearchState&)>& use) {
  wait_for_rebuild(state);
  for (bool retried = false;; retried = true) {
    std::uint64_t generation = 0;
    SearchResult<void> r;
    {
      auto guard = state.mutex.lock();
      if (state.mutex.poisoned()) return std::unexpected(SearchError::lock());
      if (!state.engine) return std::unexpected(SearchError::vault_not_open());
      r = found_damaged(state, retried) ? std::unexpected(damage_seen_by_reader()) : use(state);
      if (r || retried || !cured_by_rebuild(state, r.error())) return r;
      generation = state.generation;
    }
    if (auto rebuilt = rebuild_damaged_index(state, generation, r.error()); !rebuilt)
      return rebuilt;
  }
}

}  // namespace

struct QueuedChange {
  std::string page_id;           // the page whose documents go (empty: none by id)
  std::optional<SearchDoc> doc;  // its new document; none: a removal
  std::string gone_path;         // a removal of every document of this file
  // A follower's read: taken only while the file still has this stamp (for a removal: the
  // stamp of the file found unreadable; none: found gone).
  std::optional<PageStamp> read_at;
  std::string file;  // the file on disk; empty: the vault root and the document's path
  // Set by the pass under the search lock: the file's stamp as the pass found it, and whether
  // the change was left out since the file changed after the follower read it.
  std::optional<PageStamp> stamped;
  bool skipped = false;
  // Set by the pass that took the change, under the queue's lock.
  bool done = false;
  SearchResult<void> outcome;
  std::exception_ptr thrown;
};

namespace {

using PassChanges = std::vector<std::shared_ptr<QueuedChange>>;

// The changes in the order they were queued, each as its single-page pass queues it. The writer
// is left to the caller, which drops it once the callers of the pass are told.
SearchResult<void> grouped_pass(SearchEngine& engine, const PassChanges& changes,
                                std::optional<quernix::IndexWriter>& writer) {
  auto opened = open_writer(engine);
  if (!opened) return std::unexpected(opened.error());
  writer.emplace(std::move(*opened));
  for (const auto& change : changes) {
    change->skipped = false;
    change->stamped.reset();
    if (change->doc) {
      // Stamped before the commit: a write after it leaves another stamp, read again later.
      if (!engine.vault_root.empty())
        change->stamped = page_stamp(change->file.empty() ? engine.vault_root / change->doc->path
                                                          : fs::path(change->file));
      if (change->read_at && change->stamped != change->read_at) {
        change->skipped = true;
        continue;
      }
      writer->delete_term(page_id_term(engine, change->page_id));
      // One file holds one page: a document it held under another id goes too.
      writer->delete_term(path_term(engine, change->doc->path));
      if (auto r = indexing_add(engine, *writer, *change->doc); !r) return r;
    } else if (!change->page_id.empty()) {
      writer->delete_term(page_id_term(engine, change->page_id));
    } else {
      // Only while the file is still gone (or, found unreadable, still as it was found): a
      // page written there since the follower looked is the program's, and stays.
      if (!engine.vault_root.empty()) {
        const auto now = page_stamp(engine.vault_root / change->gone_path);
        if (change->read_at ? now != change->read_at : now.has_value()) {
          change->skipped = true;
          continue;
        }
      }
      writer->delete_term(path_term(engine, change->gone_path));
    }
  }
  return commit_and_reload(engine, *writer);
}

// What the index now holds of the pass's files, or (after a failure) that it is in doubt.
void note_stamps(IndexStamps& stamps, const PassChanges& changes, bool committed) {
  for (const auto& change : changes) {
    if (change->doc) {
      const std::string& path = change->doc->path;
      if (!committed || !change->stamped)
        stamps.doubt(path);
      else if (change->skipped)
        stamps.retry(path);
      else
        stamps.indexed({path, change->page_id, *change->stamped});
    } else if (!change->page_id.empty()) {
      stamps.forget_id(change->page_id);
    } else if (committed && !change->skipped) {
      stamps.gone(change->gone_path);
    } else {
      stamps.retry(change->gone_path);
    }
  }
}

// One attempt of the pass over the open index, under the search lock.
SearchResult<void> locked_pass(SearchState& state, const PassChanges& changes,
                               std::optional<quernix::IndexWriter>& writer) {
  if (state.mutex.poisoned()) return std::unexpected(SearchError::lock());
  if (!state.engine) return std::unexpected(SearchError::vault_not_open());
  if (found_damaged(state, false)) return std::unexpected(damage_seen_by_reader());
  before_index_change(state);
  return grouped_pass(*state.engine, changes, writer);
}

// Runs one pass over every change waiting, the caller's own among them, under the search lock.
void run_grouped_pass(SearchState& state) {
  auto& queue = state.queue;
  auto take_waiting = [&queue] {
    std::lock_guard lock(queue.mutex);
    return std::exchange(queue.waiting, {});
  };
  PassChanges changes;
  SearchResult<void> outcome;
  std::exception_ptr thrown;
  std::optional<PoisonMutex::Guard> guard;
  std::optional<quernix::IndexWriter> writer;  // after the guard: dropped while it is held
  try {
    wait_for_rebuild(state);
    guard.emplace(state.mutex);
    // Taken only now: what arrived while this caller waited for the search lock joins its pass.
    changes = take_waiting();
    outcome = locked_pass(state, changes, writer);
    if (!outcome && !state.mutex.poisoned() && cured_by_rebuild(state, outcome.error())) {
      writer.reset();
      const std::uint64_t generation = state.generation;
      guard.reset();
      // The pages are on disk before their changes are queued, so the new index holds them;
      // the pass runs again over it as it would have over the old one.
      auto rebuilt = rebuild_damaged_index(state, generation, outcome.error());
      guard.emplace(state.mutex);
      outcome = rebuilt ? locked_pass(state, changes, writer) : std::unexpected(rebuilt.error());
    }
    if (state.stamps && !state.mutex.poisoned())
      note_stamps(*state.stamps, changes, outcome.has_value());
  } catch (...) {
    thrown = std::current_exception();  // the writer's drop discards the pass's uncommitted work
    if (!guard) changes = take_waiting();
    if (guard && state.stamps) note_stamps(*state.stamps, changes, false);
  }
  {
    std::lock_guard lock(queue.mutex);
    for (auto& change : changes) {
      change->outcome = outcome;
      change->thrown = thrown;
      change->done = true;
    }
    queue.running = false;
    ++queue.passes;
  }
  queue.finished.notify_all();
  // The callers need not wait for the drop (it joins the writer's threads); the next pass does,
  // as its writer cannot open before this one lets go of the index's writer lock.
  writer.reset();
}

QueuedIndexChange queue_change(SearchState& state, std::shared_ptr<QueuedChange> change) {
  {
    std::lock_guard lock(state.queue.mutex);
    state.queue.waiting.push_back(change);
  }
  return QueuedIndexChange(state, std::move(change));
}

std::shared_ptr<QueuedChange> reindex_change(SearchDoc doc) {
  auto change = std::make_shared<QueuedChange>();
  change->page_id = doc.page_id;
  change->doc = std::move(doc);
  return change;
}

}  // namespace

QueuedIndexChange::QueuedIndexChange(SearchState& state, std::shared_ptr<QueuedChange> change)
    : state_(&state), change_(std::move(change)) {}

QueuedIndexChange::QueuedIndexChange(QueuedIndexChange&& other) noexcept
    : state_(other.state_), change_(std::move(other.change_)) {}

QueuedIndexChange::~QueuedIndexChange() {
  if (!change_) return;
  try {
    (void)wait();
  } catch (...) {
  }
}

SearchResult<void> QueuedIndexChange::wait() {
  auto change = std::move(change_);
  if (!change) return {};
  auto& queue = state_->queue;
  std::unique_lock lock(queue.mutex);
  while (!change->done) {
    if (queue.running) {
      queue.finished.wait(lock);
      continue;
    }
    // No pass runs and this change is still waiting: this caller runs the next pass.
    queue.running = true;
    lock.unlock();
    run_grouped_pass(*state_);
    lock.lock();
  }
  lock.unlock();
  if (change->thrown) std::rethrow_exception(change->thrown);
  return change->outcome;
}

QueuedIndexChange queue_reindex(SearchState& state, SearchDoc doc) {
  return queue_change(state, reindex_change(std::move(doc)));
}

QueuedIndexChange queue_unindex(SearchState& state, std::string_view page_id) {
  auto change = std::make_shared<QueuedChange>();
  change->page_id = std::string(page_id);
  return queue_change(state, std::move(change));
}

QueuedIndexChange queue_read_page(SearchState& state, SearchDoc doc, PageStamp read_at,
                                  std::string file) {
  auto change = reindex_change(std::move(doc));
  change->read_at = read_at;
  change->file = std::move(file);
  return queue_change(state, std::move(change));
}

QueuedIndexChange queue_gone_file(SearchState& state, std::string path,
                                  std::optional<PageStamp> unreadable_at) {
  auto change = std::make_shared<QueuedChange>();
  change->gone_path = std::move(path);
  change->read_at = unreadable_at;
  return queue_change(state, std::move(change));
}

SearchResult<void> reindex_page_grouped(SearchState& state, SearchDoc doc) {
  return queue_reindex(state, std::move(doc)).wait();
}

SearchResult<void> unindex_page_grouped(SearchState& state, std::string_view page_id) {
  return queue_unindex(state, page_id).wait();
}

std::uint64_t grouped_passes_run(SearchState& state) {
  std::lock_guard lock(state.queue.mutex);
  return state.queue.passes;
}

SearchResult<void> reindex_page(SearchEngine& engine, const SearchDoc& doc) {
  auto writer = open_writer(engine);
  if (!writer) return std::unexpected(writer.error());
  writer->delete_term(page_id_term(engine, doc.page_id));
  if (auto r = indexing_add(engine, *writer, doc); !r) return r;
  return commit_and_reload(engine, *writer);
}

SearchResult<void> remove_page_from_index(SearchEngine& engine, std::string_view page_id) {
  auto writer = open_writer(engine);
  if (!writer) return std::unexpected(writer.error());
  writer->delete_term(page_id_term(engine, page_id));
  return commit_and_reload(engine, *writer);
}

SearchResult<void> rebuild_index_from_pages(SearchEngine& engine, const std::vector<SearchDoc>& docs) {
  auto writer = open_writer(engine);
  if (!writer) return std::unexpected(writer.error());
  if (auto r = writer->delete_all_documents(); !r)
    return std::unexpected(index_failure("failed to clear index: ", r.error()));
  for (const auto& doc : docs)
    if (auto r = indexing_add(engine, *writer, doc); !r) return r;
  return commit_and_reload(engine, *writer);
}

namespace {

// No index open, or a poisoned lock: what the logging writers pass over in silence.
bool index_closed(const SearchError& e) {
  return e.kind == SearchError::Kind::VaultNotOpen || e.kind == SearchError::Kind::Lock;
}

}  // namespace

void index_page_logged(const Page& page, SearchState& state) {
  try {
    if (auto r = reindex_page_grouped(state, build_search_doc(page)); !r && !index_closed(r.error()))
      log::error(kIndexingLog, "Search index update failed for '{}': {}", page.meta.title,
                 r.error().message());
  } catch (const std::exception&) {
    log::error(kIndexingLog, "Search index panicked while indexing '{}' — search may be stale",
               page.meta.title);
  }
}

void unindex_page_logged(SearchState& state, std::string_view page_id) {
  if (auto r = unindex_page_grouped(state, page_id); !r && !index_closed(r.error()))
    log::error(kIndexingLog, "Search index remove failed for page {}: {}", page_id,
               r.error().message());
}

void batch_index_pages(const std::vector<Page>& pages, SearchState& state) {
  if (pages.empty()) return;
  {
    auto guard = state.mutex.lock();
    if (state.mutex.poisoned() || !state.engine) return;
  }
  try {
    // Queued at once, so that one pass takes the whole list.
    std::vector<QueuedIndexChange> queued;
    queued.reserve(pages.size());
    {
      std::lock_guard lock(state.queue.mutex);
      for (const auto& page : pages) {
        auto change = reindex_change(build_search_doc(page));
        state.queue.waiting.push_back(change);
        queued.emplace_back(state, std::move(change));
      }
    }
    std::optional<SearchError> failed;
    for (auto& q : queued)
      if (auto r = q.wait(); !r && !failed && !index_closed(r.error())) failed = r.error();
    if (failed) log::error(kIndexingLog, "Search batch index failed: {}", failed->message());
  } catch (const std::exception&) {
    log::error(kIndexingLog, "Search batch index panicked — search may be stale");
  }
}

CollectedPages collect_indexed_pages(const fs::path& root, std::stop_token stop) {
  struct Read {
    SearchDoc doc;
    IndexedFile file;
    PageMeta meta;  // for the listing's order
  };
  std::vector<Read> read;
  std::string text;
  walk_page_files_at(
      root, root, PageWalkSkip::HiddenAndMedia,
      [&](const PageFileAt& file) {
        // Stamped before the read: a file changed meanwhile is read again by the follower.
        const auto stamp = core::file_stamp_at(file.dir_fd, file.name);
        if (!stamp) return;
        auto page = read_walked_page(root, file, text);
        if (!page) return;
        Read r{build_search_doc(*page),
               {page->path, page->meta.id, PageStamp::of(*stamp)},
               std::move(page->meta)};
        read.push_back(std::move(r));
      },
      stop);
  std::stable_sort(read.begin(), read.end(),
                   [](const Read& a, const Read& b) { return listed_before(a.meta, b.meta); });
  CollectedPages out;
  out.docs.reserve(read.size());
  out.files.reserve(read.size());
  for (auto& r : read) {
    out.docs.push_back(std::move(r.doc));
    out.files.push_back(std::move(r.file));
  }
  return out;
}

std::vector<SearchDoc> collect_search_docs(const fs::path& root) {
  return collect_indexed_pages(root).docs;
}

SearchResult<void> open_search_index(const fs::path& root, SearchState& state) {
  stop_following(state);
  auto opened = open_vault_index(root, false);
  if (!opened) return std::unexpected(opened.error());
  wait_for_rebuild(state);
  auto guard = state.mutex.lock();
  if (state.mutex.poisoned()) return std::unexpected(SearchError::lock());
  swap_in(state, std::move(*opened));
  return {};
}

SearchResult<std::size_t> replace_index_content(SearchState& state, const CollectedPages& pages) {
  auto replaced = with_open_index(state, [&](SearchState& s) -> SearchResult<void> {
    before_index_change(s);
    if (auto r = rebuild_index_from_pages(*s.engine, pages.docs); !r) return r;
    auto stamps = std::make_shared<IndexStamps>(
        stamps_file_of(s.engine->vault_root).value_or(fs::path()), true);
    for (const auto& file : pages.files) stamps->indexed(file);
    s.stamps = std::move(stamps);
    return {};
  });
  if (!replaced) return std::unexpected(replaced.error());
  // Pages written while they were read are found by a look over the whole tree.
  ask_whole_pass(state);
  return pages.docs.size();
}

SearchResult<void> rebuild_damaged_index(SearchState& state, std::uint64_t generation,
                                         const SearchError& why) {
  RebuildSlot slot(state);
  if (!slot.taken()) return {};
  fs::path root, dir;
  {
    auto guard = state.mutex.lock();
    if (state.mutex.poisoned()) return std::unexpected(SearchError::lock());
    if (!state.engine || state.generation != generation) return {};
    root = state.engine->vault_root;
    dir = state.engine->dir;
  }
  if (root.empty()) return std::unexpected(why);
  std::error_code ec;
  if (!fs::exists(dir / "meta.json", ec) && !ec)
    log::warn(kIndexingLog, "Search index files are gone, rebuilding them from the pages");
  else
    log::warn(kIndexingLog, "Search index corrupted, rebuilding: {}", why.message());
  auto opened = open_vault_index(root, true);
  if (!opened) {
    log::error(kIndexingLog, "Search index rebuild failed: {}", opened.error().message());
    return std::unexpected(opened.error());
  }
  {
    auto guard = state.mutex.lock();
    if (state.mutex.poisoned()) return std::unexpected(SearchError::lock());
    if (state.generation == generation) swap_in(state, std::move(*opened));
  }
  ask_whole_pass(state);
  return {};
}

SearchResult<void> use_search_engine(
    SearchState& state, const std::function<SearchResult<void>(const SearchEngine&)>& use) {
  return with_open_index(state, [&](SearchState& s) { return use(*s.engine); });
}

void open_search_index_logged(const fs::path& root, SearchState& state) {
  if (auto r = open_search_index(root, state); !r)
    log::warn(kIndexingLog, "Failed to initialize search engine: {}", r.error().message());
}

void close_search_index(SearchState& state) {
  stop_following(state);
  // A rebuild writes into the index folder until it ends.
  wait_for_rebuild(state);
  auto guard = state.mutex.lock();
  // Under the lock, with the engine about to go: nothing is indexed after this save, so it may
  // say that the table is complete.
  if (state.stamps && !state.stamps->saved_complete()) (void)state.stamps->save(true);
  state.engine.reset();
  state.stamps.reset();
  ++state.generation;
}

}  // namespace sorvel
