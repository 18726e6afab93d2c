/*
 * Turns a term into the postings of one field in one segment, in two steps: the dictionary lookup
 * gives a TermInfo, then its byte ranges are cut from the field's slices and opened as cursors.
 * The term-based calls do the lookup and hand over to the terminfo-based ones, so a caller already
 * holding a TermInfo can skip it. An absent term is an empty optional, or 0 for a frequency, while
 * a failed read or a bad range is an error.
 */
#include "quernix/reader/inverted_index_reader.h"

namespace quernix {

namespace {

// Checks a range taken from a TermInfo before slicing, so a damaged one becomes an error. Both
// tests are needed: in 100 bytes, 40 to 120 runs past the end, while 60 to 40 fits the length but
// is reversed. An empty range passes.
IoResult<OwnedBytes> read_range(const FileSlice& slice, uint64_t start, uint64_t end,
                                const char* what) {
  if (start > end || end > slice.len()) {
    return std::unexpected(invalid_data(std::string("Corrupted term info: ") + what +
                                        " range outside the field's data"));
  }
  return slice.read_bytes_slice(start, end);
}

}  // namespace

std::optional<RecordOption> indexed_record_option(const FieldType& type) {
  switch (type.kind()) {
    case FieldTypeKind::Str:
    case FieldTypeKind::JsonObject:
      if (const TextFieldIndexing* i = type.text_indexing()) return i->record;
      return std::nullopt;
    case FieldTypeKind::Facet: return RecordOption::Basic;
    default: return type.is_indexed() ? std::optional(RecordOption::Basic) : std::nullopt;
  }
}

InvertedIndexReader InvertedIndexReader::empty(RecordOption record_option) {
  return InvertedIndexReader(TermDictionary::empty(), FileSlice(), FileSlice(), record_option, 0,
                             0);
}

IoResult<std::optional<TermInfo>> InvertedIndexReader::get_term_info(const Term& term) const {
  return terms_.get(term.value_bytes());
}

IoResult<uint32_t> InvertedIndexReader::doc_freq(const Term& term) const {
  auto info = get_term_info(term);
  if (!info) return std::unexpected(info.error());
  // Two layers are unwrapped here: the result, already checked for failure, and the optional,
  // which is empty for an absent term.
  return *info ? (*info)->doc_freq : 0u;
}

IoResult<BlockSegmentPostings> InvertedIndexReader::read_block_postings_from_terminfo(
    const TermInfo& info, RecordOption requested) const {
  auto bytes = read_range(postings_, info.postings_start, info.postings_end, "postings");
  if (!bytes) return std::unexpected(bytes.error());
  // The field's own option goes along with the lowered one, since the first tells how the bytes
  // were written and the second how much the caller wants.
  return BlockSegmentPostings::open(info.doc_freq, std::move(*bytes), record_option_,
                                    downgrade(record_option_, requested), max_doc_);
}

IoResult<SegmentPostings> InvertedIndexReader::read_postings_from_terminfo(
    const TermInfo& info, RecordOption requested) const {
  // Lowered before the positions are considered: a Position request on a field indexed without
  // them opens no position reader and raises no error. The block call lowers again, which changes
  // nothing.
  const RecordOption option = downgrade(record_option_, requested);
  auto blocks = read_block_postings_from_terminfo(info, option);
  if (!blocks) return std::unexpected(blocks.error());
  std::optional<PositionReader> positions;
  if (option == RecordOption::Position) {
    auto bytes = read_range(positions_, info.positions_start, info.positions_end, "positions");
    if (!bytes) return std::unexpected(bytes.error());
    auto reader = PositionReader::open(std::move(*bytes));
    if (!reader) return std::unexpected(reader.error());
    positions = std::move(*reader);
  }
  return SegmentPostings(std::move(*blocks), std::move(positions));
}

IoResult<std::optional<SegmentPostings>> InvertedIndexReader::read_postings(
    const Term& term, RecordOption requested) const {
  auto info = get_term_info(term);
  if (!info) return std::unexpected(info.error());
  if (!*info) return std::optional<SegmentPostings>{};
  auto p = read_postings_from_terminfo(**info, requested);
  if (!p) return std::unexpected(p.error());
  return std::optional<SegmentPostings>(std::move(*p));
}

IoResult<std::optional<BlockSegmentPostings>> InvertedIndexReader::read_block_postings(
    const Term& term, RecordOption requested) const {
  auto info = get_term_info(term);
  if (!info) return std::unexpected(info.error());
  if (!*info) return std::optional<BlockSegmentPostings>{};
  auto p = read_block_postings_from_terminfo(**info, requested);
  if (!p) return std::unexpected(p.error());
  return std::optional<BlockSegmentPostings>(std::move(*p));
}

}  // namespace quernix
