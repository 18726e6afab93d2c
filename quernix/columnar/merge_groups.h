#pragma once
// Which input columns of a merge become one output column, and the walk of several dictionaries
// in key order that renumbers the terms of dictionary-encoded columns.

#include <map>
#include <optional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "quernix/columnar/columnar_file.h"

namespace quernix::columnar {

// Only numerical columns share a category across types.
enum class ColumnTypeCategory : uint8_t { Numerical = 0, Bytes = 1, Str = 2, Bool = 3, IpAddr = 4, DateTime = 5 };
ColumnTypeCategory category_of(ColumnType type);

struct GroupedColumnsHandle {
  std::optional<ColumnType> required_column_type;
  std::vector<std::optional<DynamicColumnHandle>> columns;  // one per input columnar
};

// Keys are the column names' raw bytes (two distinct names never collapse into one), then the
// category; ordered by bytes, a name before every longer name it starts.
using ColumnGroups = std::map<std::pair<std::string, ColumnTypeCategory>, GroupedColumnsHandle>;

IoResult<ColumnGroups> group_columns_for_merge(std::span<const ColumnarReader> readers,
                                               std::span<const std::pair<std::string, ColumnType>> required_columns);

// Walks the dictionaries together: each advance yields the next key and every dictionary that
// holds it (lowest segment first) with the key's ordinal there. A damaged dictionary ends the
// walk with its error instead of silently dropping terms.
class TermMerger {
 public:
  explicit TermMerger(std::vector<std::pair<SSTableStreamer, size_t>> streamers);
  bool advance();
  const std::vector<uint8_t>& key() const { return key_; }
  // (segment ordinal, term ordinal in that segment's dictionary), ascending by segment.
  const std::vector<std::pair<size_t, uint64_t>>& current() const { return current_; }
  const std::optional<IoError>& error() const { return error_; }

 private:
  std::vector<SSTableStreamer> streamers_;
  std::vector<bool> live_;
  std::vector<size_t> segments_;
  std::vector<size_t> to_advance_;
  std::vector<uint8_t> key_;
  std::vector<std::pair<size_t, uint64_t>> current_;
  std::optional<IoError> error_;
};

// The merged dictionary's terms and each segment's old -> new ordinal list.
struct MergedDictionary {
  std::vector<std::vector<uint8_t>> terms;
  std::vector<std::vector<uint64_t>> per_segment_new_term_ordinals;
};
// `used`, when given, holds per segment either nothing (every term of it is kept) or the sorted
// ordinals its alive documents use; a term none of its holders keeps is left out, and its map
// entries stay 0. The ordinal lists grow with the terms actually streamed: a footer that
// declares more (or fewer) terms than the table holds is refused, never trusted for a size.
IoResult<MergedDictionary> merge_dictionaries(std::span<const std::optional<BytesColumn>> columns,
                                              std::span<const std::optional<std::vector<uint64_t>>> used = {});

}  // namespace quernix::columnar
