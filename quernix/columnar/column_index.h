#pragma once
// Column indexes: which rows (value positions) belong to which document. Written as one of three
// layouts after a cardinality byte; read back into an immutable, shared index. The opener checks
// every structure a fast-path read will touch, so a damaged index is an error when opened.

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "quernix/columnar/codecs.h"
#include "quernix/columnar/column_type.h"
#include "quernix/common/owned_bytes.h"

namespace quernix::columnar {

using DocId = uint32_t;
using RowId = uint32_t;

inline constexpr uint32_t kDenseBlockThreshold = 5120;
inline constexpr size_t kDenseBlockBytes = 10240;

// What the index serialiser is handed.
struct SerializableColumnIndex {
  Cardinality cardinality = Cardinality::Full;
  std::vector<RowId> non_null_row_ids;  // Optional: ascending documents with a value
  uint32_t num_rows = 0;                // Optional
  std::vector<RowId> start_offsets;     // Multivalued: num_rows + 1 entries
};

// Appends the index and answers its length in bytes.
IoResult<uint32_t> serialize_column_index(const SerializableColumnIndex& index,
                                          std::vector<uint8_t>& out);
void serialize_optional_index_block(std::span<const uint16_t> positions, std::vector<uint8_t>& out);

class OptionalIndex {
 public:
  struct BlockMeta {
    bool dense = false;
    uint16_t num_vals = 0;
    uint32_t non_null_rows_before_block = 0;
    uint32_t start_byte_offset = 0;
  };

  // Opens the bytes after the cardinality byte.
  static IoResult<OptionalIndex> open(const OwnedBytes& bytes);
  // For building in memory (merge tests): from ascending documents.
  static OptionalIndex from_rows(std::span<const DocId> rows, uint32_t num_docs);

  uint32_t num_docs() const { return num_docs_; }
  uint32_t num_non_nulls() const { return num_non_nulls_; }
  // The number of documents before d that have a value; num_non_nulls() from num_docs() on.
  RowId rank(DocId d) const;
  bool contains(DocId d) const;  // d < num_docs()
  const std::vector<BlockMeta>& blocks() const { return *meta_; }

  class SelectCursor {
   public:
    explicit SelectCursor(const OptionalIndex& index) : index_(&index) {}
    // Ranks must not decrease and lie below num_non_nulls().
    DocId select(RowId rank);

   private:
    void load_block(uint32_t block_id);
    const OptionalIndex* index_;
    uint32_t block_id_ = 0;
    uint32_t next_block_rank_ = 0;
    bool loaded_ = false;
    uint32_t entry_ = 0;
  };
  SelectCursor select_cursor() const { return SelectCursor(*this); }

 private:
  friend class SelectCursor;
  std::span<const uint8_t> block_data(const BlockMeta& m) const {
    return data_.span().subspan(m.start_byte_offset,
                                m.dense ? kDenseBlockBytes : size_t{m.num_vals} * 2);
  }
  OwnedBytes data_;
  std::shared_ptr<const std::vector<BlockMeta>> meta_;
  uint32_t num_docs_ = 0;
  uint32_t num_non_nulls_ = 0;
};

struct RowRange {
  RowId start = 0;
  RowId end = 0;
  bool operator==(const RowRange&) const = default;
  uint32_t size() const { return end - start; }
};

class ColumnIndex {
 public:
  enum class Kind { Empty, Full, Optional, Multivalued };

  static ColumnIndex empty(uint32_t num_docs);
  static ColumnIndex full();
  static ColumnIndex optional(OptionalIndex index);
  // Start offsets: num_docs + 1 values, first 0, non-decreasing (the caller proved it).
  static ColumnIndex multivalued(ColumnValuesPtr<uint32_t> start_offsets);

  Kind kind() const { return kind_; }
  // Empty with no documents counts as Full, Empty with documents as Optional.
  Cardinality cardinality() const;
  RowRange value_row_ids(DocId d) const;
  // Replaces ascending rows by their documents (a document listed once per run).
  void select_batch_in_place(DocId start_doc, std::vector<uint32_t>& rows) const;
  // [rank of a, rank of b) for a document range [a, b); for Full the range itself (the caller
  // bounds it by the number of documents).
  RowRange docid_range_to_rowids(DocId a, DocId b) const;
  // The documents the index covers, nullopt for Full (it covers as many as there are values).
  std::optional<uint32_t> num_docs() const;

  const OptionalIndex& optional_index() const { return optional_; }
  const ColumnValuesPtr<uint32_t>& start_offsets() const { return start_offsets_; }
  uint32_t empty_num_docs() const { return empty_docs_; }

 private:
  Kind kind_ = Kind::Full;
  uint32_t empty_docs_ = 0;
  OptionalIndex optional_;
  ColumnValuesPtr<uint32_t> start_offsets_;
};

// Reads a serialised column index. For a multivalued index the start offsets are checked to be
// non-decreasing from 0, so that every later read of them stays inside the values.
IoResult<ColumnIndex> open_column_index(const OwnedBytes& bytes);

}  // namespace quernix::columnar
