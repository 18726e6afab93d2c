#pragma once
// Matches the documents whose value of one field lies between two bounds. Fast numeric and
// address fields are scanned column-wise in growing windows of doc ids; other fields walk the
// term dictionary between the bounds (at most `limit` terms per segment). Every match scores the
// boost alone.
//
// Bounds are the value bytes of terms (after the field id and type code). A bound of a numeric
// fast field must hold its type's 8 bytes, an address bound 16: a shorter one is refused, never
// read past.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quernix/columnar/column.h"
#include "quernix/columnar/column_type.h"
#include "quernix/common/bound.h"
#include "quernix/query/query.h"
#include "quernix/schema/term.h"

namespace quernix {

using ByteBound = Bound<std::vector<uint8_t>>;

// The documents of a column whose value lies in [start, end], fetched in windows of doc ids
// that start at 128 and double up to 100,000; a far seek starts again with a small window.
template <class T>
class RangeDocSet final : public DocSet {
 public:
  RangeDocSet(T start, T end, columnar::Column<T> column)
      : start_(start), end_(end), column_(std::move(column)) {
    loaded_.reserve(32);
    fetch_block();
  }

  DocId advance() override {
    if (++pos_ < loaded_.size()) return loaded_[pos_];
    if (next_fetch_start_ >= column_.num_docs()) return TERMINATED;
    fetch_block();
    return doc();
  }
  DocId seek(DocId target) override {
    if (!last_seek_ || target - *last_seek_ >= 128) fetch_horizon_ = 128;
    if (next_fetch_start_ < target) next_fetch_start_ = target;
    DocId d = doc();
    while (d < target) d = advance();
    last_seek_ = target;
    return d;
  }
  DocId doc() const override { return pos_ < loaded_.size() ? loaded_[pos_] : TERMINATED; }
  uint32_t size_hint() const override { return 0; }

 private:
  void fetch_block() {
    while (pos_ >= loaded_.size()) {
      uint64_t end = uint64_t{next_fetch_start_} + fetch_horizon_;
      const uint32_t num_docs = column_.num_docs();
      const bool last = end >= num_docs;
      if (last) end = num_docs;
      std::optional<DocId> previous;
      if (!loaded_.empty()) previous = loaded_.back();
      column_.get_docids_for_value_range(start_, end_, next_fetch_start_,
                                         static_cast<DocId>(end), loaded_);
      loaded_.erase(std::unique(loaded_.begin(), loaded_.end()), loaded_.end());
      pos_ = 0;
      while (previous && pos_ < loaded_.size() && loaded_[pos_] == *previous) ++pos_;
      next_fetch_start_ = static_cast<DocId>(end);
      if (last) return;
      fetch_horizon_ = std::min<uint32_t>(2 * fetch_horizon_, 100000);
    }
  }

  T start_, end_;
  columnar::Column<T> column_;
  std::vector<DocId> loaded_;
  size_t pos_ = 0;
  DocId next_fetch_start_ = 0;
  uint32_t fetch_horizon_ = 128;
  std::optional<DocId> last_seek_;
};

class RangeQuery final : public Query {
 public:
  RangeQuery(std::string field, Type value_type, ByteBound lower, ByteBound upper,
             std::optional<uint64_t> limit = std::nullopt)
      : field_(std::move(field)),
        value_type_(value_type),
        lower_(std::move(lower)),
        upper_(std::move(upper)),
        limit_(limit) {}

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<RangeQuery>(*this); }
  // RangeQuery { field: "size", value_type: U64, lower_bound: Included([0, ..., 10]),
  // upper_bound: Unbounded, limit: None }
  std::string debug() const override;
  // FieldNotFound; SchemaError when the field's type is not value_type; InvalidArgument for a
  // bound of a fast field shorter than its type's width.
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;

  const std::string& field() const { return field_; }
  Type value_type() const { return value_type_; }
  const ByteBound& lower_bound() const { return lower_; }
  const ByteBound& upper_bound() const { return upper_; }
  std::optional<uint64_t> limit() const { return limit_; }

 private:
  std::string field_;
  Type value_type_;
  ByteBound lower_, upper_;
  std::optional<uint64_t> limit_;
};

}  // namespace quernix
