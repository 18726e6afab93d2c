#pragma once
// A segment's columnar file: the columns' bytes one after the other, the column directory (column
// key -> byte range of the column), then a 20-byte footer: the directory's length (64-bit), the
// row count (32-bit), the format version 1 (32-bit) and the magic bytes 02 71 77 42.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quernix/columnar/column.h"
#include "quernix/columnar/columnar_writer.h"
#include "quernix/sstable/sstable.h"

namespace quernix::columnar {

// Writes columns given in key order (a merge builds them itself), the directory and the footer.
IoResult<std::vector<uint8_t>> assemble_columnar_file(const std::vector<SerializedColumn>& columns,
                                                      uint32_t num_docs);
// Writes every column of the writer, the directory and the footer.
IoResult<std::vector<uint8_t>> write_columnar_file(const ColumnarWriter& writer, uint32_t num_docs,
                                                   const std::vector<uint32_t>* old_to_new = nullptr);

// A dictionary-encoded column: the sorted terms and one ordinal per value.
struct BytesColumn {
  std::shared_ptr<const SSTable> dictionary;
  Column<uint64_t> ordinals;
  // The term of an ordinal (a copy), or none past the dictionary.
  IoResult<std::optional<std::string>> term(uint64_t ordinal) const;
};
struct StrColumn {
  BytesColumn bytes;
};

using DynamicColumn = std::variant<Column<bool>, Column<int64_t>, Column<uint64_t>, Column<double>, Column<U128>,
                                   Column<DateTimeNanos>, BytesColumn, StrColumn>;

// The column presented as another numerical type with the same index: I64 as U64 only when its
// smallest value is not negative, U64 as I64 only up to 2^63 - 1, either as F64; F64 only as
// itself; nullopt otherwise.
std::optional<DynamicColumn> coerce_numerical(const DynamicColumn& column, NumericalType target);
// A Bool, I64, U64, F64 or DateTime column as its stored numbers (what the merge writes).
std::optional<Column<uint64_t>> to_u64_column(const DynamicColumn& column);

// A Bytes or Str column: dictionary, ordinal column, the dictionary length. The ordinals are
// checked against the dictionary's size so every later term lookup finds its term.
IoResult<BytesColumn> open_column_bytes(const OwnedBytes& bytes, uint32_t num_rows);

struct DynamicColumnHandle {
  OwnedBytes bytes;
  ColumnType type = ColumnType::U64;
  uint32_t num_rows = 0;  // the row count of the columnar file the column belongs to
  // Opens and checks the column anew on every call (see ColumnarReader::open_column).
  IoResult<DynamicColumn> open() const;
};

class ColumnarReader {
 public:
  static IoResult<ColumnarReader> open(OwnedBytes file);
  uint32_t num_rows() const { return num_rows_; }
  // Every column of exactly this name, in key order; the directory's index names the block
  // where the name's keys begin.
  IoResult<std::vector<DynamicColumnHandle>> read_columns(std::string_view name) const;
  // The opened column of a handle of this file, opened on first use and kept for the reader's
  // life (copies share it): opening a text, address or multi-valued column checks every row,
  // which a segment's reader then pays once. Failures are not kept.
  IoResult<DynamicColumn> open_column(const DynamicColumnHandle& handle) const;

  struct Entry {
    std::string name;  // raw key bytes without the separator and type code
    DynamicColumnHandle handle;
  };
  // The whole directory in key order (the merge reads it so); names keep their raw bytes.
  IoResult<std::vector<Entry>> list_columns() const;

 private:
  struct ColumnCache {
    std::mutex mutex;
    std::map<std::pair<const uint8_t*, ColumnType>, DynamicColumn> columns;
  };
  IoResult<std::vector<Entry>> collect(SSTableStreamer stream) const;
  OwnedBytes column_data_;
  std::shared_ptr<const SSTable> directory_;
  std::shared_ptr<ColumnCache> cache_;
  uint32_t num_rows_ = 0;
};

}  // namespace quernix::columnar
