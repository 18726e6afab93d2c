#pragma once
// The three codecs of a block of unsigned 64-bit values (column values, term ordinals and the
// start offsets of multivalued indexes): statistics, size estimates, the choice among codecs,
// the writers, and the loaders that turn such a block back into a reader.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quernix/columnar/column_values.h"
#include "quernix/common/bitpacker.h"
#include "quernix/common/error.h"
#include "quernix/common/owned_bytes.h"
#include "quernix/common/vint.h"

namespace quernix::columnar {

enum class CodecType : uint8_t { Bitpacked = 0, Linear = 1, BlockwiseLinear = 2 };

inline constexpr size_t kLinearBlockLen = 512;

struct ColumnStats {
  uint64_t gcd = 1;
  uint64_t min_value = 0;
  uint64_t max_value = 0;
  uint32_t num_rows = 0;

  // Four VInts: min, gcd, (max - min) / gcd, num_rows.
  void serialize(std::vector<uint8_t>& out) const;
  size_t num_bytes() const;
  // "GCD of 0 is forbidden"; VInt errors. num_rows keeps its low 32 bits.
  static IoResult<ColumnStats> deserialize(ByteSpan& data);
  bool operator==(const ColumnStats&) const = default;
};

class StatsCollector {
 public:
  void collect(uint64_t value);
  ColumnStats stats() const;

 private:
  bool any_ = false;
  uint64_t min_ = 0;
  uint64_t max_ = 0;
  uint64_t first_ = 0;
  uint64_t count_ = 0;
  uint64_t divisor_ = 0;  // 0: no non-zero difference seen yet
};

// A 32.32 fixed-point line: eval(x) = intercept + high 32 bits (signed) of slope * x.
struct Line {
  uint64_t slope = 0;
  uint64_t intercept = 0;

  uint64_t eval(uint32_t x) const {
    uint64_t p = slope * static_cast<uint64_t>(x);
    return intercept + static_cast<uint64_t>(static_cast<int64_t>(p) >> 32);
  }
  static Line train(std::span<const uint64_t> ys);
  void serialize(std::vector<uint8_t>& out) const;
  size_t num_bytes() const;
  static IoResult<Line> deserialize(ByteSpan& data);
  bool operator==(const Line&) const = default;
};

// Column values: Bitpacked or BlockwiseLinear, the codec byte first.
IoResult<void> serialize_column_values(std::span<const uint64_t> values, std::vector<uint8_t>& out);
// Start offsets of a multivalued index: Bitpacked or Linear, the codec byte first.
IoResult<void> serialize_multivalued_index(std::span<const uint32_t> offsets,
                                           std::vector<uint8_t>& out);
// Writes one codec's block (codec byte included) without choosing; for tests and benchmarks.
void serialize_with_codec(CodecType codec, std::span<const uint64_t> values,
                          std::vector<uint8_t>& out);
// The estimated size of each codec for these values (none when the codec does not apply).
std::optional<uint64_t> estimate_codec(CodecType codec, std::span<const uint64_t> values);

// Loads a values block whose codec byte comes first. Besides the loaders' own errors, fails
// with "Failed to read codec type" and with invalid data when the packed data does not cover
// every row the statistics announce.
IoResult<ColumnValuesPtr<uint64_t>> load_u64_codec(const OwnedBytes& bytes);

// The concrete readers, exposed for benchmarks and tests.
class BitpackedReader final : public ColumnValues<uint64_t> {
 public:
  static IoResult<std::shared_ptr<BitpackedReader>> load(OwnedBytes bytes);
  uint64_t get_val(uint32_t row) const override {
    return stats_.min_value + stats_.gcd * unpacker_.get(row, data_.span());
  }
  uint64_t min_value() const override { return stats_.min_value; }
  uint64_t max_value() const override { return stats_.max_value; }
  uint32_t num_vals() const override { return stats_.num_rows; }
  void get_vals(std::span<const uint32_t> rows, std::span<uint64_t> out) const override {
    get_vals_by_row(*this, rows, out);
  }
  void get_range(uint64_t start, std::span<uint64_t> out) const override;
  void get_row_ids_for_value_range(uint64_t lo, uint64_t hi, uint32_t start, uint32_t end,
                                   std::vector<uint32_t>& out) const override;
  const ColumnStats& stats() const { return stats_; }

 private:
  BitpackedReader(OwnedBytes data, ColumnStats stats, BitUnpacker unpacker)
      : data_(std::move(data)), stats_(stats), unpacker_(unpacker) {}
  OwnedBytes data_;
  ColumnStats stats_;
  BitUnpacker unpacker_;
};

class LinearReader final : public ColumnValues<uint64_t> {
 public:
  static IoResult<std::shared_ptr<LinearReader>> load(OwnedBytes bytes);
  uint64_t get_val(uint32_t row) const override {
    return line_.eval(row) + unpacker_.get(row, data_.span());
  }
  uint64_t min_value() const override { return stats_.min_value; }
  uint64_t max_value() const override { return stats_.max_value; }
  uint32_t num_vals() const override { return stats_.num_rows; }
  void get_vals(std::span<const uint32_t> rows, std::span<uint64_t> out) const override {
    get_vals_by_row(*this, rows, out);
  }
  void get_range(uint64_t start, std::span<uint64_t> out) const override;
  void get_row_ids_for_value_range(uint64_t lo, uint64_t hi, uint32_t start, uint32_t end,
                                   std::vector<uint32_t>& out) const override;

 private:
  LinearReader(OwnedBytes data, ColumnStats stats, Line line, BitUnpacker unpacker)
      : data_(std::move(data)), stats_(stats), line_(line), unpacker_(unpacker) {}
  OwnedBytes data_;
  ColumnStats stats_;
  Line line_;
  BitUnpacker unpacker_;
};

class BlockwiseLinearReader final : public ColumnValues<uint64_t> {
 public:
  struct Block {
    Line line;
    BitUnpacker unpacker{0};
    uint64_t data_start_offset = 0;
  };
  static IoResult<std::shared_ptr<BlockwiseLinearReader>> load(OwnedBytes bytes);
  uint64_t get_val(uint32_t row) const override {
    const Block& b = (*blocks_)[row >> 9];
    uint32_t x = row & 511;
    std::span<const uint8_t> block_data = data_.span().subspan(b.data_start_offset);
    return stats_.min_value + stats_.gcd * (b.line.eval(x) + b.unpacker.get(x, block_data));
  }
  uint64_t min_value() const override { return stats_.min_value; }
  uint64_t max_value() const override { return stats_.max_value; }
  uint32_t num_vals() const override { return stats_.num_rows; }
  void get_vals(std::span<const uint32_t> rows, std::span<uint64_t> out) const override {
    get_vals_by_row(*this, rows, out);
  }
  void get_range(uint64_t start, std::span<uint64_t> out) const override;
  // Skips a block whose values cannot reach the range and takes a block whose values cannot
  // leave it, judged by the block's line and width alone; only straddling blocks are decoded.
  void get_row_ids_for_value_range(uint64_t lo, uint64_t hi, uint32_t start, uint32_t end,
                                   std::vector<uint32_t>& out) const override;

 private:
  struct Bounds {
    uint64_t lo, hi;
  };
  // Every value rows x0..x1 (inclusive, inside one block) can hold; none when the line's
  // arithmetic wraps there (possible only for damaged bytes), so the caller decodes instead.
  static std::optional<Bounds> block_bounds(const Block& b, const ColumnStats& s, uint32_t x0,
                                            uint32_t x1);
  // out[i] = value of row start + i, rows inside block k.
  void decode_in_block(const Block& b, uint32_t x0, std::span<uint64_t> out) const;
  BlockwiseLinearReader(OwnedBytes data, ColumnStats stats,
                        std::shared_ptr<const std::vector<Block>> blocks)
      : data_(std::move(data)), stats_(stats), blocks_(std::move(blocks)) {}
  OwnedBytes data_;
  ColumnStats stats_;
  std::shared_ptr<const std::vector<Block>> blocks_;
};

}  // namespace quernix::columnar
