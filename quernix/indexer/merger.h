#pragma once
// Merging segments: the alive documents of several segments become one new segment, in segment
// order, or interleaved by the index's sort field when the segments are not already in its
// order. Fieldnorms and stored records are copied, never recomputed; postings are rebuilt term
// by term over the union of the term dictionaries; fast fields go through the columnar merge.
// Deleted documents are dropped. The sources are only read.

#include <cstdint>
#include <optional>
#include <vector>

#include "quernix/columnar/first_or_default.h"
#include "quernix/common/error.h"
#include "quernix/index/doc_address.h"
#include "quernix/index/index_meta.h"
#include "quernix/indexer/segment_serializer.h"
#include "quernix/reader/segment_reader.h"

namespace quernix {

enum class MergeMappingKind : uint8_t { Concatenated = 0, ConcatenatedWithDeletes = 1, Sorted = 2 };

struct MergeDocMapping {
  std::vector<DocAddress> new_to_old;            // entry i: the source of new document i
  std::vector<const AliveBitSet*> alive_bitsets;  // one per reader; null: no deletes
  MergeMappingKind kind = MergeMappingKind::Concatenated;
};

// The alive documents reader by reader, each reader's in increasing id order.
MergeDocMapping concatenated_mapping(const std::vector<SegmentReader>& readers);

// A segment's sort-field column, one value per document (its first, 0 without one).
Result<columnar::FirstOrDefaultColumn> open_sort_column(const SegmentReader& reader, std::string_view field_name);
// Whether consecutive segments already follow the order (bounds that touch count as in order).
bool segments_in_sort_order(const std::vector<columnar::FirstOrDefaultColumn>& columns, Order order);
// The k-way merge of the readers' alive documents by their sort values; equal values keep the
// document that is in front.
MergeDocMapping sorted_mapping(const std::vector<SegmentReader>& readers,
                               const std::vector<columnar::FirstOrDefaultColumn>& columns, Order order);

// The number of tokens a field holds once the deleted documents are gone: exact for a segment
// without deletes, from the fieldnorms of the alive documents when there are some, else in
// proportion to the alive documents.
Result<uint64_t> estimate_total_num_tokens(const std::vector<SegmentReader>& readers, Field field);

class SegmentMerger {
 public:
  // The readers in merge order. InvalidArgument when their alive documents would not fit one
  // segment (2^31 or more).
  static Result<SegmentMerger> open(const Schema& schema, const IndexSettings& settings,
                                    std::vector<SegmentReader> readers);

  uint32_t max_doc() const { return max_doc_; }
  const std::vector<SegmentReader>& readers() const { return readers_; }

  Result<MergeDocMapping> doc_mapping() const;
  // Writes the whole new segment and closes the serializer; the new segment's max_doc. With
  // `unsynced`, the data syncs are left running as SegmentWriter::finalize leaves them.
  Result<uint32_t> write(SegmentSerializer serializer,
                         std::shared_ptr<TerminateGroup>* unsynced = nullptr) const;

 private:
  SegmentMerger(Schema schema, IndexSettings settings, std::vector<SegmentReader> readers, uint32_t max_doc)
      : schema_(std::move(schema)), settings_(std::move(settings)), readers_(std::move(readers)), max_doc_(max_doc) {}
  Result<void> merge_fieldnorms(const MergeDocMapping& mapping, FieldNormsSerializer serializer) const;
  Result<void> merge_postings(const MergeDocMapping& mapping, SegmentSerializer& serializer) const;
  Result<void> merge_field_postings(Field field, RecordOption option, const MergeDocMapping& mapping,
                                    const std::vector<std::vector<uint32_t>>& old_to_new,
                                    std::optional<FieldNormReader> fieldnorms, PostingsSerializer& out) const;
  Result<void> merge_stored_fields(const MergeDocMapping& mapping, DocStoreWriter& out) const;
  Result<void> merge_fast_fields(const MergeDocMapping& mapping, WritePtr& out) const;

  Schema schema_;
  IndexSettings settings_;
  std::vector<SegmentReader> readers_;
  uint32_t max_doc_ = 0;
};

// Refuses a merge whose sources hold 2^31 alive documents or more (InvalidArgument).
Result<void> check_merged_doc_count(uint64_t num_docs);

}  // namespace quernix
