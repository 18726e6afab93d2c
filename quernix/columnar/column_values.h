#pragma once
// The read interface of a column's values, one instantiation per value type. Readers are
// immutable and shared between threads; they do no checks on their fast paths, so whoever opens
// one must first prove that its bytes cover every row it will be asked for.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quernix/columnar/column_type.h"
#include "quernix/common/error.h"

namespace quernix::columnar {

template <class T>
class ColumnValues {
 public:
  virtual ~ColumnValues() = default;

  // row < num_vals().
  virtual T get_val(uint32_t row) const = 0;
  virtual T min_value() const = 0;
  virtual T max_value() const = 0;
  virtual uint32_t num_vals() const = 0;

  // out[i] = value of rows[i]; the spans have equal length.
  virtual void get_vals(std::span<const uint32_t> rows, std::span<T> out) const {
    get_vals_by_row(*this, rows, out);
  }
  virtual void get_vals_opt(std::span<const uint32_t> rows, std::span<std::optional<T>> out) const {
    if (rows.size() != out.size()) panic("assertion failed: indexes.len() == output.len()");
    for (size_t i = 0; i < rows.size(); ++i) out[i] = get_val(rows[i]);
  }
  // out[i] = value of row start + i (32-bit wrapping).
  virtual void get_range(uint64_t start, std::span<T> out) const {
    for (size_t i = 0; i < out.size(); ++i) {
      out[i] = get_val(static_cast<uint32_t>(start + i));
    }
  }
  // Appends to `out`, ascending, the rows of [start, end) whose value lies in [lo, hi].
  // The row range is cut at num_vals(); an inverted range matches nothing.
  virtual void get_row_ids_for_value_range(T lo, T hi, uint32_t start, uint32_t end,
                                           std::vector<uint32_t>& out) const {
    uint32_t stop = std::min(end, num_vals());
    for (uint32_t r = start; r < stop; ++r) {
      T v = get_val(r);
      if (lo <= v && v <= hi) out.push_back(r);
    }
  }

  // get_vals through the reader's own get_val: a final reader passes itself, so the per-row
  // call is direct instead of virtual.
  template <class Reader>
  static void get_vals_by_row(const Reader& reader, std::span<const uint32_t> rows,
                              std::span<T> out) {
    if (rows.size() != out.size()) panic("assertion failed: indexes.len() == output.len()");
    size_t i = 0;
    for (; i + 4 <= rows.size(); i += 4) {
      out[i] = reader.get_val(rows[i]);
      out[i + 1] = reader.get_val(rows[i + 1]);
      out[i + 2] = reader.get_val(rows[i + 2]);
      out[i + 3] = reader.get_val(rows[i + 3]);
    }
    for (; i < rows.size(); ++i) out[i] = reader.get_val(rows[i]);
  }
  // All values, rows 0 to num_vals() - 1.
  std::vector<T> to_vector() const {
    std::vector<T> out;
    out.reserve(num_vals());
    for (uint32_t r = 0; r < num_vals(); ++r) out.push_back(get_val(r));
    return out;
  }
};

template <class T>
using ColumnValuesPtr = std::shared_ptr<const ColumnValues<T>>;

// Rows decoded per batch by the batch reads and scans below: a few KiB on the stack.
inline constexpr uint32_t kBatchRows = 512;

// Calls f(first row, values) for rows [start, end) in batches of at most kBatchRows values read
// with get_range; f returns false to stop early.
template <class T, class F>
void for_each_batch(const ColumnValues<T>& values, uint32_t start, uint32_t end, F&& f) {
  T buf[kBatchRows];
  for (uint32_t row = start; row < end;) {
    const uint32_t n = std::min(kBatchRows, end - row);
    values.get_range(row, std::span<T>(buf, n));
    if (!f(row, std::span<const T>(buf, n))) return;
    row += n;
  }
}

// out[i] = map(value of row start + i of `inner`), read in batches.
template <class From, class To, class Map>
void get_range_mapped(const ColumnValues<From>& inner, uint64_t start, std::span<To> out, Map map) {
  From buf[kBatchRows];
  for (size_t i = 0; i < out.size(); i += kBatchRows) {
    const size_t n = std::min<size_t>(kBatchRows, out.size() - i);
    inner.get_range(start + i, std::span<From>(buf, n));
    for (size_t k = 0; k < n; ++k) out[i + k] = map(buf[k]);
  }
}

// Appends to `out` start + i for every value[i] in [lo, hi], without a branch per value.
template <class T>
void filter_batch(std::span<const T> values, uint32_t start, T lo, T hi,
                  std::vector<uint32_t>& out) {
  const size_t base = out.size();
  out.resize(base + values.size());
  size_t matched = base;
  for (size_t i = 0; i < values.size(); ++i) {
    out[matched] = start + static_cast<uint32_t>(i);
    matched += (lo <= values[i] && values[i] <= hi) ? 1 : 0;
  }
  out.resize(matched);
}

// Stored unsigned numbers presented as T through its order-keeping map; range bounds are mapped
// to stored numbers and the search runs on the inner reader.
template <class T>
class MappedColumnValues final : public ColumnValues<T> {
 public:
  explicit MappedColumnValues(ColumnValuesPtr<uint64_t> inner) : inner_(std::move(inner)) {}
  T get_val(uint32_t row) const override { return MonotonicMap<T>::from_u64(inner_->get_val(row)); }
  T min_value() const override { return MonotonicMap<T>::from_u64(inner_->min_value()); }
  T max_value() const override { return MonotonicMap<T>::from_u64(inner_->max_value()); }
  uint32_t num_vals() const override { return inner_->num_vals(); }
  void get_vals(std::span<const uint32_t> rows, std::span<T> out) const override {
    if (rows.size() != out.size()) panic("assertion failed: indexes.len() == output.len()");
    uint64_t buf[kBatchRows];
    for (size_t i = 0; i < rows.size(); i += kBatchRows) {
      const size_t n = std::min<size_t>(kBatchRows, rows.size() - i);
      inner_->get_vals(rows.subspan(i, n), std::span<uint64_t>(buf, n));
      for (size_t k = 0; k < n; ++k) out[i + k] = MonotonicMap<T>::from_u64(buf[k]);
    }
  }
  void get_range(uint64_t start, std::span<T> out) const override {
    get_range_mapped(*inner_, start, out, &MonotonicMap<T>::from_u64);
  }
  void get_row_ids_for_value_range(T lo, T hi, uint32_t start, uint32_t end,
                                   std::vector<uint32_t>& out) const override {
    inner_->get_row_ids_for_value_range(MonotonicMap<T>::to_u64(lo), MonotonicMap<T>::to_u64(hi),
                                        start, end, out);
  }
  const ColumnValuesPtr<uint64_t>& inner() const { return inner_; }

 private:
  ColumnValuesPtr<uint64_t> inner_;
};

// A typed column seen as its stored unsigned numbers (the merge writes every numeric column
// through this view).
template <class T>
class U64View final : public ColumnValues<uint64_t> {
 public:
  explicit U64View(ColumnValuesPtr<T> inner) : inner_(std::move(inner)) {}
  uint64_t get_val(uint32_t row) const override {
    return MonotonicMap<T>::to_u64(inner_->get_val(row));
  }
  uint64_t min_value() const override { return MonotonicMap<T>::to_u64(inner_->min_value()); }
  uint64_t max_value() const override { return MonotonicMap<T>::to_u64(inner_->max_value()); }
  uint32_t num_vals() const override { return inner_->num_vals(); }
  void get_range(uint64_t start, std::span<uint64_t> out) const override {
    get_range_mapped(*inner_, start, out, &MonotonicMap<T>::to_u64);
  }
  void get_row_ids_for_value_range(uint64_t lo, uint64_t hi, uint32_t start, uint32_t end,
                                   std::vector<uint32_t>& out) const override {
    if (lo > hi) return;
    inner_->get_row_ids_for_value_range(MonotonicMap<T>::from_u64(lo),
                                        MonotonicMap<T>::from_u64(hi), start, end, out);
  }

 private:
  ColumnValuesPtr<T> inner_;
};

// Values held in memory; used for merged values and tests.
template <class T>
class VecColumnValues final : public ColumnValues<T> {
 public:
  explicit VecColumnValues(std::vector<T> values) : values_(std::move(values)) {}
  T get_val(uint32_t row) const override { return values_[row]; }
  T min_value() const override {
    return values_.empty() ? T{} : *std::min_element(values_.begin(), values_.end());
  }
  T max_value() const override {
    return values_.empty() ? T{} : *std::max_element(values_.begin(), values_.end());
  }
  uint32_t num_vals() const override { return static_cast<uint32_t>(values_.size()); }

 private:
  std::vector<T> values_;
};

}  // namespace quernix::columnar
