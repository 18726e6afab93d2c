/*
 * Builds the shared record behind a searcher and sums corpus statistics over its segments. open
 * pairs each segment reader with a doc store at the same index, then the constructor checks the
 * generation and freezes everything in one const record. Each statistic asks the segments in turn
 * and gives up at the first error, so a partial sum is not returned.
 */
#include "quernix/reader/searcher.h"

#include "quernix/reader/inverted_index_reader.h"
#include "quernix/schema/term.h"

namespace quernix {

Searcher::Searcher(Schema schema, Index index, std::vector<SegmentReader> segment_readers,
                   std::vector<StoreReader> store_readers,
                   std::shared_ptr<const TrackedGeneration> generation) {
  // Compared before segment_readers is moved into the record. A null generation skips the check.
  if (generation &&
      generation->generation().segments != SearcherGeneration::segments_of(segment_readers)) {
    panic("Set of segments referenced by this Searcher and its SearcherGeneration must match");
  }
  inner_ = std::make_shared<const Inner>(Inner{std::move(schema), std::move(index),
                                               std::move(segment_readers), std::move(store_readers),
                                               std::move(generation)});
}

Result<Searcher> Searcher::open(Index index, std::vector<SegmentReader> segment_readers,
                                size_t doc_store_cache_num_blocks,
                                std::shared_ptr<const TrackedGeneration> generation) {
  std::vector<StoreReader> stores;
  stores.reserve(segment_readers.size());
  for (const SegmentReader& r : segment_readers) {
    auto store = StoreReader::open(r.store_file(), doc_store_cache_num_blocks);
    if (!store) return std::unexpected(QuernixError::from_io_error(store.error()));
    stores.push_back(std::move(*store));
  }
  // Taken in a statement of its own: the order in which arguments are initialised is not fixed, so
  // index could be moved from before its schema was read.
  Schema schema = index.schema();
  return Searcher(std::move(schema), std::move(index), std::move(segment_readers),
                  std::move(stores), std::move(generation));
}

Result<uint64_t> Searcher::total_num_tokens(Field field) const {
  uint64_t sum = 0;
  for (const SegmentReader& r : segment_readers()) {
    auto inverted = r.inverted_index(field);
    if (!inverted) return std::unexpected(inverted.error());
    sum += (*inverted)->total_num_tokens();
  }
  return sum;
}

uint64_t Searcher::total_num_docs() const {
  uint64_t sum = 0;
  // max_doc still counts deleted documents, in line with the token counts and document
  // frequencies.
  for (const SegmentReader& r : segment_readers()) sum += r.max_doc();
  return sum;
}

Result<uint64_t> Searcher::doc_freq(const Term& term) const {
  uint64_t sum = 0;
  for (const SegmentReader& r : segment_readers()) {
    // The field must be chosen here, as the inverted index looks up only the value bytes and does
    // not check the term's field.
    auto inverted = r.inverted_index(term.field());
    if (!inverted) return std::unexpected(inverted.error());
    auto df = (*inverted)->doc_freq(term);
    if (!df) return std::unexpected(QuernixError::from_io_error(df.error()));
    sum += *df;
  }
  return sum;
}

}  // namespace quernix
