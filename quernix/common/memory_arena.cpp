#include "quernix/common/memory_arena.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/mman.h>

#include "quernix/common/error.h"

namespace quernix {

namespace {
uint32_t block_size(uint32_t block_num) { return 1u << std::min<uint32_t>(block_num, 15); }

// Pages of dropped arenas, zeroed again, for the arenas made next. Each small commit builds a few
// segments of a few pages each, and unmapping a page costs more than clearing the part of it
// that was used: the kernel interrupts every processor that ran one of the process's threads to
// drop the page from its address cache, and the next arena faults the page in anew. Only pages
// used up to a quarter are kept, at most 16, so the pool holds little memory and clearing a page
// costs little; the pages of a large segment are unmapped.
class PagePool {
 public:
  static PagePool& instance() {
    static PagePool* pool = new PagePool;  // never destroyed: arenas may outlive static objects
    return *pool;
  }
  uint8_t* take() {
    std::lock_guard lock(mutex_);
    if (pages_.empty()) return nullptr;
    uint8_t* p = pages_.back();
    pages_.pop_back();
    return p;
  }
  // False when the page is not kept; the caller unmaps it then.
  bool give(uint8_t* page, uint32_t used) {
    if (used > kMaxKeptUse) return false;
    {
      std::lock_guard lock(mutex_);
      if (pages_.size() >= kMaxPages) return false;
    }
    std::memset(page, 0, used);
    std::lock_guard lock(mutex_);
    if (pages_.size() >= kMaxPages) return false;
    pages_.push_back(page);
    return true;
  }

 private:
  static constexpr size_t kMaxPages = 16;
  static constexpr uint32_t kMaxKeptUse = kArenaPageSize / 4;
  std::mutex mutex_;
  std::vector<uint8_t*> pages_;
};
}  // namespace

void MemoryArena::FreePage::operator()(uint8_t* p) const { ::munmap(p, kArenaPageSize); }

// No page until the first allocation: a writer holds several arenas that a small segment never
// uses, and each page is a megabyte to fault in and clear per segment.
MemoryArena::MemoryArena(uint32_t max_pages) : max_pages_(max_pages) {}

MemoryArena::~MemoryArena() {
  for (size_t i = 0; i < pages_.size(); ++i) {
    const uint32_t used = i + 1 == pages_.size() ? last_len_ : used_[i];
    if (PagePool::instance().give(pages_[i].get(), used)) static_cast<void>(pages_[i].release());
  }
}

uint32_t MemoryArena::add_page(uint32_t len) {
  const size_t page_id = pages_.size();
  if (page_id >= max_pages_) panic("assertion failed: page_id < 4096");
  // A map of its own rather than calloc: once the allocator's map threshold has grown past a
  // megabyte (a larger block was freed), calloc serves pages from the heap and clears each one
  // whole, while a segment of one page touches a few kilobytes of it. Fresh anonymous pages are
  // zero and cost nothing until touched. An arena that needs a second page is filling a large
  // segment and will touch its pages whole: from then on each page is mapped in at once, in
  // one call instead of a fault for every 4 KiB.
  void* mapped = PagePool::instance().take();
  if (mapped == nullptr) {
    const int populate = page_id == 0 ? 0 : MAP_POPULATE;
    mapped = ::mmap(nullptr, kArenaPageSize, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
  }
  used_.reserve(pages_.size() + 1);
  pages_.emplace_back(static_cast<uint8_t*>(mapped));
  if (page_id > 0) used_.push_back(last_len_);
  last_len_ = len;
  return static_cast<uint32_t>(page_id) << 20;
}

uint32_t MemoryArena::allocate_space(uint32_t len) {
  if (len > kArenaPageSize) panic("allocation larger than an arena page");
  if (pages_.empty() || static_cast<uint64_t>(last_len_) + len > kArenaPageSize) return add_page(len);
  uint32_t addr = (static_cast<uint32_t>(pages_.size() - 1) << 20) + last_len_;
  last_len_ += len;
  return addr;
}

ArenaBucketTable ArenaBucketTable::with_capacity(size_t capacity) {
  size_t len = 1;
  while (len * 2 <= std::max<size_t>(capacity, 1)) len *= 2;
  ArenaBucketTable m;
  m.table_.assign(len, Bucket{});
  m.mask_ = len - 1;
  return m;
}

size_t ArenaBucketTable::insert_bucket(uint32_t hash, uint32_t addr) {
  size_t pos = (static_cast<size_t>(hash) + 1) & mask_;
  while (table_[pos].addr != kArenaNullAddress) pos = (pos + 1) & mask_;
  table_[pos] = Bucket{addr, hash};
  occupied_ += 1;
  return pos;
}

void ArenaBucketTable::resize() {
  const size_t len = std::max<size_t>(table_.size() * 2, 8);
  std::vector<Bucket> old = std::move(table_);
  table_.assign(len, Bucket{});
  mask_ = len - 1;
  for (const Bucket& b : old) {
    if (b.addr == kArenaNullAddress) continue;
    size_t pos = (static_cast<size_t>(b.hash) + 1) & mask_;
    while (table_[pos].addr != kArenaNullAddress) pos = (pos + 1) & mask_;
    table_[pos] = b;
  }
}

void ExpUnrolledLinkedList::extend_from_slice(MemoryArena& arena, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    if (remaining_cap == 0) {
      block_num += 1;
      const uint32_t cap = block_size(block_num);
      const uint32_t addr = arena.allocate_space(cap + 4);
      if (head == kArenaNullAddress) {
        head = addr;
      } else {
        arena.write_u32(tail, addr);  // tail sits on the link bytes of the full block
      }
      tail = addr;
      remaining_cap = static_cast<uint16_t>(cap);
    }
    const size_t n = std::min<size_t>(remaining_cap, bytes.size());
    uint8_t* out = arena.data(tail);
    // Most appends are a VInt of a few bytes at a block's end: a call into memcpy for them costs
    // more than the copy.
    if (n <= 8) {
      for (size_t i = 0; i < n; ++i) out[i] = bytes[i];
    } else {
      std::memcpy(out, bytes.data(), n);
    }
    tail += static_cast<uint32_t>(n);
    remaining_cap = static_cast<uint16_t>(remaining_cap - n);
    bytes = bytes.subspan(n);
  }
}

void ExpUnrolledLinkedList::read_to_end(const MemoryArena& arena, std::vector<uint8_t>& out) const {
  if (head == kArenaNullAddress) return;
  uint32_t addr = head;
  for (uint32_t k = 3; k < block_num; ++k) {
    const uint32_t size = block_size(k);
    const uint8_t* p = arena.data(addr);
    out.insert(out.end(), p, p + size);
    addr = arena.read_u32(addr + size);
  }
  const uint32_t filled = block_size(block_num) - remaining_cap;
  const uint8_t* p = arena.data(addr);
  out.insert(out.end(), p, p + filled);
}

}  // namespace quernix
