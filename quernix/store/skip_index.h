#pragma once
// The doc-store skip index: maps a document id to the compressed store block holding it.
// Layer 0 has one checkpoint per store block; every 8 checkpoints of a layer form a block that
// is itself one checkpoint of the next layer; the top layer is a single block.
// Serialized: VInt layer count L, L running end offsets (top layer first), the layers' bytes
// (top first). A checkpoint block: VInt n, VInt first doc start, VInt first byte start, then per
// checkpoint VInt doc delta and VInt byte delta.

#include <cstdint>
#include <optional>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/owned_bytes.h"

namespace quernix {

struct Checkpoint {
  uint32_t doc_start = 0;  // [doc_start, doc_end)
  uint32_t doc_end = 0;
  uint64_t byte_start = 0;  // [byte_start, byte_end)
  uint64_t byte_end = 0;
  bool follows(const Checkpoint& prev) const {
    return doc_start == prev.doc_end && byte_start == prev.byte_end;
  }
  bool operator==(const Checkpoint&) const = default;
};

class SkipIndexBuilder {
 public:
  // Adds the checkpoint of the block just written; it must follow the previous one
  // ("assertion failed: checkpoint.follows(prev_checkpoint)").
  void insert(Checkpoint checkpoint);
  // Consumes the builder's content.
  void serialize_into(std::vector<uint8_t>& out);

 private:
  struct Layer {
    std::vector<uint8_t> bytes;
    std::vector<Checkpoint> block;
  };
  static std::optional<Checkpoint> serialize_checkpoint_block(Layer& layer);
  static void push(Layer& layer, Checkpoint c);
  std::vector<Layer> layers_;
};

// Iterates the checkpoints of one layer's bytes.
class LayerCursor {
 public:
  explicit LayerCursor(OwnedBytes bytes) : rest_(std::move(bytes)) {}
  // The next checkpoint, nothing at the end of the layer, or the corruption error.
  IoResult<std::optional<Checkpoint>> next();

 private:
  OwnedBytes rest_;
  std::vector<Checkpoint> block_;
  size_t pos_ = 0;
  bool finished_ = false;
};

class SkipIndex {
 public:
  // Slices a serialized skip index into its layers; offsets that do not fit the data are the
  // corruption error.
  static IoResult<SkipIndex> open(OwnedBytes data);

  size_t layer_count() const { return layers_.size(); }
  // The layer-0 checkpoint containing doc; the empty checkpoint for an index without layers;
  // nothing when doc lies beyond the last block.
  IoResult<std::optional<Checkpoint>> seek(uint32_t doc) const;
  // A cursor over the checkpoints of layer 0 (the store blocks), in order.
  LayerCursor checkpoints() const;

 private:
  std::vector<OwnedBytes> layers_;  // top layer first
};

}  // namespace quernix
