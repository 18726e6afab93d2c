#include "quernix/fst/stream_heap.h"

#include <algorithm>

namespace quernix {

namespace {
// A "greater" ordering, so that the standard heap keeps the smallest slot on top. Equal keys
// come out in stream (segment) order, whatever their ordinals: the term merger relies on it.
bool after(const StreamHeap::Slot& a, const StreamHeap::Slot& b) {
  if (a.key != b.key) return b.key < a.key;
  return a.stream > b.stream;
}
}  // namespace

FstResult<StreamHeap> StreamHeap::create(std::vector<FstStream> streams) {
  StreamHeap h;
  h.streams_ = std::move(streams);
  for (size_t i = 0; i < h.streams_.size(); ++i) {
    if (auto r = h.refill(Slot{i, {}, 0}); !r) return std::unexpected(r.error());
  }
  return h;
}

std::optional<StreamHeap::Slot> StreamHeap::pop() {
  if (heap_.empty()) return std::nullopt;
  std::pop_heap(heap_.begin(), heap_.end(), after);
  Slot s = std::move(heap_.back());
  heap_.pop_back();
  return s;
}

FstResult<void> StreamHeap::refill(Slot slot) {
  FstStream& stream = streams_[slot.stream];
  auto more = stream.next();
  if (!more) return std::unexpected(more.error());
  if (!*more) return {};
  slot.key.assign(stream.key().begin(), stream.key().end());
  slot.output = stream.output();
  heap_.push_back(std::move(slot));
  std::push_heap(heap_.begin(), heap_.end(), after);
  return {};
}

}  // namespace quernix
