#pragma once
// The least recently used values under a total cost: each value is put with its cost (1 to bound
// a count, its bytes to bound a size), and the oldest go once the total passes the capacity. A
// value costing more than the whole capacity is not kept. Not thread-safe: callers hold a lock.

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

namespace quernix {

template <class V>
class LruCache {
 public:
  explicit LruCache(size_t capacity) : capacity_(capacity) {}
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // The value of key, made the most recent; nullptr when absent.
  const V* get(uint64_t key) {
    auto it = by_key_.find(key);
    if (it == by_key_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, it->second);
    return &it->second->value;
  }
  // Keeps value under key as the most recent, unless the key is kept already.
  void put(uint64_t key, V value, size_t cost) {
    if (cost > capacity_ || by_key_.contains(key)) return;
    entries_.push_front(Entry{key, std::move(value), cost});
    by_key_.emplace(key, entries_.begin());
    cost_ += cost;
    while (cost_ > capacity_) {
      cost_ -= entries_.back().cost;
      by_key_.erase(entries_.back().key);
      entries_.pop_back();
    }
  }
  size_t size() const { return entries_.size(); }
  size_t cost() const { return cost_; }

 private:
  struct Entry {
    uint64_t key;
    V value;
    size_t cost;
  };
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<uint64_t, typename std::list<Entry>::iterator> by_key_;
  size_t capacity_;
  size_t cost_ = 0;
};

}  // namespace quernix
