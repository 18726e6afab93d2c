/*
 * Builds an index reader, produces new searchers for it and swaps them in. The first build and
 * later reloads share create_searcher, which reads the metadata and opens the segments under the
 * meta lock, then warms the searcher outside it. The number drawn at the metadata read travels
 * with the searcher to SearcherCell::install, which uses it to decide between concurrent reloads.
 */
#include "quernix/reader/index_reader.h"

#include "quernix/common/log.h"
#include "quernix/index/segment.h"
#include "quernix/reader/segment_reader_cache.h"

namespace quernix {

Result<IndexReader> IndexReaderBuilder::build() {
  SearcherGenerationInventory inventory;
  auto warming = std::make_shared<WarmingState>(num_warming_threads_, std::move(warmers_), inventory);
  auto inner = std::make_shared<IndexReader::Inner>(std::move(index_), std::move(warming),
                                                    std::move(inventory),
                                                    doc_store_cache_num_blocks_);
  auto first = inner->create_searcher();
  if (!first) return std::unexpected(std::move(first.error()));
  // Built in place because the cell holds an atomic, which cannot be moved. It must be filled
  // before the watch starts, since a reload from the callback uses it at once.
  inner->current.emplace(std::move(first->searcher), first->meta_read);
  IndexReader reader(inner);
  if (reload_policy_ == ReloadPolicy::OnCommit) {
    // A weak hold: the index goes with its reader, and the reader's drop waits for a reload
    // under way (WatchRegistration), so no reload writes into the folder after it.
    auto watch = inner->index.directory().watch([weak = std::weak_ptr<IndexReader::Inner>(inner),
                                                 failed = std::move(on_watched_reload_failure_)] {
      auto inner = weak.lock();
      // Once locked, the pointer keeps the shared state alive until this reload ends.
      if (!inner) return;
      if (auto r = inner->reload(); !r) {
        log::error("quernix::reader",
                   "Error while loading searcher after commit was detected. " + r.error().debug());
        if (failed) failed(r.error());
      }
    });
    if (!watch) return std::unexpected(std::move(watch.error()));
    reader.watch_ = std::move(*watch);
  }
  return reader;
}

Searcher IndexReader::searcher() const { return inner_->current->load(); }

Result<void> IndexReader::reload() const { return inner_->reload(); }

Result<IndexReader::Built> IndexReader::Inner::create_searcher() {
  std::vector<SegmentReader> readers;
  uint64_t meta_read = 0;
  {
    // Garbage collection takes the same lock before it deletes files: the segments being opened
    // keep theirs, whichever process writes the index.
    auto lock = index.directory().acquire_lock(meta_lock_spec());
    if (!lock) return std::unexpected(QuernixError::lock_failure(std::move(lock.error())));
    auto metas = index.searchable_segment_metas();
    if (!metas) return std::unexpected(std::move(metas.error()));
    // Drawn while the lock is held, so the numbers follow the order of the reads. A failure
    // further on leaves a gap, which does no harm as only the order counts.
    meta_read = meta_read_counter.fetch_add(1, std::memory_order_acq_rel);
    readers.reserve(metas->size());
    for (SegmentMeta& meta : *metas) {
      auto r = index.segment_readers().open(Segment(index, std::move(meta)));
      if (!r) return std::unexpected(std::move(r.error()));
      readers.push_back(std::move(*r));
    }
  }
  SearcherGeneration generation;
  // Drawn after the lock is released, so two reloads may get generation ids in the opposite order
  // to their metadata reads; install therefore compares meta_read instead.
  generation.generation_id = generation_counter.fetch_add(1, std::memory_order_acq_rel);
  // Taken before the readers are moved into the searcher.
  generation.segments = SearcherGeneration::segments_of(readers);
  auto tracked = inventory.track(std::move(generation));
  auto searcher = Searcher::open(index, std::move(readers), doc_store_cache_num_blocks,
                                 std::move(tracked));
  if (!searcher) return std::unexpected(std::move(searcher.error()));
  // Warming comes before installation: if it reports an error, the new searcher is dropped and
  // never becomes current.
  if (auto w = warming_state->warm_new_searcher_generation(*searcher); !w) {
    return std::unexpected(std::move(w.error()));
  }
  return Built{std::move(*searcher), meta_read};
}

Result<void> IndexReader::Inner::reload() {
  auto next = create_searcher();
  if (!next) return std::unexpected(std::move(next.error()));
  // The result is ignored on purpose: false means that a searcher from a later read is already in
  // place, so the reload has still succeeded.
  current->install(std::move(next->searcher), next->meta_read);
  return {};
}

bool SearcherCell::install(Searcher searcher, uint64_t meta_read) {
  auto next = std::make_shared<const Entry>(Entry{std::move(searcher), meta_read});
  std::shared_ptr<const Entry> installed = current_.load();
  while (installed->meta_read < meta_read) {
    // A failed exchange loads the current entry into installed, and the loop compares again. With
    // 4 installed and 5 offered, a rival 6 that gets in first makes the exchange fail; 6 is not
    // below 5, so 5 is dropped.
    if (current_.compare_exchange_weak(installed, next)) return true;
  }
  return false;
}

}  // namespace quernix
