#pragma once

// The stamps that order every operation of one index writer. The counter is shared by the
// writer and its segment updater; stamping returns the value before the increment, so stamps
// seen by one caller increase strictly but need not be consecutive.

#include <atomic>
#include <memory>

#include "quernix/index/index_meta.h"

namespace quernix {

class OpstampCounter {
 public:
  explicit OpstampCounter(Opstamp start) : next_(start) {}
  Opstamp stamp() { return next_.fetch_add(1, std::memory_order_seq_cst); }
  Opstamp peek() const { return next_.load(std::memory_order_seq_cst); }

 private:
  std::atomic<Opstamp> next_;
};

using SharedOpstampCounter = std::shared_ptr<OpstampCounter>;

}  // namespace quernix
