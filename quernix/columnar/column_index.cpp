/*
 * Writes column indexes and reads them back as a mapping between documents and value rows. The
 * optional form splits documents into blocks of 65,536, stored as a position list or as a bitmap
 * with running ranks, and open rebuilds a table with an entry for each block, including those
 * without values. Opening validates the bytes in full, because rank, contains and select index
 * into them without further checks. ColumnIndex picks the behaviour by kind; a range query turns
 * documents into rows with docid_range_to_rowids and the matching rows back into documents with
 * select_batch_in_place.
 */
#include "quernix/columnar/column_index.h"

#include <algorithm>
#include <bit>

#include "quernix/common/vint.h"

namespace quernix::columnar {

// ---- writing ------------------------------------------------------------------------------

void serialize_optional_index_block(std::span<const uint16_t> positions, std::vector<uint8_t>& out) {
  // A position costs 2 bytes and the bitmap a fixed 1024 * 10 = 10,240, so 5120 positions is where
  // the list stops being smaller. The reader derives the form from the count alone, so both sides
  // must use the same threshold.
  if (positions.size() < kDenseBlockThreshold) {
    for (uint16_t p : positions) append_u16_le(p, out);
    return;
  }
  uint64_t words[1024] = {};
  for (uint16_t p : positions) words[p >> 6] |= uint64_t{1} << (p & 63);
  // The rank stored with a word counts the bits in the words before it. Even in a full block the
  // last one stored is 1023 * 64 = 65,472, so 16 bits suffice.
  uint16_t rank = 0;
  for (int w = 0; w < 1024; ++w) {
    append_u64_le(words[w], out);
    append_u16_le(rank, out);
    rank = static_cast<uint16_t>(rank + std::popcount(words[w]));
  }
}

// The result counts only the bytes appended here, cardinality byte included; whatever out already
// held stays in front.
IoResult<uint32_t> serialize_column_index(const SerializableColumnIndex& index,
                                          std::vector<uint8_t>& out) {
  const size_t start = out.size();
  out.push_back(static_cast<uint8_t>(index.cardinality));
  switch (index.cardinality) {
    case Cardinality::Full: break;
    case Cardinality::Optional: {
      VInt::write(index.num_rows, out);
      // Descriptors are collected while the blocks are written, because they follow all the block
      // data. Their number comes last, so a reader starts from the end.
      std::vector<std::pair<uint16_t, uint16_t>> metas;
      std::vector<uint16_t> positions;
      uint32_t current_block = 0;
      auto flush = [&] {
        // Blocks without rows leave neither data nor a descriptor. This also covers the first call
        // when no row falls in block 0.
        if (positions.empty()) return;
        serialize_optional_index_block(positions, out);
        // A full block holds 65,536 positions, one more than 16 bits can express, hence the count
        // minus one.
        metas.emplace_back(static_cast<uint16_t>(current_block),
                           static_cast<uint16_t>(positions.size() - 1));
        positions.clear();
      };
      // Rows must ascend without repeats. A sequence such as 5, 65536, 6 would write block 0
      // twice, and open refuses that.
      for (RowId row : index.non_null_row_ids) {
        uint32_t block = row >> 16;
        if (block != current_block) {
          flush();
          current_block = block;
        }
        positions.push_back(static_cast<uint16_t>(row & 0xFFFF));
      }
      // The loop flushes only on a change of block, so the last block is still pending here.
      flush();
      for (auto [block, count_minus_one] : metas) {
        append_u16_le(block, out);
        append_u16_le(count_minus_one, out);
      }
      append_u16_le(static_cast<uint16_t>(metas.size()), out);
      break;
    }
    case Cardinality::Multivalued: {
      auto r = serialize_multivalued_index(index.start_offsets, out);
      if (!r) return std::unexpected(r.error());
      break;
    }
  }
  return static_cast<uint32_t>(out.size() - start);
}

// ---- optional index -----------------------------------------------------------------------

namespace {

IoError corrupt(const char* what) { return invalid_data(std::string("Corrupted optional index: ") + what); }

}  // namespace

// Takes the descriptor count from the end and the document count from the front; what lies between
// is block data followed by 4-byte descriptors.
IoResult<OptionalIndex> OptionalIndex::open(const OwnedBytes& bytes) {
  if (bytes.size() < 2) return std::unexpected(corrupt("too short"));
  const uint16_t k = load_u16_le(bytes.data() + bytes.size() - 2);
  ByteSpan cursor = bytes.span().first(bytes.size() - 2);
  auto num_docs = VInt::read_u64(cursor);
  if (!num_docs) return std::unexpected(num_docs.error());
  if (*num_docs > 0xFFFFFFFFull) return std::unexpected(corrupt("document count above 32 bits"));
  const size_t descriptors_len = size_t{k} * 4;
  if (cursor.size() < descriptors_len) return std::unexpected(corrupt("descriptors do not fit"));
  // What VInt::read_u64 took off the front of the cursor is the length of the document count, and
  // so the start of the block data.
  const size_t data_start = bytes.size() - 2 - cursor.size();
  const size_t data_len = cursor.size() - descriptors_len;
  ByteSpan descriptors = cursor.subspan(data_len);

  OptionalIndex index;
  index.num_docs_ = static_cast<uint32_t>(*num_docs);
  index.data_ = bytes.slice(data_start, data_start + data_len);
  // Rounds up: 70,000 documents need (70,000 + 65,535) >> 16 = 2 blocks, and zero documents need
  // none.
  const uint32_t num_blocks = static_cast<uint32_t>((*num_docs + 65535) >> 16);
  auto meta = std::make_shared<std::vector<BlockMeta>>();
  meta->reserve(num_blocks);
  uint64_t total = 0;
  uint64_t offset = 0;
  for (uint16_t i = 0; i < k; ++i) {
    uint32_t d = load_u32_le(descriptors.data() + 4 * size_t{i});
    uint32_t block_id = d & 0xFFFF;
    uint32_t count = (d >> 16) + 1;
    // The table's size is one past the last block entered, so this demands strictly ascending ids:
    // after block 3 the size is 4, and a second 3 is refused.
    if (block_id < meta->size() || block_id >= num_blocks) {
      return std::unexpected(corrupt("block ids out of order or past the documents"));
    }
    // Fills gaps with empty sparse entries, so the table can be indexed directly by d >> 16. They
    // carry the running total, which makes rank correct inside a block without values.
    while (meta->size() < block_id) {
      meta->push_back({false, 0, static_cast<uint32_t>(total), static_cast<uint32_t>(offset)});
    }
    BlockMeta m;
    m.dense = count >= kDenseBlockThreshold;
    // A dense count can reach 65,536 and would not fit the field, so it stays 0 there; block_data
    // uses the fixed dense size instead.
    m.num_vals = m.dense ? 0 : static_cast<uint16_t>(count);
    m.non_null_rows_before_block = static_cast<uint32_t>(total);
    m.start_byte_offset = static_cast<uint32_t>(offset);
    uint64_t size = m.dense ? kDenseBlockBytes : uint64_t{count} * 2;
    // Must come before the block is sliced and scanned below.
    if (offset + size > data_len) return std::unexpected(corrupt("block data too short"));
    // Prove the block: positions ascending and below num_docs, dense ranks consistent, so
    // that rank, select and value_row_ids never leave the rows of this index.
    std::span<const uint8_t> data = index.data_.span().subspan(offset, size);
    const uint64_t doc_base = uint64_t{block_id} << 16;
    if (m.dense) {
      uint32_t running = 0;
      int last_bit = -1;
      for (int e = 0; e < 1024; ++e) {
        uint64_t word = load_u64_le(data.data() + 10 * e);
        uint16_t rank = load_u16_le(data.data() + 10 * e + 8);
        if (rank != static_cast<uint16_t>(running)) return std::unexpected(corrupt("dense rank"));
        running += std::popcount(word);
        // Keeps the highest set position so far: word 2 with value 5 has bits 0 and 2 set and 61
        // leading zeros, giving 128 + 63 - 61 = 130. Testing that one position against the
        // document count covers all lower ones.
        if (word != 0) last_bit = 64 * e + 63 - std::countl_zero(word);
      }
      if (running != count) return std::unexpected(corrupt("dense block count"));
      if (last_bit >= 0 && doc_base + last_bit >= *num_docs) {
        return std::unexpected(corrupt("row past the documents"));
      }
    } else {
      int prev = -1;
      for (uint32_t j = 0; j < count; ++j) {
        int p = load_u16_le(data.data() + 2 * j);
        if (p <= prev) return std::unexpected(corrupt("sparse positions not ascending"));
        prev = p;
      }
      // A descriptor stands for at least one position, so prev has been set, and as the list
      // ascends it is the largest.
      if (doc_base + prev >= *num_docs) return std::unexpected(corrupt("row past the documents"));
    }
    meta->push_back(m);
    total += count;
    offset += size;
  }
  // Bytes that no descriptor accounts for are refused as well.
  if (offset != data_len) return std::unexpected(corrupt("unexpected block data length"));
  // Blocks after the last descriptor need entries too, or a lookup for a document in them would
  // run off the table.
  while (meta->size() < num_blocks) {
    meta->push_back({false, 0, static_cast<uint32_t>(total), static_cast<uint32_t>(offset)});
  }
  index.num_non_nulls_ = static_cast<uint32_t>(total);
  index.meta_ = std::move(meta);
  return index;
}

OptionalIndex OptionalIndex::from_rows(std::span<const DocId> rows, uint32_t num_docs) {
  SerializableColumnIndex s;
  s.cardinality = Cardinality::Optional;
  s.non_null_row_ids.assign(rows.begin(), rows.end());
  s.num_rows = num_docs;
  std::vector<uint8_t> bytes;
  (void)serialize_column_index(s, bytes);
  auto owned = OwnedBytes::from_vector(std::move(bytes));
  // open expects the bytes after the cardinality byte, so that byte is skipped. Rows that are out
  // of order or not below num_docs are refused there and end in the panic.
  auto index = open(owned.slice_from(1));
  if (!index) panic("optional index built from rows does not open: " + index.error().message());
  return *index;
}

namespace {

// Index of pos in a sparse block, or of the first entry above it; whether found.
std::pair<uint32_t, bool> sparse_search(std::span<const uint8_t> data, uint16_t num_vals,
                                        uint16_t pos) {
  // Searching {1, 4} for 3 reads 4, then 1, and ends at index 1, not found. An empty block skips
  // the loop and answers index 0 without touching data.
  uint32_t lo = 0, hi = num_vals;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    uint16_t v = load_u16_le(data.data() + 2 * mid);
    if (v < pos) lo = mid + 1;
    else hi = mid;
  }
  // When pos is above every entry, lo equals num_vals, and the first test prevents a read past the
  // list.
  bool found = lo < num_vals && load_u16_le(data.data() + 2 * lo) == pos;
  return {lo, found};
}

}  // namespace

RowId OptionalIndex::rank(DocId d) const {
  // A range end may equal num_docs_, for which the block table need not have an entry, so it is
  // answered before the lookup.
  if (d >= num_docs_) return num_non_nulls_;
  const BlockMeta& m = (*meta_)[d >> 16];
  uint16_t pos = static_cast<uint16_t>(d & 0xFFFF);
  auto data = block_data(m);
  uint32_t in_block;
  if (m.dense) {
    const uint8_t* entry = data.data() + 10 * static_cast<size_t>(pos >> 6);
    uint64_t word = load_u64_le(entry);
    // Masks off the document's own bit and those above. For word 1011 in binary and bit 3 the mask
    // is 111, leaving two bits; for bit 0 the mask is zero.
    uint64_t below = word & ((uint64_t{1} << (pos & 63)) - 1);
    in_block = load_u16_le(entry + 8) + std::popcount(below);
  } else {
    // The insertion index equals the number of smaller positions, so it is the rank whether or not
    // the document has a value.
    in_block = sparse_search(data, m.num_vals, pos).first;
  }
  return m.non_null_rows_before_block + in_block;
}

bool OptionalIndex::contains(DocId d) const {
  if (d >= num_docs_) return false;
  const BlockMeta& m = (*meta_)[d >> 16];
  uint16_t pos = static_cast<uint16_t>(d & 0xFFFF);
  auto data = block_data(m);
  if (m.dense) {
    uint64_t word = load_u64_le(data.data() + 10 * static_cast<size_t>(pos >> 6));
    return (word >> (pos & 63)) & 1;
  }
  return sparse_search(data, m.num_vals, pos).second;
}

// Caches the first rank past this block so that select can stay in it without consulting the
// table. The last block has no successor and gets the largest 32-bit number. The word position
// restarts because it belongs to one block.
void OptionalIndex::SelectCursor::load_block(uint32_t block_id) {
  const auto& meta = *index_->meta_;
  block_id_ = block_id;
  next_block_rank_ = block_id + 1 < meta.size() ? meta[block_id + 1].non_null_rows_before_block
                                                : 0xFFFFFFFFu;
  entry_ = 0;
  loaded_ = true;
}

// Moves only forward through blocks and bitmap words, which makes a whole ascending batch cheap; a
// smaller rank than before would be looked up from a position already past it.
DocId OptionalIndex::SelectCursor::select(RowId rank) {
  const auto& meta = *index_->meta_;
  if (!loaded_ || rank >= next_block_rank_) {
    // Walks on from the current block and passes those that end at or before rank, empty ones
    // included. With rows 5, 9 and 196610, rank 2 goes from block 0 straight to block 3.
    uint32_t b = loaded_ ? block_id_ : 0;
    while (b + 1 < meta.size() && meta[b + 1].non_null_rows_before_block <= rank) ++b;
    load_block(b);
  }
  const BlockMeta& m = meta[block_id_];
  auto data = index_->block_data(m);
  uint32_t in_block = rank - m.non_null_rows_before_block;
  DocId base = block_id_ << 16;
  if (!m.dense) return base + load_u16_le(data.data() + 2 * size_t{in_block});
  // Stops at the last word whose stored rank does not exceed in_block. Empty words repeat the rank
  // of the next word, so they are passed over.
  while (entry_ + 1 < 1024 && load_u16_le(data.data() + 10 * size_t{entry_ + 1} + 8) <= in_block) {
    ++entry_;
  }
  uint64_t word = load_u64_le(data.data() + 10 * size_t{entry_});
  uint32_t skip = in_block - load_u16_le(data.data() + 10 * size_t{entry_} + 8);
  // word & (word - 1) clears the lowest set bit. For 10110 in binary and a skip of 1, 10100 is
  // left, and its lowest set bit is position 2.
  for (uint32_t i = 0; i < skip && word != 0; ++i) word &= word - 1;
  return base + 64 * entry_ + static_cast<uint32_t>(std::countr_zero(word));
}

// ---- column index -------------------------------------------------------------------------

ColumnIndex ColumnIndex::empty(uint32_t num_docs) {
  ColumnIndex c;
  c.kind_ = Kind::Empty;
  c.empty_docs_ = num_docs;
  return c;
}
ColumnIndex ColumnIndex::full() { return ColumnIndex(); }
ColumnIndex ColumnIndex::optional(OptionalIndex index) {
  ColumnIndex c;
  c.kind_ = Kind::Optional;
  c.optional_ = std::move(index);
  return c;
}
ColumnIndex ColumnIndex::multivalued(ColumnValuesPtr<uint32_t> start_offsets) {
  ColumnIndex c;
  c.kind_ = Kind::Multivalued;
  c.start_offsets_ = std::move(start_offsets);
  return c;
}

Cardinality ColumnIndex::cardinality() const {
  switch (kind_) {
    case Kind::Empty: return empty_docs_ == 0 ? Cardinality::Full : Cardinality::Optional;
    case Kind::Full: return Cardinality::Full;
    case Kind::Optional: return Cardinality::Optional;
    case Kind::Multivalued: return Cardinality::Multivalued;
  }
  return Cardinality::Full;
}

std::optional<uint32_t> ColumnIndex::num_docs() const {
  switch (kind_) {
    case Kind::Empty: return empty_docs_;
    case Kind::Full: return std::nullopt;
    case Kind::Optional: return optional_.num_docs();
    // There is one offset more than documents, as the last one only closes the final document's
    // range.
    case Kind::Multivalued: return start_offsets_->num_vals() - 1;
  }
  return std::nullopt;
}

RowRange ColumnIndex::value_row_ids(DocId d) const {
  switch (kind_) {
    case Kind::Empty: return {0, 0};
    // The document id is the row itself and no bound is known here; Column checks d against
    // num_docs() before calling.
    case Kind::Full: return {d, d + 1};
    case Kind::Optional: {
      if (!optional_.contains(d)) return {0, 0};
      // Values are stored only for documents that have one, so the number of such documents before
      // d is d's row.
      RowId r = optional_.rank(d);
      return {r, r + 1};
    }
    case Kind::Multivalued:
      if (d + 1 >= start_offsets_->num_vals()) return {0, 0};
      return {start_offsets_->get_val(d), start_offsets_->get_val(d + 1)};
  }
  return {0, 0};
}

RowRange ColumnIndex::docid_range_to_rowids(DocId a, DocId b) const {
  switch (kind_) {
    case Kind::Empty: return {0, 0};
    case Kind::Full: return {a, b};
    case Kind::Optional: return {optional_.rank(a), optional_.rank(b)};
    case Kind::Multivalued: {
      uint32_t last = start_offsets_->num_vals() - 1;
      // Clamping lets a range end lie past the documents: with offsets {0, 3, 5, 7}, documents [1,
      // 9) give rows [3, 7).
      auto offset = [&](DocId d) { return start_offsets_->get_val(std::min(d, last)); };
      return {offset(a), offset(b)};
    }
  }
  return {0, 0};
}

void ColumnIndex::select_batch_in_place(DocId start_doc, std::vector<uint32_t>& rows) const {
  switch (kind_) {
    case Kind::Empty: rows.clear(); return;
    case Kind::Full: return;
    case Kind::Optional: {
      // One cursor serves the whole batch, which relies on the rows being ascending.
      auto cursor = optional_.select_cursor();
      for (auto& r : rows) r = cursor.select(r);
      return;
    }
    case Kind::Multivalued: {
      if (rows.empty()) return;
      // The scan below moves only forward from start_doc, so a row belonging to an earlier
      // document could not be attributed.
      if (start_offsets_->get_val(start_doc) > rows[0]) {
        panic("assertion failed: self.start_index_column.get_val(docid_start) <= ranks[0]");
      }
      const uint32_t last_doc = start_offsets_->num_vals() - 1;
      DocId current = start_doc;
      size_t written = 0;
      for (size_t i = 0; i < rows.size(); ++i) {
        uint32_t row = rows[i];
        while (current < last_doc && start_offsets_->get_val(current + 1) <= row) ++current;
        // Several matching rows of one document collapse into a single entry. written does not run
        // ahead of i, so the compaction overwrites only rows already read.
        if (written == 0 || rows[written - 1] != current) {
          rows[written++] = current;
        }
      }
      rows.resize(written);
      return;
    }
  }
}

IoResult<ColumnIndex> open_column_index(const OwnedBytes& bytes) {
  if (bytes.empty()) {
    return std::unexpected(unexpected_eof("Failed to deserialize column index. Empty buffer."));
  }
  switch (bytes[0]) {
    case 0: return ColumnIndex::full();
    case 1: {
      auto index = OptionalIndex::open(bytes.slice_from(1));
      if (!index) return std::unexpected(index.error());
      return ColumnIndex::optional(std::move(*index));
    }
    case 2: {
      auto values = load_u64_codec(bytes.slice_from(1));
      if (!values) return std::unexpected(values.error());
      const auto& v = **values;
      if (v.num_vals() == 0) return std::unexpected(invalid_data("Multivalued index without offsets"));
      // prev lives outside the batch callback, so a decrease between the end of one batch and the
      // start of the next is also noticed.
      uint64_t prev = 0;
      bool sorted = v.get_val(0) == 0;
      for_each_batch<uint64_t>(v, 0, v.num_vals(), [&](uint32_t, std::span<const uint64_t> batch) {
        uint64_t descents = 0;
        for (uint64_t o : batch) {
          // Collects failures with bitwise operators instead of branching per offset. Offsets
          // above 32 bits fail too, since the index hands them out as uint32_t.
          descents |= (o < prev) | (o > 0xFFFFFFFFull);
          prev = o;
        }
        sorted = sorted && descents == 0;
        return sorted;
      });
      if (!sorted) return std::unexpected(invalid_data("Multivalued index offsets are not increasing"));
      return ColumnIndex::multivalued(std::make_shared<MappedColumnValues<uint32_t>>(*values));
    }
    default: return std::unexpected(invalid_data("Invalid data"));
  }
}

}  // namespace quernix::columnar
