#pragma once
// Searcher generations and warming. Every searcher an index reader builds carries a generation:
// the segments it reads (with their delete opstamps) and a number unique within the reader. An
// inventory lists the generations still in use. Warmers, when a reader is given any, see every
// new searcher before it is published, and a background thread tells them which generations are
// still alive once one they warmed has gone. This system registers no warmer: warming then
// returns at once and no thread is started.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/index/index_meta.h"

namespace quernix {

class Searcher;
class SegmentReader;

struct SearcherGeneration {
  std::map<SegmentId, std::optional<Opstamp>> segments;
  uint64_t generation_id = 0;

  static std::map<SegmentId, std::optional<Opstamp>> segments_of(
      const std::vector<SegmentReader>& readers);
};

class SearcherGenerationInventory;

// A generation while it is in use: every Searcher copy of one searcher shares this record, and
// the generation is live until the last one is released.
class TrackedGeneration {
 public:
  ~TrackedGeneration();
  TrackedGeneration(const TrackedGeneration&) = delete;
  TrackedGeneration& operator=(const TrackedGeneration&) = delete;
  const SearcherGeneration& generation() const { return generation_; }

 private:
  friend class SearcherGenerationInventory;
  struct Registry;
  TrackedGeneration(std::shared_ptr<Registry> registry, SearcherGeneration generation)
      : registry_(std::move(registry)), generation_(std::move(generation)) {}
  std::shared_ptr<Registry> registry_;
  SearcherGeneration generation_;
};

using LiveGenerations = std::vector<std::shared_ptr<const TrackedGeneration>>;

// Copies share one registry. Dead entries are purged by the first operation that finds at most
// half of the entries alive.
class SearcherGenerationInventory {
 public:
  SearcherGenerationInventory();
  std::shared_ptr<const TrackedGeneration> track(SearcherGeneration generation) const;
  // The generations still alive, in registry order.
  LiveGenerations list() const;
  // Entries, dead ones not yet purged included.
  size_t num_entries() const;

 private:
  std::shared_ptr<TrackedGeneration::Registry> registry_;
};

// Warmers are shared by the reader's threads and must be safe to call from several.
class Warmer {
 public:
  virtual ~Warmer() = default;
  // Before the searcher is published; an error discards the new searcher.
  virtual Result<void> warm(const Searcher& searcher) = 0;
  // On the warming GC thread, with the generations still alive.
  virtual void garbage_collect(const LiveGenerations& live) = 0;
};

// The reader holds its warmers weakly: their creator keeps them alive. Made shared: the GC
// thread holds the state weakly.
class WarmingState : public std::enable_shared_from_this<WarmingState> {
 public:
  WarmingState(size_t num_warming_threads, std::vector<std::weak_ptr<Warmer>> warmers,
               SearcherGenerationInventory inventory);
  ~WarmingState();
  WarmingState(const WarmingState&) = delete;
  WarmingState& operator=(const WarmingState&) = delete;

  // Hands the searcher to every live warmer, on at most num_warming_threads threads, and starts
  // the GC thread with the first warming that finds one. Warmings never overlap.
  Result<void> warm_new_searcher_generation(const Searcher& searcher);
  // One GC pass (the GC thread runs one per second).
  void collect_garbage();

  std::unordered_set<uint64_t> warmed_generation_ids() const;
  bool gc_thread_started() const;

 private:
  struct GcControl;
  std::vector<std::shared_ptr<Warmer>> prune_warmers();
  void collect_garbage_locked();
  static void gc_loop(std::weak_ptr<WarmingState> state, std::shared_ptr<GcControl> control);

  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<Warmer>> warmers_;
  std::unordered_set<uint64_t> warmed_generation_ids_;
  SearcherGenerationInventory inventory_;
  size_t num_warming_threads_;
  std::shared_ptr<GcControl> gc_;
};

}  // namespace quernix
