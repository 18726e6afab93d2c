/*
 * Opens the files of a segment and hands out per-field readers over them. SegmentReader::open
 * gathers the parts and ends with load_deletes; with_deletes_of copies an open reader and runs
 * only load_deletes again. inverted_index looks in the cache first and falls back to
 * open_inverted_index, which cuts the field's slices out of the terms, postings and positions
 * composites and caches the result. That cache is the one part these methods change after opening,
 * and its mutex guards it.
 */
#include "quernix/reader/segment_reader.h"

#include <mutex>
#include <string>

#include "quernix/common/log.h"
#include "quernix/common/postings_layout.h"
#include "quernix/common/vint.h"
#include "quernix/reader/inverted_index_reader.h"

namespace quernix {

namespace {

constexpr std::string_view kSegmentReaderLog = "quernix::index::segment_reader";

Result<CompositeFile> open_composite(const Segment& segment, SegmentComponent component) {
  auto body = segment.open_read(component);
  if (!body) return std::unexpected(body.error());
  auto file = CompositeFile::open(*body);
  if (!file) return std::unexpected(QuernixError::from_io_error(file.error()));
  return std::move(*file);
}

// The live documents of a segment whose meta has deletes. meta.json's count alone would decide
// which documents come back, so it must agree with the deletes file, and a count of 0 must have
// no file beside it; none for such a count.
Result<std::shared_ptr<const AliveBitSet>> open_alive_bitset(const Segment& segment) {
  const uint32_t max_doc = segment.meta().max_doc();
  const uint32_t counted = segment.meta().num_deleted_docs();
  const std::string path = segment.relative_path(SegmentComponent::Delete);
  auto del = segment.open_read(SegmentComponent::Delete);
  if (!del) {
    // Only a missing file is excused, and only for a count of 0; a file that exists but fails to
    // open is still an error.
    const auto& open = del.error().open_read;
    if (counted == 0 && open && open->kind == OpenReadError::Kind::FileDoesNotExist) {
      return std::shared_ptr<const AliveBitSet>();
    }
    return std::unexpected(del.error());
  }
  if (counted == 0) {
    return std::unexpected(QuernixError::data_corruption(
        path, "meta.json counts no deleted document beside this deletes file"));
  }
  auto bytes = del->read_bytes();
  if (!bytes) return std::unexpected(QuernixError::from_io_error(bytes.error()));
  auto alive = AliveBitSet::open(std::move(*bytes));
  if (!alive) return std::unexpected(QuernixError::from_io_error(alive.error()));
  // Every document must have its bit, and no bit may stand for a document that does not exist.
  if (alive->capacity() < max_doc || alive->num_alive_docs() > max_doc) {
    return std::unexpected(QuernixError::from_io_error(
        invalid_data("Delete file of " + std::to_string(alive->capacity()) + " bits with " +
                     std::to_string(alive->num_alive_docs()) + " live documents for " +
                     std::to_string(max_doc) + " documents")));
  }
  // The check above keeps this subtraction from wrapping below 0. With 100 documents and 97 live
  // ones the result is 3, which the meta must also count. A capacity of 128 bits would pass for
  // those 100 documents, one of 60 would not.
  const uint32_t deleted = max_doc - alive->num_alive_docs();
  if (deleted != counted) {
    return std::unexpected(QuernixError::data_corruption(
        path, "meta.json counts " + std::to_string(counted) +
                  " deleted documents, the deletes file " + std::to_string(deleted)));
  }
  return std::make_shared<const AliveBitSet>(std::move(*alive));
}

}  // namespace

// The reader is filled part by part, and an early return drops what was gathered so far, so no
// caller sees a half-open reader.
Result<SegmentReader> SegmentReader::open(const Segment& segment) {
  SegmentReader r;
  auto terms = open_composite(segment, SegmentComponent::Terms);
  if (!terms) return std::unexpected(terms.error());
  r.termdict_composite_ = std::move(*terms);

  auto store = segment.open_read(SegmentComponent::Store);
  if (!store) return std::unexpected(store.error());
  r.store_file_ = std::move(*store);

  auto postings = open_composite(segment, SegmentComponent::Postings);
  if (!postings) return std::unexpected(postings.error());
  r.postings_composite_ = std::move(*postings);

  // A segment may have no positions file; the cause is kept for the fields that need one.
  auto positions = open_composite(segment, SegmentComponent::Positions);
  if (positions) {
    r.positions_composite_ = std::move(*positions);
  } else {
    r.positions_error_ = positions.error();
  }

  // Set before the fast fields are opened, because they are opened against this schema.
  r.schema_ = segment.index().schema();

  auto fast = segment.open_read(SegmentComponent::FastFields);
  if (!fast) return std::unexpected(fast.error());
  auto fast_fields = FastFieldReaders::open(*fast, r.schema_);
  if (!fast_fields) return std::unexpected(QuernixError::from_io_error(fast_fields.error()));
  r.fast_fields_ = std::make_shared<const FastFieldReaders>(std::move(*fast_fields));

  auto norms = segment.open_read(SegmentComponent::FieldNorms);
  if (!norms) return std::unexpected(norms.error());
  auto fieldnorms = FieldNormReaders::open(*norms);
  if (!fieldnorms) return std::unexpected(fieldnorms.error());
  r.fieldnorm_readers_ = std::make_shared<const FieldNormReaders>(std::move(*fieldnorms));

  // Must be set before load_deletes, which starts its live count from it.
  r.max_doc_ = segment.meta().max_doc();
  r.segment_id_ = segment.meta().id();
  r.inverted_index_cache_ = std::make_shared<Cache>();
  if (auto loaded = r.load_deletes(segment); !loaded) return std::unexpected(loaded.error());
  return r;
}

// The given segment must have this reader's id and document count: max_doc_ and the files are kept
// from this reader, while the deletes file is checked against the given segment's meta.
Result<SegmentReader> SegmentReader::with_deletes_of(const Segment& segment) const {
  SegmentReader r = *this;
  {
    // A cache of its own, so that each reader's share count still tells who holds it; the field
    // readers in it do not depend on the deletes and are shared.
    std::shared_lock lock(inverted_index_cache_->mutex);
    r.inverted_index_cache_ = std::make_shared<Cache>();
    // The lock on this reader's cache covers the copying of its map, as another thread may be
    // adding a field. From here on the two caches are separate: a field opened later through one
    // is not seen by the other.
    r.inverted_index_cache_->readers = inverted_index_cache_->readers;
  }
  if (auto loaded = r.load_deletes(segment); !loaded) return std::unexpected(loaded.error());
  return r;
}

Result<void> SegmentReader::load_deletes(const Segment& segment) {
  const SegmentMeta& meta = segment.meta();
  // Everything is reset first, because with_deletes_of calls this on a copy that still carries the
  // earlier deletes. A meta without deletes then leaves all documents live.
  num_docs_ = max_doc_;
  alive_bitset_.reset();
  delete_opstamp_.reset();
  if (!meta.deletes()) return {};
  auto alive = open_alive_bitset(segment);
  if (!alive) return std::unexpected(alive.error());
  // A null set stands for a count of 0 without a file. The opstamp below is still recorded, so
  // delete_opstamp() can hold a value while has_deletes() is false.
  if (*alive) {
    num_docs_ = (*alive)->num_alive_docs();
    alive_bitset_ = std::move(*alive);
  }
  delete_opstamp_ = meta.deletes()->opstamp;
  return {};
}

Result<FieldNormReader> SegmentReader::get_fieldnorms_reader(Field field) const {
  auto reader = fieldnorm_readers_->get_field(field, schema_);
  if (!reader) return std::unexpected(reader.error());
  // Fewer bytes than documents would let a valid doc id read past the end: with 10 documents, 9
  // bytes are refused. More bytes than documents are accepted.
  if (reader->num_docs() < max_doc_) {
    return std::unexpected(QuernixError::from_io_error(invalid_data(
        "Fieldnorms of field " + debug_quote(schema_.field_entry(field).name) + " hold " +
        std::to_string(reader->num_docs()) + " bytes for " + std::to_string(max_doc_) +
        " documents")));
  }
  return reader;
}

Result<std::shared_ptr<const InvertedIndexReader>> SegmentReader::inverted_index(
    Field field) const {
  {
    // The shared lock ends with this block. open_inverted_index takes the same mutex exclusively,
    // and a thread still holding it shared would block itself.
    std::shared_lock lock(inverted_index_cache_->mutex);
    auto it = inverted_index_cache_->readers.find(field);
    if (it != inverted_index_cache_->readers.end()) return it->second;
  }
  return open_inverted_index(field);
}

// Nothing is locked while the files are read, so two threads that both miss the cache may each
// open the field.
Result<std::shared_ptr<const InvertedIndexReader>> SegmentReader::open_inverted_index(
    Field field) const {
  const FieldEntry& entry = schema_.field_entry(field);
  const std::optional<RecordOption> option = indexed_record_option(entry.field_type);
  if (!option)
    log::warn(kSegmentReaderLog, "Field " + debug_quote(entry.name) + " does not seem indexed.");
  auto postings = postings_composite_.open_read_with_idx(field);
  // Either condition gives the empty reader, before the dictionary is looked up. Basic stands in
  // when the field type has no record option.
  if (!postings || !option) {
    return std::make_shared<const InvertedIndexReader>(
        InvertedIndexReader::empty(option.value_or(RecordOption::Basic)));
  }
  auto dictionary = termdict_composite_.open_read_with_idx(field);
  if (!dictionary) {
    return std::unexpected(QuernixError::data_corruption(
        std::nullopt, "Failed to open field " + debug_quote(entry.name) +
                          "'s term dictionary in the composite file. Has the schema been "
                          "modified?"));
  }
  // Looked up whatever the field's record option is, so a field with postings needs an entry here
  // even if it records no positions.
  auto positions = positions_composite_.open_read_with_idx(field);
  if (!positions) {
    std::string comment = "Failed to open field " + debug_quote(entry.name) +
                          "'s positions in the composite file. Has the schema been modified?";
    std::optional<std::filesystem::path> file;
    // When the whole positions file failed to open, the cause saved by open() is added, so the
    // report names the real failure and its path.
    if (positions_error_) {
      comment += " The positions file could not be opened: " + positions_error_->message();
      file = positions_error_->path;
    }
    return std::unexpected(QuernixError::data_corruption(std::move(file), std::move(comment)));
  }
  if (dictionary->len() < 4) {
    return std::unexpected(
        QuernixError::from_io_error(unexpected_eof("failed to fill whole buffer")));
  }
  // The dictionary's last 4 bytes hold its type, little-endian: a slice of 100 bytes splits into a
  // body of 96 and the type. The length check above has to come first, as the split needs those 4
  // bytes.
  auto [dict_body, type_bytes] = dictionary->split_from_end(4);
  auto type = type_bytes.read_bytes();
  if (!type) return std::unexpected(QuernixError::from_io_error(type.error()));
  const uint32_t dictionary_type = load_u32_le(type->data());
  if (dictionary_type != 1) {
    return std::unexpected(QuernixError::from_io_error(IoError::custom(
        IoErrorKind::Other, "Unsuported dictionary type, expected 1, found " +
                                std::to_string(dictionary_type))));
  }
  auto terms = TermDictionary::open(dict_body);
  if (!terms) return std::unexpected(QuernixError::from_io_error(terms.error()));
  // The field's postings start with a fixed-length token count, which is split off here; the
  // reader receives the count as a number and the remaining bytes as its postings.
  if (postings->len() < postings::kTotalNumTokensLen) {
    return std::unexpected(
        QuernixError::from_io_error(unexpected_eof("failed to fill whole buffer")));
  }
  auto [count_bytes, postings_body] = postings->split(postings::kTotalNumTokensLen);
  auto count = count_bytes.read_bytes();
  if (!count) return std::unexpected(QuernixError::from_io_error(count.error()));
  // The reader is given max_doc_ but nothing about deletes, which is why with_deletes_of can share
  // it between delete states.
  auto reader = std::make_shared<const InvertedIndexReader>(
      std::move(*terms), std::move(postings_body), std::move(*positions), *option,
      load_u64_le(count->data()), max_doc_);
  // Taken exclusively only now that all reading is done, so lookups of other fields wait just for
  // the insertion. If another thread stored the same field meanwhile, its entry is replaced, and
  // the shared pointers already handed out keep the earlier reader alive.
  std::unique_lock lock(inverted_index_cache_->mutex);
  inverted_index_cache_->readers[field] = reader;
  return reader;
}

}  // namespace quernix
