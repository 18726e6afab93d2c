#pragma once
// Everything of one new segment while its documents arrive: in-memory postings of every indexed
// field, fieldnorms, fast-field columns and the doc store being written; at the end, finalize
// writes all component files. Belongs to one indexing worker thread. Dropping it unfinalised
// joins its doc store's compressor thread; the files written so far become garbage.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/index/index_meta.h"
#include "quernix/index/segment.h"
#include "quernix/indexer/fast_fields_writer.h"
#include "quernix/indexer/fieldnorm_writer.h"
#include "quernix/indexer/postings_writer.h"
#include "quernix/indexer/segment_serializer.h"
#include "quernix/indexer/segment_writer_json.h"
#include "quernix/schema/json_path_id.h"
#include "quernix/schema/schema.h"
#include "quernix/schema/term.h"
#include "quernix/schema/value.h"
#include "quernix/tokenizer/tokenizer.h"

namespace quernix {

// The term table's bucket count for a worker's memory budget: the largest 2^k, k in 10..19,
// with 8 * 2^k below budget / 3. InvalidArgument "per thread memory budget (={}) is too small.
// Raise the memory budget or lower the number of threads." below 24,579 bytes.
Result<size_t> term_table_size_for_budget(size_t memory_budget);

class SegmentWriter {
 public:
  // Opens every component file of the segment and sizes the term table to the budget.
  static Result<SegmentWriter> for_segment(size_t memory_budget, Segment segment);
  SegmentWriter(SegmentWriter&&) noexcept = default;

  // Adds the document under the next document id. The document must have passed
  // check_document_against_schema; a value of the wrong kind is still refused here
  // ("Expected a {type} for field {name}"), and the writer must then be abandoned.
  Result<void> add_document(Document document, Opstamp opstamp);

  // Bytes allocated by the segment so far (capacities, not lengths).
  size_t mem_usage() const;
  uint32_t max_doc() const { return max_doc_; }

  // Writes every component file of the segment, in the index's sort order when it has one, and
  // returns the opstamp of each document in final document order. With `unsynced`, the files'
  // data syncs are left running and their group is handed out there, to be waited for before
  // meta.json names the segment (SegmentSerializer::close_unsynced).
  Result<std::vector<Opstamp>> finalize(std::shared_ptr<TerminateGroup>* unsynced = nullptr) &&;

 private:
  SegmentWriter(IndexingContext ctx, PerFieldPostingsWriter postings, std::vector<TextAnalyzer> analyzers,
                FieldNormsWriter fieldnorms, FastFieldsWriter fast_fields, SegmentSerializer serializer,
                Schema schema);
  Result<void> index_field(Field field, std::span<const OwnedValue* const> values);
  Result<std::optional<DocIdMapping>> doc_id_mapping() const;
  Result<void> serialize_postings(const FieldNormReaders& fieldnorm_readers, const DocIdMapping* mapping);
  Result<void> resort_doc_store(const DocIdMapping& mapping);

  IndexingContext ctx_;
  PerFieldPostingsWriter postings_;
  std::vector<TextAnalyzer> analyzers_;
  FieldNormsWriter fieldnorms_;
  FastFieldsWriter fast_fields_;
  SegmentSerializer serializer_;
  Schema schema_;
  Term term_buffer_ = Term::with_capacity(16);
  JsonPathWriter json_path_;
  JsonPathIdMap json_path_ids_;  // the segment's JSON paths, by first use
  JsonPositionsPerPath json_positions_;
  std::vector<Opstamp> doc_opstamps_;
  std::vector<const FieldValue*> sorted_values_;  // reused per document
  std::vector<const OwnedValue*> field_values_;
  uint32_t max_doc_ = 0;
};

}  // namespace quernix
