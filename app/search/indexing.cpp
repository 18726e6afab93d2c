#include "app/search/indexing.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/pages/listing.h"
#include "app/pages/safe_path.h"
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
  if (!writer)
    return std::unexpected(SearchError::index("failed to create writer: " + writer.error().message()));
  return std::move(*writer);
}

quernix::Term page_id_term(const SearchEngine& engine, std::string_view page_id) {
  return quernix::Term::from_field_text(engine.fields.page_id, page_id);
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
    return std::unexpected(SearchError::index("failed to add document: " + r.error().message()));
  return {};
}

SearchResult<void> commit_and_reload(SearchEngine& engine, quernix::IndexWriter& writer) {
  if (auto r = writer.commit(); !r)
    return std::unexpected(SearchError::index("commit failed: " + r.error().message()));
  if (auto r = engine.reader.reload(); !r)
    return std::unexpected(SearchError::index("reader reload failed: " + r.error().message()));
  return {};
}

// Opens the index of the vault at `root`. The index is a cache of the pages: one that is damaged
// is deleted and rebuilt from them, and so is one that is missing while the vault has pages (a
// vault without pages just gets its empty index).
SearchResult<SearchEngine> open_vault_index(const fs::path& root) {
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
  const bool existed = fs::exists(dir / "meta.json", ec);
  auto engine = open_search_engine(dir);
  const bool missing = !existed && engine;
  bool damaged = false;
  if (!engine) {
    if (!engine.error().damaged) return std::unexpected(engine.error());
    log::warn(kIndexingLog, "Search index corrupted, rebuilding: {}", engine.error().message());
    fs::remove_all(dir, ec);  // a failure shows in the opening below
    engine = open_search_engine(dir);
    if (!engine) return std::unexpected(engine.error());
    damaged = true;
  }
  engine->vault_root = root;
  if (missing || damaged) {
    auto docs = collect_search_docs(root);
    if (!docs.empty())
      if (auto r = rebuild_index_from_pages(*engine, docs); !r) return std::unexpected(r.error());
    if (damaged || !docs.empty())
      log::info(kIndexingLog, "Search index rebuilt with {} pages", docs.size());
  }
  return engine;
}

}  // namespace

struct QueuedChange {
  std::string page_id;
  std::optional<SearchDoc> doc;  // none: a removal
  // Set by the pass that took the change, under the queue's lock.
  bool done = false;
  SearchResult<void> outcome;
  std::exception_ptr thrown;
};

namespace {

// The changes in the order they were queued, each as its single-page pass queues it. The writer
// is left to the caller, which drops it once the callers of the pass are told.
SearchResult<void> grouped_pass(SearchEngine& engine,
                                const std::vector<std::shared_ptr<QueuedChange>>& changes,
                                std::optional<quernix::IndexWriter>& writer) {
  auto opened = open_writer(engine);
  if (!opened) return std::unexpected(opened.error());
  writer.emplace(std::move(*opened));
  for (const auto& change : changes) {
    writer->delete_term(page_id_term(engine, change->page_id));
    if (change->doc)
      if (auto r = indexing_add(engine, *writer, *change->doc); !r) return r;
  }
  return commit_and_reload(engine, *writer);
}

// Runs one pass over every change waiting, the caller's own among them, under the search lock.
void run_grouped_pass(SearchState& state) {
  auto& queue = state.queue;
  auto take_waiting = [&queue] {
    std::lock_guard lock(queue.mutex);
    return std::exchange(queue.waiting, {});
  };
  std::vector<std::shared_ptr<QueuedChange>> changes;
  SearchResult<void> outcome;
  std::exception_ptr thrown;
  std::optional<PoisonMutex::Guard> guard;
  std::optional<quernix::IndexWriter> writer;  // after the guard: dropped while it is held
  try {
    guard.emplace(state.mutex);
    // Taken only now: what arrived while this caller waited for the search lock joins its pass.
    changes = take_waiting();
    if (state.mutex.poisoned())
      outcome = std::unexpected(SearchError::lock());
    else if (!state.engine)
      outcome = std::unexpected(SearchError::vault_not_open());
    else
      outcome = grouped_pass(*state.engine, changes, writer);
    if (!outcome && state.engine && !state.mutex.poisoned()) {
      writer.reset();
      // The pages are on disk before their changes are queued, so the new index holds them;
      // the pass runs again over it as it would have over the old one.
      if (auto replaced = replace_lost_index(state); !replaced)
        outcome = std::unexpected(replaced.error());
      else if (*replaced)
        outcome = grouped_pass(*state.engine, changes, writer);
    }
  } catch (...) {
    thrown = std::current_exception();  // the writer's drop discards the pass's uncommitted work
    if (!guard) changes = take_waiting();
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
  auto change = std::make_shared<QueuedChange>();
  change->page_id = doc.page_id;
  change->doc = std::move(doc);
  return queue_change(state, std::move(change));
}

QueuedIndexChange queue_unindex(SearchState& state, std::string_view page_id) {
  auto change = std::make_shared<QueuedChange>();
  change->page_id = std::string(page_id);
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
    return std::unexpected(SearchError::index("failed to clear index: " + r.error().message()));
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
  auto guard = state.mutex.lock();
  if (state.mutex.poisoned() || !state.engine || pages.empty()) return;
  std::vector<SearchDoc> docs;
  docs.reserve(pages.size());
  for (const auto& page : pages) docs.push_back(build_search_doc(page));
  try {
    auto batch = [&](SearchEngine& engine) -> SearchResult<void> {
      auto writer = open_writer(engine);
      if (!writer) return std::unexpected(writer.error());
      for (const auto& doc : docs) {
        writer->delete_term(page_id_term(engine, doc.page_id));
        if (auto r = indexing_add(engine, *writer, doc); !r) return r;
      }
      return commit_and_reload(engine, *writer);
    };
    auto r = batch(*state.engine);
    if (!r) {
      if (auto replaced = replace_lost_index(state); !replaced)
        r = std::unexpected(replaced.error());
      else if (*replaced)
        r = batch(*state.engine);
    }
    if (!r) log::error(kIndexingLog, "Search batch index failed: {}", r.error().message());
  } catch (const std::exception&) {
    log::error(kIndexingLog, "Search batch index panicked — search may be stale");
  }
}

std::vector<SearchDoc> collect_search_docs(const fs::path& root) {
  std::vector<SearchDoc> docs;
  for (const auto& summary : walk_vault_pages(root)) {
    auto page = read_page_file(root, summary.path);
    if (page) docs.push_back(build_search_doc(*page));
  }
  return docs;
}

SearchResult<void> open_search_index(const fs::path& root, SearchState& state) {
  auto engine = open_vault_index(root);
  if (!engine) return std::unexpected(engine.error());
  auto guard = state.mutex.lock();
  if (state.mutex.poisoned()) return std::unexpected(SearchError::lock());
  state.engine = std::make_unique<SearchEngine>(std::move(*engine));
  return {};
}

SearchResult<bool> replace_lost_index(SearchState& state) {
  if (!state.engine || state.engine->vault_root.empty()) return false;
  std::error_code ec;
  if (fs::exists(state.engine->dir / "meta.json", ec) || ec) return false;
  log::warn(kIndexingLog, "Search index files are gone, rebuilding them from the pages");
  auto engine = open_vault_index(state.engine->vault_root);
  if (!engine) return std::unexpected(engine.error());
  state.engine = std::make_unique<SearchEngine>(std::move(*engine));
  return true;
}

void open_search_index_logged(const fs::path& root, SearchState& state) {
  if (auto r = open_search_index(root, state); !r)
    log::warn(kIndexingLog, "Failed to initialize search engine: {}", r.error().message());
}

void close_search_index(SearchState& state) {
  auto guard = state.mutex.lock();
  state.engine.reset();
}

}  // namespace sorvel
