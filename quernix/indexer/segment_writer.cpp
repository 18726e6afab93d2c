/*
 * Turns a stream of documents into the files of one segment. Each document goes to the fast
 * fields, then field by field to the postings and field norms, then to the document store, all
 * under the same doc id. Finalizing consumes the writer: it first works out whether the documents
 * must be reordered, then passes that one mapping to every part, so that postings, norms, fast
 * fields, store and opstamps agree on the new ids. Field norms are written first because the
 * postings step reads them back, and the serializer is closed last.
 */
#include "quernix/indexer/segment_writer.h"

#include <algorithm>
#include <string>

#include "quernix/common/log.h"
#include "quernix/indexer/pre_tokenized_stream.h"
#include "quernix/indexer/text_analyzers.h"
#include "quernix/schema/document_check.h"
#include "quernix/schema/facet_token_stream.h"
#include "quernix/store/store_reader.h"

namespace quernix {

namespace {

constexpr std::string_view kSegmentWriterLog = "quernix::indexer::segment_writer";
// Only a starting reservation for the opstamps; a segment may hold more documents.
constexpr size_t kInitialDocCapacity = 1000;

// Appends the term value bytes of a typed leaf; false when the value is not of the field's kind.
bool append_typed_value(const FieldType& type, const OwnedValue& value, Term& term) {
  // The caller has already put the field and type into the term, so only the value bytes are added
  // here. On false the term is left as it was.
  switch (type.kind()) {
    case FieldTypeKind::Bytes:
      if (!value.as_bytes()) return false;
      term.append_bytes(*value.as_bytes());
      return true;
    case FieldTypeKind::IpAddr:
      if (!value.as_ip_addr()) return false;
      term.append_bytes(*value.as_ip_addr());
      return true;
    default: {
      auto fixed = fixed_width_term_value(value);
      // A value of another fixed-width type is refused rather than converted; its bytes would
      // otherwise be filed under the field's type code with a different meaning.
      if (!fixed || fixed->first != value_type(type)) return false;
      // Big-endian bytes make the byte order of terms match the numeric order of the unsigned
      // values.
      term.append_u64_be(fixed->second);
      return true;
    }
  }
}

}  // namespace

// Picks the largest power of two from 2^19 down to 2^10 whose size times 8 stays strictly below a
// third of the budget. For 15,000,000 the limit is 5,000,000 and 8 * 524,288 = 4,194,304 fits at
// once; for 3,000,000 the limit is 1,000,000, 2^17 gives 1,048,576 and fails, so the result is
// 2^16 = 65,536. The smallest budget accepted is 24,579, whose third, 8,193, is just above 8 *
// 1,024.
Result<size_t> term_table_size_for_budget(size_t memory_budget) {
  const size_t limit = memory_budget / 3;
  for (int k = 19; k >= 10; --k) {
    const size_t buckets = size_t{1} << k;
    if (8 * buckets < limit) return buckets;
  }
  return std::unexpected(QuernixError::with_text(
      QuernixError::Kind::InvalidArgument,
      "per thread memory budget (=" + std::to_string(memory_budget) +
          ") is too small. Raise the memory budget or lower the number of threads."));
}

SegmentWriter::SegmentWriter(IndexingContext ctx, PerFieldPostingsWriter postings, std::vector<TextAnalyzer> analyzers,
                             FieldNormsWriter fieldnorms, FastFieldsWriter fast_fields, SegmentSerializer serializer,
                             Schema schema)
    : ctx_(std::move(ctx)),
      postings_(std::move(postings)),
      analyzers_(std::move(analyzers)),
      fieldnorms_(std::move(fieldnorms)),
      fast_fields_(std::move(fast_fields)),
      serializer_(std::move(serializer)),
      schema_(std::move(schema)) {
  doc_opstamps_.reserve(kInitialDocCapacity);
}

Result<SegmentWriter> SegmentWriter::for_segment(size_t memory_budget, Segment segment) {
  // Schema and tokenizers are fetched first because the segment is moved into the serializer below
  // and cannot be asked afterwards.
  const Schema schema = segment.index().schema();
  const TokenizerManager tokenizers = segment.index().tokenizers();
  const TokenizerManager fast_tokenizers = segment.index().fast_field_tokenizers();
  auto table_size = term_table_size_for_budget(memory_budget);
  if (!table_size) return std::unexpected(table_size.error());
  auto serializer = SegmentSerializer::for_segment(std::move(segment), false);
  if (!serializer) return std::unexpected(serializer.error());
  PerFieldPostingsWriter postings = PerFieldPostingsWriter::for_schema(schema);
  auto analyzers = text_analyzers_for_schema(schema, tokenizers);
  if (!analyzers) return std::unexpected(analyzers.error());
  IndexingContext ctx(*table_size);
  FieldNormsWriter fieldnorms = FieldNormsWriter::for_schema(schema);
  auto fast_fields = FastFieldsWriter::from_schema(schema, fast_tokenizers);
  if (!fast_fields) return std::unexpected(fast_fields.error());
  return SegmentWriter(std::move(ctx), std::move(postings), std::move(*analyzers), std::move(fieldnorms),
                       std::move(*fast_fields), std::move(*serializer), schema);
}

// While this runs, max_doc_ is the id of the document being added. It is raised only at the end,
// so every part files its data under the same id.
Result<void> SegmentWriter::add_document(Document document, Opstamp opstamp) {
  // The position in this vector is the doc id, which finalize relies on when it returns or
  // reorders the opstamps.
  doc_opstamps_.push_back(opstamp);
  if (auto r = fast_fields_.add_document(document); !r) return r;

  // A member so that its memory is reused between documents. It holds pointers into this call's
  // document, so its content means nothing once the call returns.
  sorted_values_.clear();
  for (const FieldValue& fv : document.field_values) sorted_values_.push_back(&fv);
  // Brings the values of a field together so that index_field sees them in one call. The sort must
  // be stable because token positions follow the order of the values: fields 2:x, 0:a, 2:y become
  // 0:[a] and 2:[x, y]. Only pointers move, so the document reaches the store in its own order.
  std::stable_sort(sorted_values_.begin(), sorted_values_.end(),
                   [](const FieldValue* a, const FieldValue* b) { return a->field < b->field; });
  for (size_t i = 0; i < sorted_values_.size();) {
    const Field field = sorted_values_[i]->field;
    field_values_.clear();
    for (; i < sorted_values_.size() && sorted_values_[i]->field == field; ++i) {
      field_values_.push_back(&sorted_values_[i]->value);
    }
    if (auto r = index_field(field, field_values_); !r) return r;
  }

  if (auto r = serializer_.store_writer().store_document(document, schema_); !r) {
    return std::unexpected(QuernixError::io(r.error()));
  }
  ++max_doc_;
  return {};
}

// Expects all values of the field for the current document at once: the norm recorded here covers
// the whole field, so a second call for the same field and document would count only its own
// values.
Result<void> SegmentWriter::index_field(Field field, std::span<const OwnedValue* const> values) {
  // This bound also protects the lookup in analyzers_, which is indexed by field id.
  if (field >= schema_.num_fields()) {
    return std::unexpected(QuernixError::with_text(QuernixError::Kind::SchemaError,
                                                   "Field id " + std::to_string(field) + " is not part of the schema"));
  }
  const FieldEntry& entry = schema_.field_entry(field);
  // Not an error: the value has already been offered to the fast fields and still goes to the
  // document store.
  if (!entry.is_indexed()) return {};
  const uint32_t doc = max_doc_;
  const FieldTypeKind type = entry.field_type.kind();
  PostingsWriter& writer = postings_.get_for_field(field);
  term_buffer_.set_field_and_type(field, value_type(entry.field_type));
  // The buffer is shared by all fields, so value bytes left by an earlier one are cut off and only
  // the header stays.
  term_buffer_.truncate(Term::kHeaderLen);

  switch (type) {
    case FieldTypeKind::Str: {
      // One state for all values, so token counting runs on from one value to the next.
      FieldPositionState state;
      for (const OwnedValue* value : values) {
        // Tokens are appended after the header, so index_text has to hand the buffer back without
        // value bytes; leftovers would become a prefix of every term of the next value.
        if (!term_buffer_.is_empty()) panic("assertion failed: term_buffer.is_empty()");
        if (const auto* text = value->as_str()) {
          auto stream = analyzers_[field].token_stream(*text);
          writer.index_text(doc, *stream, term_buffer_, ctx_, state);
        } else if (const auto* pre = value->as_pre_tok_str()) {
          PreTokenizedStream stream(*pre);
          writer.index_text(doc, stream, term_buffer_, ctx_, state);
        }
      }
      // The norm covers the whole field: values of 3 and 2 tokens record 5.
      fieldnorms_.record(doc, field, state.num_tokens);
      return {};
    }
    case FieldTypeKind::Facet:
      for (const OwnedValue* value : values) {
        const Facet* facet = value->as_facet();
        if (!facet) return std::unexpected(expected_kind_error(entry));
        FacetTokenStream stream(*facet);
        // Unlike text, each facet starts with a fresh state, and no field norm is recorded for the
        // field.
        FieldPositionState state;
        writer.index_text(doc, stream, term_buffer_, ctx_, state);
      }
      return {};
    case FieldTypeKind::JsonObject: {
      json_path_.clear();
      json_path_.set_expand_dots(entry.field_type.json_object_options()->expand_dots_enabled);
      // Cleared once per document and field, not between values, so several objects in one field
      // share their positions. The path ids in json_path_ids_ are not cleared, as
      // serialize_postings needs them for the whole segment.
      json_positions_.clear();
      JsonIndexingTarget target{writer, term_buffer_, json_path_, analyzers_[field], ctx_, json_path_ids_,
                                json_positions_};
      for (const OwnedValue* value : values) {
        const auto* object = value->as_object();
        if (!object) return std::unexpected(expected_kind_error(entry));
        index_json_object(doc, *object, target);
      }
      return {};
    }
    default: {
      uint32_t count = 0;
      for (const OwnedValue* value : values) {
        // Values are appended, so without this cut the term for a second value 7 would start with
        // the bytes of the first value 5.
        term_buffer_.truncate(Term::kHeaderLen);
        if (!append_typed_value(entry.field_type, *value, term_buffer_)) return std::unexpected(expected_kind_error(entry));
        writer.subscribe(doc, 0, term_buffer_.serialized(), ctx_);
        ++count;
      }
      term_buffer_.truncate(Term::kHeaderLen);
      // For typed fields the norm is the number of values, not of tokens.
      fieldnorms_.record(doc, field, count);
      return {};
    }
  }
}

size_t SegmentWriter::mem_usage() const {
  return ctx_.mem_usage() + fieldnorms_.mem_usage() + fast_fields_.mem_usage() +
         serializer_.store_writer().mem_usage();
}

// An empty optional is a success and means that documents keep their order; an error means that
// the sort field cannot be used.
Result<std::optional<DocIdMapping>> SegmentWriter::doc_id_mapping() const {
  const auto& sort_by = serializer_.segment().index().settings().sort_by_field;
  if (!sort_by) return std::optional<DocIdMapping>{};
  if (!schema_.field_by_name(sort_by->field)) {
    return std::unexpected(QuernixError::with_text(QuernixError::Kind::InvalidArgument,
                                                   "field to sort index by not found: " + debug_quote(sort_by->field)));
  }
  // Entry i names the old id of the document that gets new id i. With values 30, 10, 20 for
  // documents 0, 1, 2, ascending order gives [1, 2, 0].
  std::vector<uint32_t> new_to_old =
      fast_fields_.columnar_writer().sort_order(sort_by->field, max_doc_, sort_by->order == Order::Desc);
  // Only numerical and date fast fields give an order; the index's checks let no other through.
  if (new_to_old.size() != max_doc_) {
    return std::unexpected(QuernixError::with_text(
        QuernixError::Kind::InvalidArgument,
        "field to sort index by is no numerical or date fast field: " + debug_quote(sort_by->field)));
  }
  return std::optional<DocIdMapping>(DocIdMapping::from_new_to_old(std::move(new_to_old)));
}

Result<void> SegmentWriter::serialize_postings(const FieldNormReaders& fieldnorm_readers, const DocIdMapping* mapping) {
  // Gives the JSON paths their final order, which the term sort below needs; the same ordering is
  // passed on when the postings are written, so both steps must use this one result.
  const JsonPathIdMap::Ordering paths = json_path_ids_.ordering();
  const std::vector<TermEntry> entries = sorted_term_entries(ctx_, paths.ordered_id);
  const std::vector<Field> with_norms = fields_with_fieldnorms(schema_);
  PostingsSerializer& postings = serializer_.postings_serializer();
  // Walks the sorted entries in runs of equal field. Fields 0, 0, 2 give the runs [0, 2) and [2,
  // 3); field 1 has no term, so no field serializer is opened for it.
  for (size_t begin = 0; begin < entries.size();) {
    const Field field = entries[begin].field;
    size_t end = begin;
    while (end < entries.size() && entries[end].field == field) ++end;
    const PostingsWriter& writer = postings_.get_for_field(field);
    std::optional<FieldNormReader> fieldnorm_reader;
    // The binary search relies on the list being in ascending field order. A field outside it is
    // written without a norm reader.
    if (std::binary_search(with_norms.begin(), with_norms.end(), field)) {
      auto reader = fieldnorm_readers.get_field(field, schema_);
      if (!reader) return std::unexpected(reader.error());
      fieldnorm_reader = std::move(*reader);
    }
    auto field_serializer = postings.new_field(field, writer.total_num_tokens(), std::move(fieldnorm_reader));
    if (!field_serializer) return std::unexpected(QuernixError::io(field_serializer.error()));
    const std::span<const TermEntry> field_entries(entries.data() + begin, end - begin);
    if (auto r = writer.serialize(field_entries, paths.paths, mapping, ctx_, *field_serializer); !r) {
      return std::unexpected(QuernixError::io(r.error()));
    }
    // Each field is closed before the next one is opened on the same postings serializer.
    if (auto r = field_serializer->close(); !r) return std::unexpected(QuernixError::io(r.error()));
    begin = end;
  }
  return {};
}

// Rewrites the document store in the new order. Documents were stored as they arrived, in the
// temporary store; this puts a writer for the final store in its place, completes the temporary
// one and copies from it.
Result<void> SegmentWriter::resort_doc_store(const DocIdMapping& mapping) {
  log::debug(kSegmentWriterLog, "resort-docstore");
  const IndexSettings& settings = serializer_.segment().index().settings();
  auto store_write = serializer_.segment().open_write(SegmentComponent::Store);
  if (!store_write) return std::unexpected(store_write.error());
  auto sorted_store = DocStoreWriter::create(std::move(*store_write), settings.docstore_compression,
                                             settings.docstore_blocksize, settings.docstore_compress_dedicated_thread);
  if (!sorted_store) return std::unexpected(QuernixError::io(sorted_store.error()));
  // From here on serializer_.store_writer() is the final store, which is why the copy loop writes
  // through it. It stays open; closing the serializer in finalize ends it.
  DocStoreWriter temporary = serializer_.replace_store_writer(std::move(*sorted_store));
  // Closing joins the compressor, so the temporary store is complete before it is read.
  if (auto r = temporary.close(); !r) return std::unexpected(QuernixError::io(r.error()));
  auto temp_file = serializer_.segment().open_read(SegmentComponent::TempStore);
  if (!temp_file) return std::unexpected(temp_file.error());
  auto reader = StoreReader::open(*temp_file, 1);
  if (!reader) return std::unexpected(QuernixError::io(reader.error()));
  for (uint32_t new_doc = 0; new_doc < mapping.num_new_docs(); ++new_doc) {
    // With new-to-old [1, 2, 0] the old document 1 is copied first. The stored bytes are taken
    // over as they are, without rebuilding a Document.
    auto bytes = reader->get_document_bytes(mapping.new_to_old(new_doc));
    if (!bytes) return std::unexpected(bytes.error());
    if (auto r = serializer_.store_writer().store_bytes(bytes->span()); !r) {
      return std::unexpected(QuernixError::io(r.error()));
    }
  }
  return {};
}

// Consumes the writer and returns one opstamp per document, in final doc id order. With a null
// `unsynced` the files are closed completely; otherwise the caller receives the group of files
// whose terminate has only begun and has to see it through before relying on them.
Result<std::vector<Opstamp>> SegmentWriter::finalize(std::shared_ptr<TerminateGroup>* unsynced) && {
  // Documents without a value in a field recorded no norm for it, so the gaps up to the last
  // document are filled before the norms are serialized.
  fieldnorms_.fill_up_to_max_doc(max_doc_);
  auto mapping = doc_id_mapping();
  if (!mapping) return std::unexpected(mapping.error());
  // Points into the local `mapping`, so it is valid until this function returns; null means that
  // the order is unchanged.
  const DocIdMapping* map = *mapping ? &**mapping : nullptr;

  log::debug(kSegmentWriterLog, "remap-and-write");
  if (auto fieldnorm_serializer = serializer_.extract_fieldnorms_serializer()) {
    if (auto r = fieldnorms_.serialize(std::move(*fieldnorm_serializer), map); !r) {
      return std::unexpected(QuernixError::io(r.error()));
    }
  }
  // Read back from the file just written, so the norm serializer must be finished by now. The
  // postings then see norms that are already in the new document order.
  auto fieldnorm_file = serializer_.segment().open_read(SegmentComponent::FieldNorms);
  if (!fieldnorm_file) return std::unexpected(fieldnorm_file.error());
  auto fieldnorm_composite = CompositeFile::open(*fieldnorm_file);
  if (!fieldnorm_composite) return std::unexpected(QuernixError::io(fieldnorm_composite.error()));
  const FieldNormReaders fieldnorm_readers(std::move(*fieldnorm_composite));

  if (auto r = serialize_postings(fieldnorm_readers, map); !r) return std::unexpected(r.error());

  log::debug(kSegmentWriterLog, "fastfield-serialize");
  // Fast fields want the opposite direction: new-to-old [1, 2, 0] is passed as old-to-new [2, 0,
  // 1].
  if (auto r = fast_fields_.serialize(serializer_.fast_field_write(), map ? &map->old_to_new_table() : nullptr); !r) {
    return std::unexpected(QuernixError::io(r.error()));
  }

  // Without a mapping the store is already in its final order and needs no second pass.
  if (map) {
    if (auto r = resort_doc_store(*map); !r) return std::unexpected(r.error());
  }

  log::debug(kSegmentWriterLog, "serializer-close");
  if (unsynced) {
    auto begun = std::move(serializer_).close_unsynced();
    if (!begun) return std::unexpected(begun.error());
    *unsynced = std::move(*begun);
  } else if (auto r = std::move(serializer_).close(); !r) {
    return std::unexpected(r.error());
  }

  if (!map) return std::move(doc_opstamps_);
  std::vector<Opstamp> reordered;
  reordered.reserve(max_doc_);
  for (uint32_t new_doc = 0; new_doc < map->num_new_docs(); ++new_doc) {
    // Opstamps 5, 6, 7 with new-to-old [1, 2, 0] come back as 6, 7, 5, so entry i again belongs to
    // document i.
    reordered.push_back(doc_opstamps_[map->new_to_old(new_doc)]);
  }
  return reordered;
}

}  // namespace quernix
