/*
 * Builds test data on two levels. encode_term turns doc ids, frequencies and positions into the
 * bytes of one term without going through PostingsSerializer. TestIndex keeps an index in a
 * temporary folder: add_segment groups the tokens by term, writes the component files and then
 * saves the index metadata with the segments so far, and searcher() opens what has been committed.
 * A document needs one token list for each indexed field, even if it is empty.
 */
#pragma once
// Test support: a term's postings and positions in the stored layout, written from the layout's
// description (for readers' tests of hand-made and damaged postings), and an index of text fields
// whose segments are written with the segment's own serializers, committed one by one.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quernix/columnar/columnar_file.h"
#include "quernix/common/block_packer.h"
#include "quernix/common/fieldnorm.h"
#include "quernix/common/postings_layout.h"
#include "quernix/common/vint.h"
#include "quernix/directory/test_support.h"
#include "quernix/index/index.h"
#include "quernix/index/segment.h"
#include "quernix/indexer/fieldnorm_writer.h"
#include "quernix/indexer/postings_serializer.h"
#include "quernix/reader/searcher.h"
#include "quernix/reader/segment_reader.h"
#include "quernix/store/doc_store_writer.h"
#include "quernix/termdict/composite_file.h"

namespace quernix::testing {

// The two byte runs of one term, as they would stand in the postings and the positions file.
struct EncodedTerm {
  std::vector<uint8_t> postings;
  std::vector<uint8_t> positions;
};

// fieldnorm_ids: per document of the segment, for the block maxima (none: id 1).
inline EncodedTerm encode_term(const std::vector<uint32_t>& docs, const std::vector<uint32_t>& tfs,
                               const std::vector<std::vector<uint32_t>>& pos, RecordOption option,
                               const std::vector<uint8_t>& fieldnorm_ids = {}) {
  // Skip entries and blocks grow side by side but are stored one after the other, so they are
  // gathered apart and joined at the end: skip length, skip entries, packed blocks, tail. docs
  // must ascend strictly, and fieldnorm_ids, if given, is indexed by doc id, not by place in the
  // list.
  EncodedTerm e;
  std::vector<uint8_t> skip, blocks;
  const size_t full = docs.size() / 128;
  uint32_t prev = 0;
  // Room for 128 values of the greatest width: 128 * 32 bits are 512 bytes.
  uint8_t buf[16 * 32];
  for (size_t b = 0; b < full; ++b) {
    const uint32_t* d = docs.data() + 128 * b;
    // The first block packs against a constant of the layout, while a list without full blocks
    // starts its tail deltas from prev, which is then 0.
    const uint32_t previous = b == 0 ? postings::kFirstBlockPrevious : prev;
    const uint8_t dw = block_num_bits_128(d, BlockKind::StrictlySorted, previous);
    // pack_block_128 fills buf and returns the length while the arguments are evaluated, so insert
    // copies finished bytes.
    blocks.insert(blocks.end(), buf,
                  buf + pack_block_128(d, dw, BlockKind::StrictlySorted, previous, buf));
    append_u32_le(d[127], skip);
    skip.push_back(dw | postings::kStrictDeltaFlag);
    if (option != RecordOption::Basic) {
      uint32_t minus_one[128], tf_sum = 0, max_tf = 0;
      uint8_t min_id = 255;
      for (int i = 0; i < 128; ++i) {
        // Frequencies must be at least 1 and are packed less one: 1, 1, 3 becomes 0, 0, 2. The
        // tail below stores them unchanged.
        minus_one[i] = tfs[128 * b + i] - 1;
        tf_sum += tfs[128 * b + i];
        max_tf = std::max(max_tf, tfs[128 * b + i]);
        min_id = std::min<uint8_t>(min_id, fieldnorm_ids.empty() ? 1 : fieldnorm_ids[d[i]]);
      }
      const uint8_t tw = block_num_bits_128(minus_one, BlockKind::Plain, 0);
      blocks.insert(blocks.end(), buf, buf + pack_block_128(minus_one, tw, BlockKind::Plain, 0, buf));
      // The order from here must match what SkipReader reads: frequency width, sum for Position,
      // fieldnorm id, capped frequency.
      skip.push_back(tw);
      if (option == RecordOption::Position) append_u32_le(tf_sum, skip);
      // The shortest field with the highest frequency: no document of the block scores more.
      skip.push_back(min_id);
      skip.push_back(static_cast<uint8_t>(std::min<uint32_t>(max_tf, 255)));
    }
    prev = d[127];
  }
  // The tail holds the deltas of its documents first and their frequencies after them. For ids 0
  // to 129 the full block ends at 127, so 128 and 129 are written as 1 and 1.
  for (size_t i = 128 * full; i < docs.size(); ++i) {
    VInt::write(docs[i] - prev, blocks);
    prev = docs[i];
  }
  if (option != RecordOption::Basic) {
    for (size_t i = 128 * full; i < docs.size(); ++i) VInt::write(tfs[i], blocks);
  }
  // The length is written when there is at least one full block. 300 documents with positions have
  // two entries of 12 bytes, so it is 24.
  if (docs.size() >= 128) VInt::write(skip.size(), e.postings);
  e.postings.insert(e.postings.end(), skip.begin(), skip.end());
  e.postings.insert(e.postings.end(), blocks.begin(), blocks.end());
  if (option == RecordOption::Position) {
    std::vector<uint32_t> deltas;
    // Deltas restart at 0 for each document but form one sequence across documents: {0, 2} and {1}
    // give 0, 2, 1.
    for (const auto& p : pos) {
      uint32_t last = 0;
      for (uint32_t x : p) deltas.push_back(x - last), last = x;
    }
    const size_t nb = deltas.size() / 128;
    // The layout is block count, one width byte per block, packed blocks, VInt tail. The widths
    // come before the blocks, so data is held back until they are written. 300 deltas make two
    // blocks and a tail of 44.
    VInt::write(nb, e.positions);
    std::vector<uint8_t> data;
    for (size_t b = 0; b < nb; ++b) {
      const uint8_t w = block_num_bits_128(deltas.data() + 128 * b, BlockKind::Plain, 0);
      e.positions.push_back(w);
      data.insert(data.end(), buf,
                  buf + pack_block_128(deltas.data() + 128 * b, w, BlockKind::Plain, 0, buf));
    }
    for (size_t i = 128 * nb; i < deltas.size(); ++i) VInt::write(deltas[i], data);
    e.positions.insert(e.positions.end(), data.begin(), data.end());
  }
  return e;
}

// One document: the tokens of each field, in schema order.
using TestDoc = std::vector<std::vector<std::string>>;

// An index of text fields (positions, fieldnorms, stored) in a temporary folder.
class TestIndex {
 public:
  explicit TestIndex(const std::vector<std::string>& fields,
                     RecordOption option = RecordOption::Position)
      : TestIndex(text_schema(fields, option)) {}
  // Text fields only; fields without indexing get no postings.
  explicit TestIndex(Schema schema) {
    IndexBuilder builder;
    builder.schema(std::move(schema));
    index_.emplace(Index::create_at_path(builder, folder_.path()).value());
  }

  static Schema text_schema(const std::vector<std::string>& fields, RecordOption option) {
    SchemaBuilder b;
    for (const auto& name : fields) {
      TextOptions o;
      o.indexing = TextFieldIndexing{option, true, "default"};
      o.stored = true;
      b.add_field(FieldEntry{name, FieldType::str(o)});
    }
    return std::move(b).build();
  }

  Index& index() { return *index_; }
  const Schema& schema() const { return index_->schema(); }
  const std::filesystem::path& path() const { return folder_.path(); }

  // Writes a segment of the documents (deleted ones marked in `deleted`) and commits it with
  // the segments added before.
  SegmentMeta add_segment(const std::vector<TestDoc>& docs, const std::set<uint32_t>& deleted = {}) {
    InnerSegmentMeta inner;
    inner.segment_id = SegmentId::generate();
    inner.max_doc = static_cast<uint32_t>(docs.size());
    // Ids in deleted must lie below docs.size(): this count takes in the whole set, while the
    // bitset covers just the segment's documents.
    if (!deleted.empty()) inner.deletes = DeleteMeta{static_cast<uint32_t>(deleted.size()), 7};
    SegmentMeta meta = index_->inventory().track(std::move(inner));
    Segment segment(*index_, meta);
    // The files are written before save_metas() names the segment, so the metadata does not point
    // to files still to come.
    write_segment(segment, docs, deleted);
    segments_.push_back(meta);
    IndexMeta m;
    m.index_settings = index_->settings();
    m.segments = segments_;
    m.schema = index_->schema();
    m.opstamp = segments_.size();
    // EXPECT is used because ASSERT returns without a value, which a method with a result cannot
    // do.
    EXPECT_TRUE(save_metas(m, index_->directory()));
    return meta;
  }

  Searcher searcher() {
    std::vector<SegmentReader> readers;
    const std::vector<SegmentMeta> metas = index_->searchable_segment_metas().value();
    // Readers are opened anew on each call, so segments added since the last call are included.
    for (const SegmentMeta& m : metas) {
      readers.push_back(SegmentReader::open(Segment(*index_, m)).value());
    }
    return Searcher::open(*index_, std::move(readers), 10).value();
  }

  static std::vector<uint8_t> text_bytes(const std::string& s) { return {s.begin(), s.end()}; }

 private:
  void write_file(const Segment& s, SegmentComponent c, const std::vector<uint8_t>& bytes) {
    WritePtr w = s.open_write(c).value();
    ASSERT_TRUE(w.write_all(bytes));
    ASSERT_TRUE(w.terminate());
  }

  void write_segment(const Segment& segment, const std::vector<TestDoc>& docs,
                     const std::set<uint32_t>& deleted) {
    const Schema& schema = index_->schema();
    PostingsSerializer serializer(
        CompositeFileWriter(segment.open_write(SegmentComponent::Terms).value()),
        CompositeFileWriter(segment.open_write(SegmentComponent::Postings).value()),
        CompositeFileWriter(segment.open_write(SegmentComponent::Positions).value()), schema);
    FieldNormsSerializer norms(
        CompositeFileWriter(segment.open_write(SegmentComponent::FieldNorms).value()));
    for (Field f = 0; f < schema.num_fields(); ++f) {
      const TextFieldIndexing* indexing = schema.field_entry(f).field_type.text_indexing();
      if (!indexing) continue;
      // Parallel lists with one entry per document that holds the term.
      struct Hits {
        std::vector<uint32_t> docs, tfs;
        std::vector<std::vector<uint32_t>> deltas;
      };
      // The ordered map hands the terms to the serializer in ascending byte order.
      std::map<std::string, Hits> by_term;
      std::vector<uint8_t> ids;
      uint64_t tokens = 0;
      for (uint32_t d = 0; d < docs.size(); ++d) {
        const auto& words = docs[d][f];
        tokens += words.size();
        // Documents without tokens get an id too, which keeps ids indexed by doc id.
        ids.push_back(fieldnorm_to_id(static_cast<uint32_t>(words.size())));
        std::map<std::string, uint32_t> last;
        for (uint32_t p = 0; p < words.size(); ++p) {
          Hits& h = by_term[words[p]];
          // Documents come in ascending order, so the last id tells whether the term is new in
          // this one. Starting last at 0 makes the first delta the position itself: "a b a" gives
          // "a" the deltas 0 and 2, and "b" the delta 1.
          if (h.docs.empty() || h.docs.back() != d) {
            h.docs.push_back(d), h.tfs.push_back(0), h.deltas.emplace_back();
            last[words[p]] = 0;
          }
          h.tfs.back() += 1;
          h.deltas.back().push_back(p - last[words[p]]);
          last[words[p]] = p;
        }
      }
      ASSERT_TRUE(norms.serialize_field(f, ids));
      auto field = serializer
                       .new_field(f, tokens, FieldNormReader(OwnedBytes::from_vector(ids)))
                       .value();
      const bool freq = indexing->record != RecordOption::Basic;
      for (const auto& [term, h] : by_term) {
        ASSERT_TRUE(field.new_term(text_bytes(term), static_cast<uint32_t>(h.docs.size()), freq));
        for (size_t i = 0; i < h.docs.size(); ++i) {
          field.write_doc(h.docs[i], freq ? h.tfs[i] : 0, h.deltas[i]);
        }
        ASSERT_TRUE(field.close_term());
      }
      // Closing follows the nesting: a term before its field, the fields before the serializer.
      ASSERT_TRUE(field.close());
    }
    ASSERT_TRUE(serializer.close());
    ASSERT_TRUE(norms.close());

    auto store = DocStoreWriter::create(segment.open_write(SegmentComponent::Store).value(),
                                        DocStoreCompression::Lz4, 16384, false)
                     .value();
    for (const TestDoc& d : docs) {
      Document doc;
      for (Field f = 0; f < d.size(); ++f) {
        std::string text;
        // Joins the tokens with single spaces, so "a", "b", "a" is stored as "a b a".
        for (const auto& w : d[f]) text += (text.empty() ? "" : " ") + w;
        doc.add(f, OwnedValue::str(text));
      }
      ASSERT_TRUE(store.store_document(doc, schema));
    }
    ASSERT_TRUE(store.close());
    // No columns are added, but the file is written with the document count so that the component
    // exists.
    write_file(segment, SegmentComponent::FastFields,
               columnar::write_columnar_file(columnar::ColumnarWriter(),
                                             static_cast<uint32_t>(docs.size()))
                   .value());
    if (!deleted.empty()) {
      std::vector<uint8_t> del;
      append_u32_le(static_cast<uint32_t>(docs.size()), del);
      // A set bit marks a live document. 130 documents take (130 + 63) / 64 = 3 words, which makes
      // 28 bytes with the count. If 129 is deleted, the last word has just the bit of 128; bits
      // past the last document stay 0.
      std::vector<uint64_t> words((docs.size() + 63) / 64, 0);
      for (uint32_t d = 0; d < docs.size(); ++d) {
        if (!deleted.contains(d)) words[d / 64] |= uint64_t{1} << (d % 64);
      }
      for (uint64_t w : words) append_u64_le(w, del);
      write_file(segment, SegmentComponent::Delete, del);
    }
  }

  // Declared first and so destroyed last: the folder outlives the index whose files it holds.
  TempFolder folder_;
  std::optional<Index> index_;
  std::vector<SegmentMeta> segments_;
};

}  // namespace quernix::testing
