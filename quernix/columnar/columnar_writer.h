#pragma once
// Records every fast-field value of a segment's documents, column by column, as a compact stream
// of operations (a document starts; here is a value), and at flush turns each column into its
// file layout. Nothing is sorted or encoded for reading until then.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quernix/columnar/arena_map.h"
#include "quernix/columnar/column_type.h"
#include "quernix/common/error.h"
#include "quernix/common/memory_arena.h"

namespace quernix::columnar {

// One column ready for the file: its directory key, its type and its bytes. For Str and Bytes
// columns `bytes` is the term-ordinal column and `sorted_terms` the dictionary's keys in order;
// `dictionary_column` frames both once the dictionary table is written.
struct SerializedColumn {
  std::vector<uint8_t> key;
  ColumnType type = ColumnType::U64;
  std::vector<uint8_t> bytes;
  std::vector<std::string> sorted_terms;
};

// Dictionary table, ordinal column, the dictionary's 32-bit length.
std::vector<uint8_t> dictionary_column(std::span<const uint8_t> dictionary_sstable,
                                       std::span<const uint8_t> ordinal_column);

class ColumnarWriter {
 public:
  // Declares a schema column before any document; see the per-type rules in the .cpp.
  IoResult<void> record_column_type(std::string_view name, ColumnType type, bool sort_values_within_row);

  // Documents arrive in non-decreasing order; a 0 byte in a name is recorded as '0', so such
  // names share one column with the name that has '0' there.
  IoResult<void> record_numerical(uint32_t doc, std::string_view name, NumericalValue value);
  IoResult<void> record_datetime(uint32_t doc, std::string_view name, int64_t timestamp_nanos);
  IoResult<void> record_bool(uint32_t doc, std::string_view name, bool value);
  IoResult<void> record_ip_addr(uint32_t doc, std::string_view name, const std::array<uint8_t, 16>& address);
  IoResult<void> record_bytes(uint32_t doc, std::string_view name, std::span<const uint8_t> value);
  IoResult<void> record_str(uint32_t doc, std::string_view name, std::string_view value);

  // The document order by a numerical or date-time column: entry i is the old id of the document
  // that takes new id i. A document ranks by its first value, one without a value as zero; equal
  // keys keep ascending ids in both directions. Empty when no such column exists.
  std::vector<uint32_t> sort_order(std::string_view name, uint32_t num_docs, bool reversed) const;

  // Bytes held: 1 MiB per page of the seven arenas (each column map's own and the shared one,
  // none before first use) plus 8 bytes per bucket of the column maps and of the dictionaries.
  size_t mem_usage() const;

  // Every column in key order, for a segment of num_docs documents; `old_to_new` re-sorts the
  // documents (each old document's new id). Two Str names that map to one key are refused.
  IoResult<std::vector<SerializedColumn>> serialize_columns(uint32_t num_docs,
                                                            const std::vector<uint32_t>* old_to_new) const;

  // The recorded operation stream of one column (numerical types share one), or none.
  std::optional<std::vector<uint8_t>> column_operations(std::string_view name, ColumnType type) const;

  // Recording state of one column, kept by value in its map's arena.
  struct ColumnRecord {
    uint32_t last_doc = 0;
    uint8_t has_last_doc = 0;
    Cardinality cardinality = Cardinality::Full;
    ExpUnrolledLinkedList ops;
  };
  struct NumericalState {
    std::optional<NumericalType> forced;
    bool fits_signed = true;
    bool fits_unsigned = true;
    NumericalType final_type() const;
  };
  struct NumericalRecord {
    ColumnRecord column;
    NumericalState state;
  };
  struct DictRecord {
    ColumnRecord column;
    uint32_t dictionary_id = 0;
    uint8_t sort_values_within_row = 0;
  };

 private:
  IoResult<void> record_term(ArenaHashMap& map, uint32_t doc, std::string_view name, std::string_view term);
  uint32_t dict_record(ArenaHashMap& map, std::string_view name);
  void append(ColumnRecord& r, uint32_t doc, std::span<const uint8_t> value_op);

  ArenaHashMap numerical_ = ArenaHashMap::with_capacity(4);
  ArenaHashMap datetime_ = ArenaHashMap::with_capacity(4);
  ArenaHashMap bool_ = ArenaHashMap::with_capacity(4);
  ArenaHashMap ip_ = ArenaHashMap::with_capacity(4);
  ArenaHashMap bytes_ = ArenaHashMap::with_capacity(4);
  ArenaHashMap str_ = ArenaHashMap::with_capacity(4);
  MemoryArena arena_;  // every operation list and dictionary entry
  std::vector<SharedArenaHashMap> dictionaries_;
};

}  // namespace quernix::columnar
