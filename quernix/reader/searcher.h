#pragma once
// A point-in-time view of the committed segments of one index: the segment readers of the
// segments searchable when it was built, with the schema and the index handle. Every query runs
// against one searcher: its weight takes the corpus statistics from all segments once, then each
// segment is collected with that one weight. Copies share one immutable record.
//
// A collector C offers
//   Result<C::Fruit> collect_segment(const Weight&, uint32_t segment_ord, const SegmentReader&)
//   merge_segment_results(const std::vector<C::Fruit>&) -> T or Result<T>
// and gets the per-segment results in segment order.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/index/doc_address.h"
#include "quernix/index/executor.h"
#include "quernix/index/index.h"
#include "quernix/query/bm25.h"
#include "quernix/query/query.h"
#include "quernix/reader/segment_reader.h"
#include "quernix/reader/warming.h"
#include "quernix/store/store_reader.h"

namespace quernix {

class Searcher final : public Bm25StatisticsProvider {
 public:
  // store_readers: one per segment reader, in the same order.
  // generation: the tracked generation of an index reader's searcher, whose segments must be
  // exactly those of the readers; none for a searcher built outside a reader.
  Searcher(Schema schema, Index index, std::vector<SegmentReader> segment_readers,
           std::vector<StoreReader> store_readers,
           std::shared_ptr<const TrackedGeneration> generation = nullptr);
  // Opens each segment's doc store with a cache of that many blocks; a bad store is IoError.
  static Result<Searcher> open(Index index, std::vector<SegmentReader> segment_readers,
                               size_t doc_store_cache_num_blocks,
                               std::shared_ptr<const TrackedGeneration> generation = nullptr);

  const Schema& schema() const { return inner_->schema; }
  const Index& index() const { return inner_->index; }
  const std::vector<SegmentReader>& segment_readers() const { return inner_->segment_readers; }
  // The ordinal must be below the number of segment readers.
  const SegmentReader& segment_reader(uint32_t segment_ord) const {
    return inner_->segment_readers.at(segment_ord);
  }

  const std::vector<StoreReader>& store_readers() const { return inner_->store_readers; }
  const TrackedGeneration* generation() const { return inner_->generation.get(); }
  // The stored document of a hit of this searcher.
  Result<Document> doc(DocAddress address) const {
    return inner_->store_readers.at(address.segment_ord).get(address.doc_id);
  }

  // With the index's executor, scoring from this searcher.
  template <class C>
  auto search(const Query& query, const C& collector) const {
    return search_with_executor(query, collector, *index().executor(),
                                EnableScoring::enabled_from_searcher(*this));
  }
  template <class C>
  auto search_with_executor(const Query& query, const C& collector, const Executor& executor,
                            const EnableScoring& scoring) const;

  // The statistics of BM25, summed over the segments, deleted documents included.
  Result<uint64_t> total_num_tokens(Field field) const override;
  uint64_t total_num_docs() const override;
  Result<uint64_t> doc_freq(const Term& term) const override;

 private:
  struct Inner {
    Schema schema;
    Index index;
    std::vector<SegmentReader> segment_readers;
    std::vector<StoreReader> store_readers;
    std::shared_ptr<const TrackedGeneration> generation;
  };
  std::shared_ptr<const Inner> inner_;
};

namespace detail {
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, QuernixError>> : std::true_type {};
}  // namespace detail

template <class C>
auto Searcher::search_with_executor(const Query& query, const C& collector,
                                    const Executor& executor,
                                    const EnableScoring& scoring) const {
  using Fruit = typename C::Fruit;
  using Merged = decltype(collector.merge_segment_results(std::declval<std::vector<Fruit>&>()));
  using Out = std::conditional_t<detail::IsResult<Merged>::value, Merged, Result<Merged>>;
  auto weight = query.weight(scoring);
  if (!weight) return Out(std::unexpected(std::move(weight.error())));
  const Weight& w = **weight;
  std::vector<uint32_t> ords(segment_readers().size());
  for (uint32_t i = 0; i < ords.size(); ++i) ords[i] = i;
  auto fruits = executor.map(
      [&](uint32_t ord) -> Result<Fruit> {
        return collector.collect_segment(w, ord, segment_reader(ord));
      },
      std::move(ords));
  if (!fruits) return Out(std::unexpected(std::move(fruits.error())));
  return Out(collector.merge_segment_results(*fruits));
}

}  // namespace quernix
