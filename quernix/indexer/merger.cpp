/*
 * Merges the live documents of several segments into one new segment. A document mapping, built
 * once per write, gives the source segment and old id for each new id, and the field norms,
 * postings, stored fields and fast fields are all rewritten through it, so that one new id means
 * the same document in every part. The mapping either strings the segments together or, when a
 * sort field is set and the segments overlap, interleaves them by value. Field norms must be
 * written first, because the postings step reads them back from the new segment. Damage or a
 * failed read or write ends the merge with an error.
 */
#include "quernix/indexer/merger.h"

#include <algorithm>
#include <chrono>

#include "quernix/columnar/merge_columnar.h"
#include "quernix/common/fieldnorm.h"
#include "quernix/common/log.h"
#include "quernix/indexer/fast_fields_writer.h"
#include "quernix/indexer/fieldnorm_writer.h"
#include "quernix/reader/inverted_index_reader.h"
#include "quernix/store/store_reader.h"

namespace quernix {

namespace {

constexpr std::string_view kMergerLog = "quernix::indexer::merger";
// Marks an old document that has no place in the merged segment. It cannot clash with a real new
// id, since a merge stays below 2^31 documents.
constexpr uint32_t kAbsent = 0xFFFFFFFFu;
// Exclusive limit: 2147483647 documents pass and 2147483648 are refused.
constexpr uint64_t kMaxMergedDocs = uint64_t{1} << 31;

void log_took(std::string_view span, std::chrono::steady_clock::time_point started) {
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  log::debug(kMergerLog, std::string(span) + " took " + std::to_string(took.count()) + "ms");
}

QuernixError corruption(std::string text) { return QuernixError::data_corruption(std::nullopt, std::move(text)); }

// Visits the live documents in ascending id order. The mappings depend on that order, both for
// keeping each segment's own order and for reading its stored documents forward. A null bitset
// means that nothing was deleted, so every id is visited.
template <class F>
void for_each_alive(const SegmentReader& reader, F&& f) {
  const AliveBitSet* alive = reader.alive_bitset();
  for (uint32_t d = 0; d < reader.max_doc(); ++d) {
    if (!alive || alive->is_alive(d)) f(d);
  }
}

// The union of one term stream per segment: each advance gives the next distinct key and the
// (segment, term info) pairs holding it, lowest segment first. A damaged dictionary ends the
// walk with its error.
class SegmentTermMerger {
 public:
  // All streams start in to_advance_, so the first advance() moves each of them onto its first
  // key.
  explicit SegmentTermMerger(std::vector<TermStreamer> streams) : streams_(std::move(streams)) {
    live_.assign(streams_.size(), false);
    for (size_t s = 0; s < streams_.size(); ++s) to_advance_.push_back(s);
  }
  // Moves only the streams that held the previous key, then picks the smallest key by a linear
  // scan over the segments. With keys ape, cat in segment 0 and bat, cat in segment 1 it yields
  // ape with holder 0, bat with holder 1 and cat with holders 0 and 1. False means either the end
  // or an error, so the caller has to look at error() after its loop.
  bool advance() {
    for (size_t s : to_advance_) {
      live_[s] = streams_[s].advance();
      if (!live_[s] && streams_[s].error()) {
        error_ = streams_[s].error();
        return false;
      }
    }
    to_advance_.clear();
    std::optional<size_t> best;
    for (size_t s = 0; s < streams_.size(); ++s) {
      if (live_[s] && (!best || std::ranges::lexicographical_compare(streams_[s].key(), streams_[*best].key()))) best = s;
    }
    if (!best) return false;
    // The key is copied because the streams holding it move on at the next call.
    key_.assign(streams_[*best].key().begin(), streams_[*best].key().end());
    // Ascending order here gives the lowest segment first, which the unsorted postings path needs
    // to write ascending document ids.
    for (size_t s = 0; s < streams_.size(); ++s) {
      if (live_[s] && std::ranges::equal(streams_[s].key(), key_)) to_advance_.push_back(s);
    }
    return true;
  }
  const std::vector<uint8_t>& key() const { return key_; }
  // The same list serves as the holders of the current key and as the streams to move next, so the
  // reference is good only until the next advance().
  const std::vector<size_t>& holders() const { return to_advance_; }
  // Meaningful only for a segment listed in holders(); another stream already stands on a later
  // key or has ended.
  const TermInfo& info(size_t segment) const { return streams_[segment].value(); }
  const std::optional<IoError>& error() const { return error_; }

 private:
  std::vector<TermStreamer> streams_;
  std::vector<bool> live_;
  std::vector<size_t> to_advance_;
  std::vector<uint8_t> key_;
  std::optional<IoError> error_;
};

// One posting held back during a sorted merge. The doc is already the new id, and the positions
// are absolute, turned into deltas only when written.
struct BufferedDoc {
  uint32_t doc;
  uint32_t tf;
  std::vector<uint32_t> positions;
};

// Turns ascending absolute positions into gaps, the first counted from 0: 3, 7, 12 become 3, 4, 5.
// The output vector is cleared first, so one buffer can be reused for every document. A position
// lower than the one before it would wrap around.
void deltas_of(std::span<const uint32_t> positions, std::vector<uint32_t>& deltas) {
  deltas.clear();
  uint32_t previous = 0;
  for (uint32_t p : positions) {
    deltas.push_back(p - previous);
    previous = p;
  }
}

}  // namespace

// Also called by the segment updater before it opens a merger, with the same count of live
// documents, so an oversized merge stops before any output file is opened.
Result<void> check_merged_doc_count(uint64_t num_docs) {
  if (num_docs < kMaxMergedDocs) return {};
  return std::unexpected(QuernixError::with_text(
      QuernixError::Kind::InvalidArgument, "The segment resulting from this merge would have " + std::to_string(num_docs) +
                                               " docs,which exceeds the limit " + std::to_string(kMaxMergedDocs) + "."));
}

// Strings the segments together in reader order and leaves out deleted documents. If segment 0 has
// three documents with document 1 deleted and segment 1 has two, new ids 0 to 3 map to (0,0),
// (0,2), (1,0) and (1,1).
MergeDocMapping concatenated_mapping(const std::vector<SegmentReader>& readers) {
  MergeDocMapping m;
  size_t total = 0;
  for (const auto& r : readers) total += r.num_docs();
  m.new_to_old.reserve(total);
  bool deletes = false;
  for (uint32_t s = 0; s < readers.size(); ++s) {
    for_each_alive(readers[s], [&](uint32_t d) { m.new_to_old.push_back({s, d}); });
    // One entry per segment, null where it has no deletes. These pointers belong to the readers,
    // which must outlive the mapping.
    m.alive_bitsets.push_back(readers[s].alive_bitset());
    deletes = deletes || readers[s].max_doc() != readers[s].num_docs();
  }
  // The kind decides how fast fields are merged: whole columns can be stacked only if no row drops
  // out.
  m.kind = deletes ? MergeMappingKind::ConcatenatedWithDeletes : MergeMappingKind::Concatenated;
  return m;
}

// Gives the sort field of one segment as a column of u64 values with one value per document,
// whatever the field's own type. A field that is missing, not fast or without a usable column is
// an error, not an empty column.
Result<columnar::FirstOrDefaultColumn> open_sort_column(const SegmentReader& reader, std::string_view field_name) {
  auto field = reader.schema().get_field(field_name);
  if (!field) return std::unexpected(field.error());
  auto not_available = [&] {
    return QuernixError::with_text(QuernixError::Kind::SchemaError,
                                   "Fast field not available: '" + std::string(field_name) + "'");
  };
  // A sort field without a fast column is the same fault to the merge as one with no column yet.
  if (!reader.schema().field_entry(*field).is_fast()) return std::unexpected(not_available());
  auto found = reader.fast_fields().column_by_type(std::nullopt, field_name);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(not_available());
  const columnar::DynamicColumn& column = (*found)->column;
  std::optional<columnar::Column<uint64_t>> values = columnar::to_u64_column(column);
  if (const auto* str = std::get_if<columnar::StrColumn>(&column)) values = str->bytes.ordinals;
  if (const auto* bytes = std::get_if<columnar::BytesColumn>(&column)) values = bytes->ordinals;
  if (!values) return std::unexpected(not_available());
  // A document without a value counts as 0, so it goes to the front in ascending order and to the
  // end in descending order.
  return columnar::FirstOrDefaultColumn(std::move(*values), 0);
}

// Tells whether stringing the segments together already gives the sort order. Touching bounds are
// fine: ascending ranges 1 to 5 and 5 to 9 pass, while 1 to 6 and 5 to 9 do not. No segment or a
// single one passes. Only the bounds are compared, so each segment is taken to be sorted within
// itself. The updater orders the readers by minimum value beforehand, which gives this check its
// chance to succeed.
bool segments_in_sort_order(const std::vector<columnar::FirstOrDefaultColumn>& columns, Order order) {
  for (size_t i = 0; i + 1 < columns.size(); ++i) {
    const bool in_order = order == Order::Asc ? columns[i].max_value() <= columns[i + 1].min_value()
                                              : columns[i].min_value() >= columns[i + 1].max_value();
    if (!in_order) return false;
  }
  return true;
}

// Merges the segments by value with a binary heap that holds one cursor per segment. Ascending,
// with values 1, 4 in segment 0 and 2, 3 in segment 1, the result is (0,0), (1,0), (1,1), (0,1).
// Documents of one segment keep their order, so the outcome is sorted only if each segment was.
// Equal values from different segments come out in an order that depends on the heap.
MergeDocMapping sorted_mapping(const std::vector<SegmentReader>& readers,
                               const std::vector<columnar::FirstOrDefaultColumn>& columns, Order order) {
  struct Cursor {
    uint32_t segment;
    std::vector<uint32_t> docs;
    size_t at = 0;
    uint32_t doc() const { return docs[at]; }
  };
  MergeDocMapping m;
  std::vector<Cursor> heap;
  size_t total = 0;
  for (uint32_t s = 0; s < readers.size(); ++s) {
    m.alive_bitsets.push_back(readers[s].alive_bitset());
    Cursor c{s, {}, 0};
    for_each_alive(readers[s], [&](uint32_t d) { c.docs.push_back(d); });
    total += c.docs.size();
    // A segment with no live document never enters the heap, so doc() always has an id to return.
    if (!c.docs.empty()) heap.push_back(std::move(c));
  }
  auto value = [&](const Cursor& c) { return columns[c.segment].get_val(c.doc()); };
  auto less = [&](const Cursor& a, const Cursor& b) {
    return order == Order::Asc ? value(a) < value(b) : value(a) > value(b);
  };
  // Moves the cursor at p down until neither child comes before it. The last branch covers a node
  // with at most a left child; that child is a leaf, so one swap finishes the work.
  auto sift_down = [&](size_t p) {
    while (true) {
      const size_t left = 2 * p + 1, right = 2 * p + 2;
      if (right < heap.size()) {
        const size_t c = less(heap[right], heap[left]) ? right : left;
        if (!less(heap[c], heap[p])) return;
        std::swap(heap[p], heap[c]);
        p = c;
      } else {
        if (left < heap.size() && less(heap[left], heap[p])) std::swap(heap[p], heap[left]);
        return;
      }
    }
  };
  // Builds the heap from the last parent up to the root; with no cursors or one, the loop body
  // does not run.
  for (size_t i = heap.size() / 2; i-- > 0;) sift_down(i);
  m.new_to_old.reserve(total);
  while (!heap.empty()) {
    // The address is taken before the cursor moves, since the next lines may replace the root with
    // another segment's cursor.
    DocAddress entry{heap[0].segment, heap[0].doc()};
    if (++heap[0].at == heap[0].docs.size()) {
      heap[0] = std::move(heap.back());
      heap.pop_back();
    }
    // Only the root has changed, so a single sift restores the heap.
    if (!heap.empty()) sift_down(0);
    m.new_to_old.push_back(entry);
  }
  m.kind = MergeMappingKind::Sorted;
  return m;
}

// Sums the field's tokens over the live documents. The total is exact for segments without
// deletes, whose stored count is taken as it is, and an approximation for the others.
Result<uint64_t> estimate_total_num_tokens(const std::vector<SegmentReader>& readers, Field field) {
  uint64_t total = 0;
  for (const auto& reader : readers) {
    auto inverted = reader.inverted_index(field);
    if (!inverted) return std::unexpected(inverted.error());
    const uint64_t tokens = (*inverted)->total_num_tokens();
    if (reader.max_doc() == reader.num_docs()) {
      total += tokens;
      continue;
    }
    if (reader.fieldnorms_readers().composite().open_read_with_idx(field)) {
      auto norms = reader.get_fieldnorms_reader(field);
      if (!norms) return std::unexpected(norms.error());
      std::array<uint64_t, 256> histogram{};
      // Counts live documents per norm id, so each of the 256 ids is decoded once instead of once
      // per document. One byte cannot name every length, hence the approximation.
      for_each_alive(reader, [&](uint32_t d) { ++histogram[norms->fieldnorm_id(d)]; });
      for (size_t id = 0; id < 256; ++id) total += histogram[id] * id_to_fieldnorm(static_cast<uint8_t>(id));
      continue;
    }
    if (reader.max_doc() == 0) continue;
    // Without field norms the tokens are assumed to be spread evenly: 1000 tokens with 4 of 10
    // documents alive count as 400.
    const double share = static_cast<double>(tokens) * (static_cast<double>(reader.num_docs()) / reader.max_doc());
    // Converting a double beyond the range of uint64_t is undefined, so the share is clamped
    // first.
    total += share <= 0 ? 0 : share >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(share);
  }
  return total;
}

Result<SegmentMerger> SegmentMerger::open(const Schema& schema, const IndexSettings& settings,
                                          std::vector<SegmentReader> readers) {
  uint64_t total = 0;
  for (const auto& r : readers) total += r.num_docs();
  // This check also makes the narrowing of the total to 32 bits below lossless.
  if (auto ok = check_merged_doc_count(total); !ok) return std::unexpected(ok.error());
  return SegmentMerger(schema, settings, std::move(readers), static_cast<uint32_t>(total));
}

// Prefers concatenation even when a sort field is set, because it lets postings be written without
// buffering and stored blocks be stacked.
Result<MergeDocMapping> SegmentMerger::doc_mapping() const {
  if (!settings_.sort_by_field) return concatenated_mapping(readers_);
  const IndexSortByField& sort = *settings_.sort_by_field;
  std::vector<columnar::FirstOrDefaultColumn> columns;
  for (const auto& reader : readers_) {
    auto column = open_sort_column(reader, sort.field);
    if (!column) return std::unexpected(column.error());
    columns.push_back(std::move(*column));
  }
  if (segments_in_sort_order(columns, sort.order)) return concatenated_mapping(readers_);
  return sorted_mapping(readers_, columns, sort.order);
}

// Returns the number of documents in the new segment. The steps share one mapping and run in a
// fixed order, field norms before postings.
Result<uint32_t> SegmentMerger::write(SegmentSerializer serializer,
                                      std::shared_ptr<TerminateGroup>* unsynced) const {
  auto mapping = doc_mapping();
  if (!mapping) return std::unexpected(mapping.error());
  log::debug(kMergerLog, "write-fieldnorms");
  if (auto fieldnorms = serializer.extract_fieldnorms_serializer()) {
    if (auto r = merge_fieldnorms(*mapping, std::move(*fieldnorms)); !r) return std::unexpected(r.error());
  }
  log::debug(kMergerLog, "write-postings");
  if (auto r = merge_postings(*mapping, serializer); !r) return std::unexpected(r.error());
  log::debug(kMergerLog, "write-storagefields");
  if (auto r = merge_stored_fields(*mapping, serializer.store_writer()); !r) return std::unexpected(r.error());
  log::debug(kMergerLog, "write-fastfields");
  if (auto r = merge_fast_fields(*mapping, serializer.fast_field_write()); !r) return std::unexpected(r.error());
  log::debug(kMergerLog, "close-serializer");
  // With a non-null unsynced, the files are closed before their syncs have ended and the caller
  // gets the group to wait on before publishing the segment. It is set only on success.
  if (unsynced) {
    auto begun = std::move(serializer).close_unsynced();
    if (!begun) return std::unexpected(begun.error());
    *unsynced = std::move(*begun);
  } else if (auto r = std::move(serializer).close(); !r) {
    return std::unexpected(r.error());
  }
  return max_doc_;
}

Result<void> SegmentMerger::merge_fieldnorms(const MergeDocMapping& mapping, FieldNormsSerializer serializer) const {
  std::vector<uint8_t> ids;
  ids.reserve(max_doc_);
  for (Field field : fields_with_fieldnorms(schema_)) {
    ids.clear();
    std::vector<FieldNormReader> norms;
    for (const auto& reader : readers_) {
      auto n = reader.get_fieldnorms_reader(field);
      if (!n) return std::unexpected(n.error());
      norms.push_back(std::move(*n));
    }
    // The encoded one-byte ids are copied as they are, so a merge adds no further rounding to the
    // norms.
    for (const DocAddress& a : mapping.new_to_old) ids.push_back(norms[a.segment_ord].fieldnorm_id(a.doc_id));
    if (auto r = serializer.serialize_field(field, ids); !r) return std::unexpected(QuernixError::io(r.error()));
  }
  if (auto r = serializer.close(); !r) return std::unexpected(QuernixError::io(r.error()));
  return {};
}

Result<void> SegmentMerger::merge_postings(const MergeDocMapping& mapping, SegmentSerializer& serializer) const {
  auto file = serializer.segment().open_read(SegmentComponent::FieldNorms);
  if (!file) return std::unexpected(file.error());
  auto new_norms = FieldNormReaders::open(*file);
  if (!new_norms) return std::unexpected(new_norms.error());
  // The inverse of the mapping, one table per segment indexed by old id. In the example of
  // concatenated_mapping, segment 0 gets 0, kAbsent, 1 and segment 1 gets 2, 3.
  std::vector<std::vector<uint32_t>> old_to_new;
  for (const auto& reader : readers_) old_to_new.emplace_back(reader.max_doc(), kAbsent);
  for (uint32_t n = 0; n < mapping.new_to_old.size(); ++n) {
    const DocAddress& a = mapping.new_to_old[n];
    old_to_new[a.segment_ord][a.doc_id] = n;
  }
  const std::vector<Field> with_norms = fields_with_fieldnorms(schema_);
  for (Field field = 0; field < schema_.num_fields(); ++field) {
    std::optional<FieldNormReader> fieldnorms;
    // The binary search needs fields_with_fieldnorms() to return the fields in ascending order.
    if (std::binary_search(with_norms.begin(), with_norms.end(), field)) {
      auto n = new_norms->get_field(field, schema_);
      if (!n) return std::unexpected(n.error());
      fieldnorms = std::move(*n);
    }
    const std::optional<RecordOption> option = indexed_record_option(schema_.field_entry(field).field_type);
    if (!option) continue;
    const auto started = std::chrono::steady_clock::now();
    auto r = merge_field_postings(field, *option, mapping, old_to_new, std::move(fieldnorms),
                                  serializer.postings_serializer());
    log_took("write-postings-for-field", started);
    if (!r) return r;
  }
  return {};
}

Result<void> SegmentMerger::merge_field_postings(Field field, RecordOption option, const MergeDocMapping& mapping,
                                                 const std::vector<std::vector<uint32_t>>& old_to_new,
                                                 std::optional<FieldNormReader> fieldnorms,
                                                 PostingsSerializer& out) const {
  // Indexed by segment ordinal, like streams, readers_ and old_to_new, so a holder from the term
  // merger can be used with all of them.
  std::vector<std::shared_ptr<const InvertedIndexReader>> inverted;
  std::vector<TermStreamer> streams;
  for (const auto& reader : readers_) {
    auto r = reader.inverted_index(field);
    if (!r) return std::unexpected(r.error());
    inverted.push_back(*r);
  }
  for (const auto& r : inverted) streams.push_back(r->terms().range().into_stream());
  SegmentTermMerger terms(std::move(streams));
  auto tokens = estimate_total_num_tokens(readers_, field);
  if (!tokens) return std::unexpected(tokens.error());
  auto field_out = out.new_field(field, *tokens, std::move(fieldnorms));
  if (!field_out) return std::unexpected(QuernixError::io(field_out.error()));

  std::vector<uint32_t> positions;
  positions.reserve(1000);
  std::vector<uint32_t> deltas(512, 0);
  std::vector<BufferedDoc> buffered;
  std::vector<std::pair<size_t, SegmentPostings>> kept;
  const bool sorted = mapping.kind == MergeMappingKind::Sorted;
  while (terms.advance()) {
    kept.clear();
    uint64_t doc_freq = 0;
    for (size_t s : terms.holders()) {
      auto postings = inverted[s]->read_postings_from_terminfo(terms.info(s), option);
      if (!postings) return std::unexpected(QuernixError::io(postings.error()));
      // The term's document frequency has to be known before its first posting is written. Without
      // deletes the stored figure holds; otherwise the live documents are counted.
      uint32_t alive_freq = terms.info(s).doc_freq;
      if (const AliveBitSet* alive = readers_[s].alive_bitset()) {
        alive_freq = 0;
        // The count runs on a copy, which leaves the original on its first document for the
        // writing pass.
        SegmentPostings copy = *postings;
        for (DocId d = copy.doc(); d != TERMINATED; d = copy.advance()) alive_freq += alive->is_alive(d) ? 1 : 0;
        if (auto e = copy.error()) return std::unexpected(*e);
      }
      if (alive_freq == 0) continue;
      doc_freq += alive_freq;
      kept.emplace_back(s, std::move(*postings));
    }
    // A term found only in deleted documents is dropped from the new dictionary.
    if (doc_freq == 0) continue;
    // The new term carries a single flag for frequencies, so all segments that keep the term must
    // agree on it.
    const bool has_freq = !kept[0].second.block_cursor().freqs().empty();
    for (const auto& [s, p] : kept) {
      if (p.block_cursor().freqs().empty() == has_freq) return std::unexpected(corruption("Term freqs are inconsistent across segments"));
    }
    if (auto r = field_out->new_term(terms.key(), static_cast<uint32_t>(std::min<uint64_t>(doc_freq, UINT32_MAX)), has_freq); !r) {
      return std::unexpected(QuernixError::io(r.error()));
    }
    for (auto& [s, postings] : kept) {
      const std::vector<uint32_t>& table = old_to_new[s];
      for (DocId d = postings.doc(); d != TERMINATED; d = postings.advance()) {
        if (d >= table.size()) return std::unexpected(corruption("Postings name a document beyond the segment"));
        const uint32_t n = table[d];
        // Deleted documents are skipped here, matching the live count given to new_term().
        if (n == kAbsent) continue;
        uint32_t tf = 0;
        positions.clear();
        if (has_freq) {
          postings.positions_with_offset(0, positions);
          tf = postings.term_freq();
          // Damaged positions leave fewer than the frequency; the serializer needs exactly it.
          if (auto e = postings.error()) return std::unexpected(*e);
          if (field_out->record_option() == RecordOption::Position && positions.size() != tf) {
            return std::unexpected(corruption("Positions do not match the term frequency"));
          }
        }
        // In a sorted merge the new ids of different segments interleave, so the term's postings
        // are collected and sorted first. In a concatenated one they already ascend from segment
        // to segment and go straight out.
        if (sorted) {
          buffered.push_back({n, tf, positions});
        } else {
          deltas_of(positions, deltas);
          field_out->write_doc(n, tf, deltas);
        }
      }
      if (auto e = postings.error()) return std::unexpected(*e);
    }
    if (sorted) {
      std::sort(buffered.begin(), buffered.end(), [](const BufferedDoc& a, const BufferedDoc& b) { return a.doc < b.doc; });
      for (const auto& b : buffered) {
        deltas_of(b.positions, deltas);
        field_out->write_doc(b.doc, b.tf, deltas);
      }
      buffered.clear();
    }
    if (auto r = field_out->close_term(); !r) return std::unexpected(QuernixError::io(r.error()));
  }
  // A damaged dictionary also ends the loop, and without this check the field would be closed as
  // if its terms were complete.
  if (terms.error()) return std::unexpected(QuernixError::io(*terms.error()));
  if (auto r = field_out->close(); !r) return std::unexpected(QuernixError::io(r.error()));
  return {};
}

Result<void> SegmentMerger::merge_stored_fields(const MergeDocMapping& mapping, DocStoreWriter& out) const {
  const auto started = std::chrono::steady_clock::now();
  log::debug(kMergerLog, "write-storable-field");
  // An empty function stands for a segment without deletes. Otherwise the filter borrows the
  // reader's bitset, which readers_ keeps alive during the merge.
  auto alive_filter = [](const SegmentReader& reader) -> std::function<bool(uint32_t)> {
    const AliveBitSet* alive = reader.alive_bitset();
    if (!alive) return {};
    return [alive](uint32_t d) { return alive->is_alive(d); };
  };
  auto finish = [&](Result<void> r) {
    log_took("write-storable-fields", started);
    return r;
  };
  if (mapping.kind != MergeMappingKind::Sorted) {
    log::debug(kMergerLog, "trivial-doc-id-mapping");
    for (const auto& reader : readers_) {
      auto store = StoreReader::open(reader.store_file(), 1);
      if (!store) return finish(std::unexpected(QuernixError::io(store.error())));
      // Stacking takes over a whole store, so it requires that no document is deleted and that the
      // compression matches the output's.
      bool stack = reader.max_doc() == reader.num_docs() && store->compression() == out.compression();
      if (stack) {
        LayerCursor blocks = store->block_checkpoints();
        size_t count = 0;
        // Counting stops at seven, so a large store is not walked to its end. A store with five
        // blocks is copied document by document, one with six is stacked.
        while (count < 7) {
          auto next = blocks.next();
          if (!next) return finish(std::unexpected(QuernixError::io(next.error())));
          if (!*next) break;
          ++count;
        }
        stack = count >= 6;
      }
      if (stack) {
        if (auto r = out.stack(std::move(*store)); !r) return finish(std::unexpected(QuernixError::io(r.error())));
        continue;
      }
      auto docs = store->iter_alive_documents(alive_filter(reader));
      while (auto doc = docs.next()) {
        if (!*doc) return finish(std::unexpected(doc->error()));
        if (auto r = out.store_bytes((*doc)->span()); !r) return finish(std::unexpected(QuernixError::io(r.error())));
      }
    }
    return finish({});
  }
  log::debug(kMergerLog, "non-trivial-doc-id-mapping");
  std::vector<AliveDocumentIterator> docs;
  for (const auto& reader : readers_) {
    auto store = StoreReader::open(reader.store_file(), 50);
    if (!store) return finish(std::unexpected(QuernixError::io(store.error())));
    docs.push_back(store->iter_alive_documents(alive_filter(reader)));
  }
  // Each segment's iterator only moves forward. This works because the mapping lists a segment's
  // live documents in ascending order and the iterator skips the same deleted ones, so each call
  // to next() yields the document the entry names.
  for (const DocAddress& a : mapping.new_to_old) {
    auto doc = docs[a.segment_ord].next();
    if (!doc) {
      return finish(std::unexpected(corruption("unexpected missing document in docstore on merge, doc address " + a.debug())));
    }
    if (!*doc) return finish(std::unexpected(doc->error()));
    if (auto r = out.store_bytes((*doc)->span()); !r) return finish(std::unexpected(QuernixError::io(r.error())));
  }
  return finish({});
}

Result<void> SegmentMerger::merge_fast_fields(const MergeDocMapping& mapping, WritePtr& out) const {
  // Taken from the schema alone, so the list does not depend on which columns the segments hold.
  std::vector<std::pair<std::string, columnar::ColumnType>> required;
  for (Field field = 0; field < schema_.num_fields(); ++field) {
    const FieldEntry& entry = schema_.field_entry(field);
    if (!entry.is_fast()) continue;
    if (auto type = fast_column_type(entry.field_type)) required.emplace_back(entry.name, *type);
  }
  std::vector<columnar::ColumnarReader> readers;
  for (const auto& reader : readers_) readers.push_back(reader.fast_fields().columnar());
  columnar::MergeRowOrder order;
  // Stacking only shifts row numbers: with row counts 3 and 2, row 0 of the second segment becomes
  // row 3. With deletes or a sort, each new row has to name its source row.
  if (mapping.kind == MergeMappingKind::Concatenated) {
    std::vector<uint32_t> counts;
    for (const auto& r : readers) counts.push_back(r.num_rows());
    auto stack = columnar::StackMergeOrder::from_row_counts(counts);
    if (!stack) return std::unexpected(QuernixError::io(stack.error()));
    order = std::move(*stack);
  } else {
    columnar::ShuffleMergeOrder shuffle;
    shuffle.new_row_id_to_old_row_id.reserve(mapping.new_to_old.size());
    for (const DocAddress& a : mapping.new_to_old) shuffle.new_row_id_to_old_row_id.push_back({a.segment_ord, a.doc_id});
    for (size_t s = 0; s < readers_.size(); ++s) {
      const AliveBitSet* alive = mapping.alive_bitsets[s];
      if (alive) shuffle.alive_bitsets.emplace_back(BitSetView(alive->words(), readers_[s].max_doc()));
      else shuffle.alive_bitsets.emplace_back(std::nullopt);
    }
    order = std::move(shuffle);
  }
  auto bytes = columnar::merge_columnar(readers, required, order);
  if (!bytes) return std::unexpected(QuernixError::io(bytes.error()));
  if (auto r = out.write_all(*bytes); !r) return std::unexpected(QuernixError::io(r.error()));
  return {};
}

}  // namespace quernix
