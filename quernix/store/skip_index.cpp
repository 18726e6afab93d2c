/*
 * Builds and reads a layered index from documents to byte ranges. The builder groups checkpoints
 * in blocks of 8; a full block is serialised and becomes one checkpoint of the layer above, whose
 * byte range points into the layer below. Finishing flushes partial blocks upward and writes the
 * layers top first. SkipIndex::open cuts the bytes back into layers, and seek descends through
 * them, with LayerCursor decoding one block at a time.
 */
#include "quernix/store/skip_index.h"

#include "quernix/common/vint.h"

namespace quernix {

void SkipIndexBuilder::push(Layer& layer, Checkpoint c) {
  if (!layer.block.empty() && !c.follows(layer.block.back())) {
    panic("assertion failed: checkpoint.follows(prev_checkpoint)");
  }
  layer.block.push_back(c);
}

std::optional<Checkpoint> SkipIndexBuilder::serialize_checkpoint_block(Layer& layer) {
  if (layer.block.empty()) return std::nullopt;
  const uint64_t start = layer.bytes.size();
  const Checkpoint& first = layer.block.front();
  const Checkpoint& last = layer.block.back();
  VInt::write(layer.block.size(), layer.bytes);
  VInt::write(first.doc_start, layer.bytes);
  VInt::write(first.byte_start, layer.bytes);
  for (const Checkpoint& c : layer.block) {
    // Only lengths are stored, since each checkpoint starts where the one before it ended.
    // Documents 0 to 2 over bytes 0 to 15 become count 1, starts 0 and 0, lengths 2 and 15.
    VInt::write(static_cast<uint32_t>(c.doc_end - c.doc_start), layer.bytes);
    VInt::write(c.byte_end - c.byte_start, layer.bytes);
  }
  Checkpoint out{first.doc_start, last.doc_end, start, layer.bytes.size()};
  layer.block.clear();
  return out;
}

void SkipIndexBuilder::insert(Checkpoint checkpoint) {
  // A full block sends one checkpoint up, which may fill the next layer in turn: the 8th insert
  // creates layer 1, the 64th creates layer 2.
  for (size_t k = 0;; ++k) {
    if (k == layers_.size()) layers_.emplace_back();
    push(layers_[k], checkpoint);
    if (layers_[k].block.size() < 8) return;
    checkpoint = *serialize_checkpoint_block(layers_[k]);
  }
}

void SkipIndexBuilder::serialize_into(std::vector<uint8_t>& out) {
  std::optional<Checkpoint> carried;
  for (Layer& layer : layers_) {
    // Going bottom up lets the checkpoint of a partial block reach the layer above before that
    // layer is flushed. The one from the top layer is dropped, as its single block needs no
    // parent.
    if (carried) push(layer, *carried);
    carried = serialize_checkpoint_block(layer);
  }
  VInt::write(layers_.size(), out);
  uint64_t offset = 0;
  // These are cumulative ends, not sizes: layers of 5 and 20 bytes, top first, give 5 and 25.
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    offset += it->bytes.size();
    VInt::write(offset, out);
  }
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    out.insert(out.end(), it->bytes.begin(), it->bytes.end());
  }
  layers_.clear();
}

IoResult<std::optional<Checkpoint>> LayerCursor::next() {
  if (pos_ >= block_.size()) {
    if (finished_ || rest_.empty()) return std::optional<Checkpoint>{};
    block_.clear();
    pos_ = 0;
    ByteSpan s = rest_.span();
    auto n = VInt::read_u32(s);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(invalid_data("Corrupted data. Empty checkpoint block"));
    auto doc = VInt::read_u32(s);
    if (!doc) return std::unexpected(doc.error());
    auto byte = VInt::read_u64(s);
    if (!byte) {
      // A cut first byte offset ends the layer quietly.
      finished_ = true;
      return std::optional<Checkpoint>{};
    }
    uint32_t d = *doc;
    uint64_t b = *byte;
    for (uint32_t i = 0; i < *n; ++i) {
      auto dd = VInt::read_u32(s);
      if (!dd) return std::unexpected(dd.error());
      auto bd = VInt::read_u64(s);
      if (!bd) return std::unexpected(bd.error());
      Checkpoint c{d, static_cast<uint32_t>(d + *dd), b, b + *bd};
      block_.push_back(c);
      d = c.doc_end;
      b = c.byte_end;
    }
    rest_.advance(rest_.size() - s.size());
  }
  return block_[pos_++];
}

IoResult<SkipIndex> SkipIndex::open(OwnedBytes data) {
  ByteSpan s = data.span();
  auto count = VInt::read_u64(s);
  if (!count) return std::unexpected(count.error());
  std::vector<uint64_t> ends;
  for (uint64_t i = 0; i < *count; ++i) {
    auto end = VInt::read_u64(s);
    if (!end) return std::unexpected(end.error());
    if (!ends.empty() && *end < ends.back()) {
      return std::unexpected(invalid_data("Corrupted data. Skip index layer offsets decrease"));
    }
    ends.push_back(*end);
  }
  // What s has left after the header is the layer data, and the ends are counted from there.
  OwnedBytes layer_data = data.slice_from(data.size() - s.size());
  SkipIndex index;
  uint64_t start = 0;
  for (uint64_t end : ends) {
    if (end > layer_data.size()) {
      return std::unexpected(invalid_data("Corrupted data. Skip index layer beyond the data"));
    }
    index.layers_.push_back(layer_data.slice(start, end));
    start = end;
  }
  return index;
}

IoResult<std::optional<Checkpoint>> SkipIndex::seek(uint32_t doc) const {
  if (layers_.empty()) return std::optional<Checkpoint>(Checkpoint{});
  uint64_t offset = 0;
  Checkpoint found;
  for (const OwnedBytes& layer : layers_) {
    if (offset > layer.size()) {
      return std::unexpected(invalid_data("Corrupted data. Skip index offset beyond its layer"));
    }
    LayerCursor cursor(layer.slice_from(offset));
    std::optional<Checkpoint> hit;
    for (;;) {
      auto c = cursor.next();
      if (!c) return std::unexpected(c.error());
      if (!*c) break;
      // Ranges ascend, so the first one ending after doc is taken; a doc equal to doc_end belongs
      // to a later range.
      if ((*c)->doc_end > doc) {
        hit = **c;
        break;
      }
    }
    if (!hit) return std::optional<Checkpoint>{};
    found = *hit;
    // In an upper layer byte_start is where the child block begins in the next layer; in the last
    // layer it is a position in the store and is returned, not followed.
    offset = found.byte_start;
  }
  return std::optional<Checkpoint>(found);
}

LayerCursor SkipIndex::checkpoints() const {
  return LayerCursor(layers_.empty() ? OwnedBytes() : layers_.back());
}

}  // namespace quernix
