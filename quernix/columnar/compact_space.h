#pragma once
// 128-bit column values (IP addresses read as big-endian numbers) mapped onto consecutive codes of
// at most 32 bits: large empty stretches of the 128-bit space are cut out, what remains is
// numbered from 1. Codes keep the order of the values, so range filters run on codes.

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <variant>
#include <vector>

#include "quernix/columnar/column_values.h"
#include "quernix/common/bitpacker.h"
#include "quernix/common/owned_bytes.h"

namespace quernix::columnar {

struct CompactRange {
  U128 first = 0;
  U128 last = 0;
  uint32_t compact_start = 1;
  bool operator==(const CompactRange&) const = default;
};

inline constexpr uint64_t kCostPerBlankInBits = 36;

class CompactSpace {
 public:
  // Ranges ascending, not touching; the first codes are numbered from 1 here.
  static CompactSpace from_ranges(std::vector<std::pair<U128, U128>> ranges);
  const std::vector<CompactRange>& ranges() const { return ranges_; }
  uint32_t amplitude() const;  // the code of the last range's last value

  // The code of v, or the index of the first range beginning after it (the gap it lies in).
  std::variant<uint32_t, size_t> value_to_compact(U128 v) const;
  // A code below the first range's start maps into the first range (never produced by a
  // writer; the reader refuses such codes when it opens a column).
  U128 compact_to_value(uint32_t code) const;

 private:
  std::vector<CompactRange> ranges_;
};

// The compact space of a column's distinct values (ascending) and its value count n.
// Fails (invalid data) when the space cannot be brought to 32-bit codes.
IoResult<CompactSpace> build_compact_space(const std::set<U128>& distinct, uint64_t n);

// Writes the 128-bit values block: VInt n, codec byte 1, the codes, the footer, its length.
IoResult<void> serialize_u128_values(std::span<const U128> values, std::vector<uint8_t>& out);
// The same with a given space (the space must hold every value).
IoResult<void> serialize_u128_values_in_space(std::span<const U128> values,
                                              const CompactSpace& space, std::vector<uint8_t>& out);

class CompactSpaceReader final : public ColumnValues<U128> {
 public:
  // The bytes begin with the first code (after the value count and codec byte). Every code is
  // checked to lie inside the space.
  static IoResult<std::shared_ptr<CompactSpaceReader>> open(OwnedBytes bytes);

  U128 get_val(uint32_t row) const override { return space_.compact_to_value(code(row)); }
  U128 min_value() const override { return min_; }
  U128 max_value() const override { return max_; }
  uint32_t num_vals() const override { return num_vals_; }
  void get_row_ids_for_value_range(U128 lo, U128 hi, uint32_t start, uint32_t end,
                                   std::vector<uint32_t>& out) const override;

  uint32_t code(uint32_t row) const {
    return static_cast<uint32_t>(unpacker_.get(row, data_.span()));
  }
  // Rows of [start, end) whose code lies in [code_lo, code_hi].
  void get_row_ids_for_code_range(uint32_t code_lo, uint32_t code_hi, uint32_t start,
                                  uint32_t end, std::vector<uint32_t>& out) const;
  const CompactSpace& space() const { return space_; }

 private:
  CompactSpaceReader(OwnedBytes data, BitUnpacker unpacker) : data_(std::move(data)), unpacker_(unpacker) {}
  OwnedBytes data_;
  BitUnpacker unpacker_;
  U128 min_ = 0;
  U128 max_ = 0;
  uint32_t num_vals_ = 0;
  CompactSpace space_;
};

// An IpAddr column seen as its compact codes, widened to 64 bits (the order of the addresses).
class CompactCodeReader final : public ColumnValues<uint64_t> {
 public:
  explicit CompactCodeReader(std::shared_ptr<const CompactSpaceReader> inner) : inner_(std::move(inner)) {}
  uint64_t get_val(uint32_t row) const override { return inner_->code(row); }
  uint64_t min_value() const override;
  uint64_t max_value() const override;
  uint32_t num_vals() const override { return inner_->num_vals(); }
  // Codes below the first code match nothing.
  void get_row_ids_for_value_range(uint64_t lo, uint64_t hi, uint32_t start, uint32_t end,
                                   std::vector<uint32_t>& out) const override;

 private:
  std::shared_ptr<const CompactSpaceReader> inner_;
};

}  // namespace quernix::columnar
