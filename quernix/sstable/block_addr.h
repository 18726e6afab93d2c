#pragma once
// Block addresses of a sorted-string table and their version-3 store: groups of 128 addresses,
// each a 36-byte meta (entries offset, r0, q0, byte slope a, ordinal slope b, wq, wr, P - 1)
// and bit-packed biased residuals around the fitted lines.

#include <cstdint>
#include <optional>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/owned_bytes.h"

namespace quernix {

struct BlockAddr {
  uint64_t byte_start = 0;  // [byte_start, byte_end) in the data region
  uint64_t byte_end = 0;
  uint64_t first_ordinal = 0;
  bool operator==(const BlockAddr&) const = default;
};

class BlockAddrStoreWriter {
 public:
  void push(const BlockAddr& addr);
  // Writes the pending group; nothing when there is none.
  void flush_block();
  // Appends the metas' length (8 bytes), the metas and the entries.
  void serialize(std::vector<uint8_t>& out);

 private:
  std::vector<BlockAddr> pending_;
  std::vector<uint8_t> metas_;
  std::vector<uint8_t> entries_;
};

class BlockAddrStore {
 public:
  // bytes: the metas' length, the metas and the entries.
  static IoResult<BlockAddrStore> open(OwnedBytes bytes);
  // The address of block n; nothing beyond the store or when the entries are too short;
  // a width above 56 is the corruption error.
  IoResult<std::optional<BlockAddr>> block_meta(uint64_t n) const;
  // The number of the last block whose first ordinal <= ord.
  IoResult<uint64_t> locate_with_ord(uint64_t ord) const;
  uint64_t group_count() const { return metas_.size() / 36; }

 private:
  struct Meta {
    uint64_t offset, r0, q0;
    uint32_t a, b;
    uint8_t wq, wr;
    uint32_t count;  // P
  };
  Meta meta(uint64_t g) const;
  IoResult<std::optional<BlockAddr>> get_in_group(const Meta& m, uint64_t i) const;
  OwnedBytes metas_;
  OwnedBytes entries_;
};

}  // namespace quernix
