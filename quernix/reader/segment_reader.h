#pragma once
// The read handle of one committed segment: its per-field composite files of terms, postings and
// positions, its fast fields, fieldnorms, doc store bytes and live documents. Opening reads only
// file footers, composite tables, the column directory and the deletes file; everything else is
// read field by field on first use. Copies share everything, the inverted-index cache included.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "quernix/common/error.h"
#include "quernix/index/index_meta.h"
#include "quernix/index/segment.h"
#include "quernix/reader/alive_bitset.h"
#include "quernix/reader/fast_field_readers.h"
#include "quernix/reader/fieldnorm_reader.h"
#include "quernix/schema/schema.h"
#include "quernix/termdict/composite_file.h"

namespace quernix {

class InvertedIndexReader;

class SegmentReader {
 public:
  // Opens ".term", ".store", ".idx", ".pos" (optional), ".fast", ".fieldnorm" and, when the meta
  // has deletes, ".<opstamp>.del" (its count of deleted documents must be the meta's), in that
  // order; the first failure is returned.
  static Result<SegmentReader> open(const Segment& segment);
  // The same segment (same id and document count) with the deletes of `segment`'s meta: only its
  // deletes file is opened, everything else is shared with this reader.
  Result<SegmentReader> with_deletes_of(const Segment& segment) const;

  uint32_t max_doc() const { return max_doc_; }  // deleted documents included
  uint32_t num_docs() const { return num_docs_; }
  uint32_t num_deleted_docs() const { return max_doc_ - num_docs_; }
  bool has_deletes() const { return alive_bitset_ != nullptr; }
  const SegmentId& segment_id() const { return segment_id_; }
  const std::optional<Opstamp>& delete_opstamp() const { return delete_opstamp_; }
  // Present only when the segment has deletes.
  const AliveBitSet* alive_bitset() const { return alive_bitset_.get(); }
  const Schema& schema() const { return schema_; }
  const FastFieldReaders& fast_fields() const { return *fast_fields_; }
  const FieldNormReaders& fieldnorms_readers() const { return *fieldnorm_readers_; }
  // The field's fieldnorms, checked to hold one byte per document of the segment.
  Result<FieldNormReader> get_fieldnorms_reader(Field field) const;
  const FileSlice& store_file() const { return store_file_; }
  const CompositeFile& termdict_composite() const { return termdict_composite_; }
  const CompositeFile& postings_composite() const { return postings_composite_; }
  const CompositeFile& positions_composite() const { return positions_composite_; }
  // How many copies share this reader's parts, this one included (a cache keeps a reader no
  // one else holds only while its segment meta lives).
  long share_count() const { return inverted_index_cache_.use_count(); }

  // The field's reader, opened on first use and cached for the segment reader's life. A field
  // that is not indexed or has no postings here gives an empty reader (not cached).
  Result<std::shared_ptr<const InvertedIndexReader>> inverted_index(Field field) const;

 private:
  struct Cache {
    mutable std::shared_mutex mutex;
    std::unordered_map<Field, std::shared_ptr<const InvertedIndexReader>> readers;
  };
  SegmentReader() = default;
  Result<std::shared_ptr<const InvertedIndexReader>> open_inverted_index(Field field) const;
  Result<void> load_deletes(const Segment& segment);  // the alive set and counts of the meta

  std::shared_ptr<Cache> inverted_index_cache_;
  SegmentId segment_id_;
  std::optional<Opstamp> delete_opstamp_;
  uint32_t max_doc_ = 0;
  uint32_t num_docs_ = 0;
  CompositeFile termdict_composite_;
  CompositeFile postings_composite_;
  CompositeFile positions_composite_;
  // Why ".pos" could not be opened: a field that needs it later reports this cause.
  std::optional<QuernixError> positions_error_;
  std::shared_ptr<const FastFieldReaders> fast_fields_;
  std::shared_ptr<const FieldNormReaders> fieldnorm_readers_;
  FileSlice store_file_;
  std::shared_ptr<const AliveBitSet> alive_bitset_;
  Schema schema_;
};

}  // namespace quernix
