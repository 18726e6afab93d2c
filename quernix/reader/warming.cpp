/*
 * Tracks which searcher generations are in use and runs warmers over new searchers. track() puts a
 * weak entry into a registry, and the destructor that follows the last shared reference lowers the
 * live count. A warming records the generation's id and calls the live warmers; a background loop
 * later compares the recorded ids with the inventory and calls garbage_collect once one has gone.
 * mutex_ keeps warmings and collections apart, while GcControl has its own mutex for starting and
 * stopping the thread.
 */
#include "quernix/reader/warming.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "quernix/common/thread.h"
#include "quernix/index/executor.h"
#include "quernix/reader/searcher.h"
#include "quernix/reader/segment_reader.h"

namespace quernix {

std::map<SegmentId, std::optional<Opstamp>> SearcherGeneration::segments_of(
    const std::vector<SegmentReader>& readers) {
  std::map<SegmentId, std::optional<Opstamp>> segments;
  for (const SegmentReader& r : readers) segments.emplace(r.segment_id(), r.delete_opstamp());
  return segments;
}

// Held by the inventories and by each tracked generation, so a generation may outlive the
// inventory that made it.
struct TrackedGeneration::Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::weak_ptr<const TrackedGeneration>> entries;
  size_t live = 0;

  // Taken by every operation: once at most half of the entries are alive, the dead ones go
  // (the last entry fills each gap).
  std::unique_lock<std::mutex> lock() {
    std::unique_lock l(mutex);
    // Four entries with two alive are purged; with three alive they are left.
    if (!entries.empty() && entries.size() >= 2 * live) {
      for (size_t i = 0; i < entries.size();) {
        if (entries[i].expired()) {
          // i stays put, since the entry moved into the gap has not been looked at yet.
          entries[i] = std::move(entries.back());
          entries.pop_back();
        } else {
          ++i;
        }
      }
    }
    return l;
  }
};

TrackedGeneration::~TrackedGeneration() {
  // This generation's weak entry has already expired, yet live still counts it when lock() decides
  // on a purge.
  auto l = registry_->lock();
  --registry_->live;
  registry_->changed.notify_all();
}

SearcherGenerationInventory::SearcherGenerationInventory()
    : registry_(std::make_shared<TrackedGeneration::Registry>()) {}

std::shared_ptr<const TrackedGeneration> SearcherGenerationInventory::track(
    SearcherGeneration generation) const {
  // make_shared cannot reach the private constructor, hence the plain new.
  std::shared_ptr<const TrackedGeneration> tracked(
      new TrackedGeneration(registry_, std::move(generation)));
  auto l = registry_->lock();
  registry_->entries.push_back(tracked);
  ++registry_->live;
  registry_->changed.notify_all();
  return tracked;
}

LiveGenerations SearcherGenerationInventory::list() const {
  // Declared before the lock and so destroyed after it: dropping a last reference runs
  // ~TrackedGeneration, which takes this same mutex.
  LiveGenerations out;
  auto l = registry_->lock();
  for (const auto& e : registry_->entries) {
    if (auto g = e.lock()) out.push_back(std::move(g));
  }
  return out;
}

size_t SearcherGenerationInventory::num_entries() const {
  auto l = registry_->lock();
  return registry_->entries.size();
}

// Owned jointly by the state and the thread, so the thread can still lock it and read stop once
// the state is gone.
struct WarmingState::GcControl {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};

WarmingState::WarmingState(size_t num_warming_threads, std::vector<std::weak_ptr<Warmer>> warmers,
                           SearcherGenerationInventory inventory)
    : warmers_(std::move(warmers)),
      inventory_(std::move(inventory)),
      num_warming_threads_(num_warming_threads),
      gc_(std::make_shared<GcControl>()) {}

WarmingState::~WarmingState() {
  // The GC thread ends with the state it serves. The last reference may be the one its own
  // pass held: then it cannot wait for itself and is left to end on its own.
  std::unique_lock l(gc_->mutex);
  gc_->stop = true;
  gc_->wake.notify_all();
  if (!gc_->thread.joinable()) return;
  if (gc_->thread.get_id() == std::this_thread::get_id()) {
    gc_->thread.detach();
    return;
  }
  // Joining under the lock would deadlock, as the loop needs this mutex to see stop and return.
  std::thread t = std::move(gc_->thread);
  l.unlock();
  t.join();
}

// Needs mutex_ held. The strong references returned keep the warmers alive through the calls that
// follow.
std::vector<std::shared_ptr<Warmer>> WarmingState::prune_warmers() {
  std::vector<std::shared_ptr<Warmer>> live;
  std::vector<std::weak_ptr<Warmer>> kept;
  for (const auto& w : warmers_) {
    if (auto s = w.lock()) {
      kept.push_back(s);
      live.push_back(std::move(s));
    }
  }
  warmers_ = std::move(kept);
  return live;
}

Result<void> WarmingState::warm_new_searcher_generation(const Searcher& searcher) {
  std::lock_guard l(mutex_);
  std::vector<std::shared_ptr<Warmer>> live = prune_warmers();
  if (live.empty()) return {};
  {
    std::lock_guard g(gc_->mutex);
    if (!gc_->thread.joinable()) {
      try {
        // weak_from_this() needs a state owned by a shared_ptr; otherwise it is empty and the loop
        // ends at its first pass.
        gc_->thread = std::thread(gc_loop, weak_from_this(), gc_);
      } catch (const std::system_error&) {
        return std::unexpected(QuernixError::with_text(QuernixError::Kind::SystemError,
                                                       "Failed to spawn warmer GC thread"));
      }
    }
  }
  // Recorded before the warmers run, so a generation whose warming fails still leads to a
  // collection when it goes.
  if (const TrackedGeneration* g = searcher.generation()) {
    warmed_generation_ids_.insert(g->generation().generation_id);
  }
  // Three warmers with two threads get a pool of two. A single warmer, or a thread setting of 0 or
  // 1, runs without a pool.
  const size_t n = std::min(live.size(), num_warming_threads_);
  Executor executor = Executor::single_thread();
  if (n > 1) {
    auto pool = Executor::multi_thread(n, "quernix-warm-");
    if (!pool) return std::unexpected(std::move(pool.error()));
    executor = std::move(*pool);
  }
  auto warmed = executor.map(
      [&searcher](std::shared_ptr<Warmer> warmer) -> Result<bool> {
        if (auto r = warmer->warm(searcher); !r) return std::unexpected(std::move(r.error()));
        return true;
      },
      std::move(live));
  if (!warmed) return std::unexpected(std::move(warmed.error()));
  return {};
}

void WarmingState::collect_garbage() {
  std::lock_guard l(mutex_);
  collect_garbage_locked();
}

void WarmingState::collect_garbage_locked() {
  const LiveGenerations live = inventory_.list();
  std::unordered_set<uint64_t> live_ids;
  for (const auto& g : live) live_ids.insert(g->generation().generation_id);
  // With 1 and 2 recorded and 2 and 3 alive, 1 has gone: the warmers are called and the record
  // becomes 2 and 3. An empty record counts as all alive, so nothing happens before the first
  // warming.
  const bool all_alive = std::all_of(warmed_generation_ids_.begin(), warmed_generation_ids_.end(),
                                     [&](uint64_t id) { return live_ids.contains(id); });
  if (all_alive) return;
  for (const auto& warmer : prune_warmers()) warmer->garbage_collect(live);
  warmed_generation_ids_ = std::move(live_ids);
}

void WarmingState::gc_loop(std::weak_ptr<WarmingState> state, std::shared_ptr<GcControl> control) {
  set_current_thread_name("quernix-warm-gc");
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now() + std::chrono::seconds(1);
  std::unique_lock l(control->mutex);
  // The wait gives true once stop is set and false at the deadline, which starts a pass.
  while (!control->wake.wait_until(l, next, [&] { return control->stop; })) {
    // Unlocked for the pass: if s turns out to be the last reference, the destructor runs on this
    // thread and takes the same mutex.
    l.unlock();
    {
      std::shared_ptr<WarmingState> s = state.lock();
      if (!s) return;
      s->collect_garbage();
    }  // possibly the last reference: the state then goes here
    l.lock();
    // An overrun pass is followed by the next at once; missed ticks are not made up.
    next = std::max(next + std::chrono::seconds(1), Clock::now());
  }
}

std::unordered_set<uint64_t> WarmingState::warmed_generation_ids() const {
  std::lock_guard l(mutex_);
  return warmed_generation_ids_;
}

bool WarmingState::gc_thread_started() const {
  std::lock_guard l(gc_->mutex);
  return gc_->thread.joinable();
}

}  // namespace quernix
