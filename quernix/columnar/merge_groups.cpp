/*
 * Sorts the input columns of a merge into output groups and merges the dictionaries of text and
 * bytes columns. group_columns_for_merge returns an ordered map with one slot per reader in each
 * group. merge_dictionaries drives a TermMerger over the segments' dictionaries and builds, in one
 * pass, the merged term list and a table from old to new ordinals for each segment. Ordinals are
 * positions in both lists, so the code depends on the keys arriving in order and on ordinals
 * without gaps.
 */
#include "quernix/columnar/merge_groups.h"

#include <algorithm>

namespace quernix::columnar {

ColumnTypeCategory category_of(ColumnType type) {
  switch (type) {
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64: return ColumnTypeCategory::Numerical;
    case ColumnType::Bytes: return ColumnTypeCategory::Bytes;
    case ColumnType::Str: return ColumnTypeCategory::Str;
    case ColumnType::Bool: return ColumnTypeCategory::Bool;
    case ColumnType::IpAddr: return ColumnTypeCategory::IpAddr;
    case ColumnType::DateTime: return ColumnTypeCategory::DateTime;
  }
  // Reached just for a value outside the enumerators. With no default case, a compiler can warn
  // when a new type is not handled.
  return ColumnTypeCategory::Numerical;
}

IoResult<ColumnGroups> group_columns_for_merge(std::span<const ColumnarReader> readers,
                                               std::span<const std::pair<std::string, ColumnType>> required) {
  ColumnGroups groups;
  auto group = [&](const std::string& name, ColumnType type) -> GroupedColumnsHandle& {
    auto& g = groups[{name, category_of(type)}];
    // A new group gets an empty slot per reader, so a slot's index is the segment ordinal even
    // where a segment lacks the column.
    if (g.columns.empty()) g.columns.resize(readers.size());
    return g;
  };
  // Required columns create their groups first, so these exist even if no reader has the column.
  // Repeating a name with the same type is accepted; "x" as I64 and again as U64 is refused.
  for (const auto& [name, type] : required) {
    auto& g = group(name, type);
    if (!g.required_column_type) {
      g.required_column_type = type;
    } else if (*g.required_column_type != type) {
      return std::unexpected(IoError::custom(
          IoErrorKind::InvalidInput, "Required column conflicts with another required column of the same type category."));
    }
  }
  for (size_t i = 0; i < readers.size(); ++i) {
    auto entries = readers[i].list_columns();
    if (!entries) return std::unexpected(entries.error());
    for (auto& e : *entries) group(e.name, e.handle.type).columns[i] = std::move(e.handle);
  }
  return groups;
}

TermMerger::TermMerger(std::vector<std::pair<SSTableStreamer, size_t>> streamers) {
  for (auto& [s, seg] : streamers) {
    streamers_.push_back(std::move(s));
    segments_.push_back(seg);
  }
  // No streamer has a key before its first step, so the first advance moves them all.
  for (size_t k = 0; k < streamers_.size(); ++k) to_advance_.push_back(k);
  live_.assign(streamers_.size(), false);
}

bool TermMerger::advance() {
  if (error_) return false;
  // Just the streamers that stood on the previous key move; the others still hold a key not yet
  // yielded. With "apple", "fig" and "apple" at the front, the first and third move next.
  for (size_t k : to_advance_) {
    live_[k] = streamers_[k].advance();
    if (!live_[k] && streamers_[k].error()) {
      error_ = streamers_[k].error();
      return false;
    }
  }
  to_advance_.clear();
  current_.clear();
  auto finished = [&](size_t k) { return !live_[k]; };
  // The smallest key among the live streamers, lowest segment first on ties.
  std::optional<size_t> best;
  for (size_t k = 0; k < streamers_.size(); ++k) {
    if (finished(k)) continue;
    if (!best || streamers_[k].key() < streamers_[*best].key() ||
        (streamers_[k].key() == streamers_[*best].key() && segments_[k] < segments_[*best])) {
      best = k;
    }
  }
  if (!best) return false;
  // The key is copied, so it outlives the streamers' next step.
  key_ = streamers_[*best].key();
  std::vector<size_t> on_key;
  for (size_t k = 0; k < streamers_.size(); ++k) {
    if (!finished(k) && streamers_[k].key() == key_) on_key.push_back(k);
  }
  // Streamers may have been passed in any segment order, while current() promises ascending
  // segments.
  std::sort(on_key.begin(), on_key.end(), [&](size_t a, size_t b) { return segments_[a] < segments_[b]; });
  for (size_t k : on_key) current_.emplace_back(segments_[k], streamers_[k].term_ord());
  to_advance_ = on_key;
  return true;
}

IoResult<MergedDictionary> merge_dictionaries(std::span<const std::optional<BytesColumn>> columns,
                                              std::span<const std::optional<std::vector<uint64_t>>> used) {
  std::vector<std::pair<SSTableStreamer, size_t>> streamers;
  MergedDictionary out;
  out.per_segment_new_term_ordinals.resize(columns.size());
  for (size_t s = 0; s < columns.size(); ++s) {
    // The original index travels with the streamer, because segments without the column are
    // skipped here. Their ordinal lists stay empty.
    if (columns[s]) streamers.emplace_back(columns[s]->dictionary->stream(), s);
  }
  auto keeps = [&](size_t segment, uint64_t ord) {
    if (segment >= used.size() || !used[segment]) return true;
    return std::binary_search(used[segment]->begin(), used[segment]->end(), ord);
  };
  TermMerger merger(std::move(streamers));
  while (merger.advance()) {
    bool keep = false;
    for (auto [segment, ord] : merger.current()) {
      // The list is indexed by old ordinal, so the next ordinal must equal its length; a gap would
      // shift all later entries.
      if (ord != out.per_segment_new_term_ordinals[segment].size()) {
        return std::unexpected(invalid_data("Dictionary term ordinals are not consecutive"));
      }
      // One holder that uses the term is enough to keep it for all.
      keep = keep || keeps(segment, ord);
    }
    const uint64_t new_ord = out.terms.size();
    if (keep) out.terms.push_back(merger.key());
    for (auto [segment, ord] : merger.current()) {
      // A dropped term still gets an entry, so that later ordinals keep their positions. The 0 is
      // a filler and not a reference to term 0.
      out.per_segment_new_term_ordinals[segment].push_back(keep ? new_ord : 0);
    }
  }
  // advance returns false both at the end and on damage, so the error must be looked at before the
  // result is used.
  if (merger.error()) return std::unexpected(*merger.error());
  for (size_t s = 0; s < columns.size(); ++s) {
    if (!columns[s]) continue;
    const uint64_t declared = columns[s]->dictionary->num_keys();
    if (declared != out.per_segment_new_term_ordinals[s].size()) {
      return std::unexpected(invalid_data("Dictionary holds " + std::to_string(out.per_segment_new_term_ordinals[s].size()) +
                                          " terms, its footer declares " + std::to_string(declared)));
    }
  }
  return out;
}

}  // namespace quernix::columnar
