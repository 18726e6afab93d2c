#pragma once
// The read side's entry point: it keeps the current searcher of an index and replaces it after
// a commit, when its owner reloads it and, under the on-commit policy, when the directory sees
// meta.json change. Taking the current searcher never waits for a reload.
//
// Two reloads may run at once (the owner's after a commit and the watched one). Each reads
// meta.json under the meta lock, so the reads are ordered; a reload installs its searcher only
// when no searcher of a later read is installed already, and a slow reload can never put an
// older view back over a newer one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/directory/directory.h"
#include "quernix/index/index.h"
#include "quernix/reader/searcher.h"
#include "quernix/reader/warming.h"

namespace quernix {

enum class ReloadPolicy : uint8_t { Manual = 0, OnCommit = 1 };

// The current searcher with the order of the meta.json read it was built from. Readers never
// wait; an install never replaces a searcher of a later read.
class SearcherCell {
 public:
  SearcherCell(Searcher searcher, uint64_t meta_read)
      : current_(std::make_shared<const Entry>(Entry{std::move(searcher), meta_read})) {}
  Searcher load() const { return current_.load()->searcher; }
  // False when a searcher of a later read is in place: this one is dropped.
  bool install(Searcher searcher, uint64_t meta_read);

 private:
  struct Entry {
    Searcher searcher;
    uint64_t meta_read;
  };
  std::atomic<std::shared_ptr<const Entry>> current_;
};

class IndexReader;

class IndexReaderBuilder {
 public:
  // Defaults: on-commit reload, one warming thread, 100 cached doc-store blocks per segment, no
  // warmer.
  explicit IndexReaderBuilder(const Index& index) : index_(index) {}

  IndexReaderBuilder& reload_policy(ReloadPolicy policy) {
    reload_policy_ = policy;
    return *this;
  }
  // Held weakly: the caller keeps its warmers alive.
  IndexReaderBuilder& warmers(std::vector<std::weak_ptr<Warmer>> warmers) {
    warmers_ = std::move(warmers);
    return *this;
  }
  IndexReaderBuilder& num_warming_threads(size_t n) {
    num_warming_threads_ = n;
    return *this;
  }
  IndexReaderBuilder& doc_store_cache_num_blocks(size_t n) {
    doc_store_cache_num_blocks_ = n;
    return *this;
  }
  // Called (on the watch's thread, after the error is logged) when a reload that the on-commit
  // policy started fails; the previous searcher stays.
  IndexReaderBuilder& on_watched_reload_failure(std::function<void(const QuernixError&)> f) {
    on_watched_reload_failure_ = std::move(f);
    return *this;
  }

  // Uses the builder up. Fails rather than give a reader without a searcher.
  Result<IndexReader> build();

 private:
  std::vector<std::weak_ptr<Warmer>> warmers_;
  Index index_;
  size_t num_warming_threads_ = 1;
  size_t doc_store_cache_num_blocks_ = 100;
  ReloadPolicy reload_policy_ = ReloadPolicy::OnCommit;
  std::function<void(const QuernixError&)> on_watched_reload_failure_;
};

class IndexReader {
 public:
  // The current searcher; lock-free, never touches the directory.
  Searcher searcher() const;
  // A searcher of the current meta.json; on failure the previous searcher stays.
  Result<void> reload() const;

  const WarmingState& warming_state() const { return *inner_->warming_state; }
  const SearcherGenerationInventory& generation_inventory() const { return inner_->inventory; }

 private:
  friend class IndexReaderBuilder;
  struct Built {
    Searcher searcher;
    uint64_t meta_read;  // order of the meta.json read it was built from
  };
  struct Inner {
    Index index;
    std::shared_ptr<WarmingState> warming_state;
    std::atomic<uint64_t> generation_counter{0};
    std::atomic<uint64_t> meta_read_counter{0};
    SearcherGenerationInventory inventory;
    size_t doc_store_cache_num_blocks;
    std::optional<SearcherCell> current;  // set once the first searcher is built

    Inner(Index i, std::shared_ptr<WarmingState> w, SearcherGenerationInventory inv, size_t cache)
        : index(std::move(i)),
          warming_state(std::move(w)),
          inventory(std::move(inv)),
          doc_store_cache_num_blocks(cache) {}
    Result<Built> create_searcher();
    Result<void> reload();
  };
  explicit IndexReader(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<Inner> inner_;
  // Present under the on-commit policy; dropping it ends the watch. Declared last so that it
  // goes first.
  std::optional<WatchRegistration> watch_;
};

}  // namespace quernix
