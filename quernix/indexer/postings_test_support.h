/*
 * Keeps a segment's three inverted-index files in memory and decodes a term's postings straight
 * from their bytes. A test fills the buffers through Files::serializer, closes the field and the
 * serializer, cuts out the field's sections, looks the term up with dictionary and passes its
 * TermInfo to decode. While decoding, lengths, last documents and the end of the term's range are
 * checked against the data.
 */
#pragma once
// For postings tests: the three files of a segment's inverted index in memory, and a reader of
// the postings layout written from its description, to check writers before the real readers.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quernix/common/block_packer.h"
#include "quernix/common/postings_layout.h"
#include "quernix/common/vint.h"
#include "quernix/directory/test_support.h"
#include "quernix/indexer/postings_serializer.h"

namespace quernix::testing {

using Bytes = std::vector<uint8_t>;

// The span points into the caller's string, which must outlive it.
inline std::span<const uint8_t> key(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline Schema postings_test_schema() {
  SchemaBuilder b;
  // The fields get ids 0, 1 and 2 for Basic, Freq and Position, and the number field gets 3; tests
  // pick fields by these numbers.
  for (RecordOption o : {RecordOption::Basic, RecordOption::Freq, RecordOption::Position}) {
    TextOptions t;
    t.indexing = TextFieldIndexing{o, true, "default"};
    b.add_field({"text" + std::to_string(static_cast<int>(o)), FieldType::str(t)});
  }
  b.add_field({"num", FieldType::u64(NumericOptions{true, false, false, false, false})});
  return std::move(b).build();
}

// The three files of a segment in memory.
struct Files {
  std::shared_ptr<Bytes> term = std::make_shared<Bytes>(), idx = std::make_shared<Bytes>(),
                         pos = std::make_shared<Bytes>();
  PostingsSerializer serializer(Schema schema = postings_test_schema()) const {
    return PostingsSerializer(CompositeFileWriter(testing::vec_write_ptr(term)),
                              CompositeFileWriter(testing::vec_write_ptr(idx)),
                              CompositeFileWriter(testing::vec_write_ptr(pos)), std::move(schema));
  }
  // A field's postings without its token count.
  Bytes postings_body(Field f) const {
    Bytes s = section(*idx, f);
    return Bytes(s.begin() + 8, s.end());
  }
  // Works on a closed file, and returns a copy because the opened file is local.
  static Bytes section(const Bytes& file, Field f) {
    auto c = CompositeFile::open(FileSlice(OwnedBytes::from_vector(file))).value();
    auto b = c.open_read_with_idx(f).value().read_bytes().value();
    return {b.data(), b.data() + b.size()};
  }
};

// Takes one fieldnorm id per document, so the vector's size is also the segment's document count.
inline FieldNormReader norms(Bytes ids) { return FieldNormReader(OwnedBytes::from_vector(std::move(ids))); }

struct Doc {
  uint32_t doc, tf;
  std::vector<uint32_t> positions;  // deltas
  bool operator==(const Doc&) const = default;
};

// A reader of the postings layout written for these tests only, from the layout's description.
struct DecodedTerm {
  std::vector<Doc> docs;
  std::vector<Bytes> skip_entries;
};
inline DecodedTerm decode(const Bytes& idx_body, const Bytes& pos_slice, const TermInfo& info,
                   bool freqs, size_t skip_entry_len, bool positions) {
  DecodedTerm out;
  ByteSpan s = ByteSpan(idx_body).subspan(info.postings_start, info.postings_end - info.postings_start);
  ByteSpan skip;
  const size_t blocks = info.doc_freq / 128;
  if (info.doc_freq >= 128) {
    const uint64_t len = VInt::read_u64(s).value();
    EXPECT_EQ(len, blocks * skip_entry_len);
    skip = s.first(len);
    s = s.subspan(len);
  }
  uint32_t previous = 0;
  for (size_t b = 0; b < blocks; ++b) {
    ByteSpan entry = skip.subspan(b * skip_entry_len, skip_entry_len);
    out.skip_entries.emplace_back(entry.begin(), entry.end());
    EXPECT_EQ(entry[4] & postings::kStrictDeltaFlag, postings::kStrictDeltaFlag);
    uint32_t docs[128], tfs[128];
    const uint8_t dw = entry[4] & postings::kDocWidthMask;
    // Strict deltas store the gap minus one, so 128 consecutive documents take width 0. Later
    // blocks continue from the last document of the block before; the first starts from
    // kFirstBlockPrevious, which lets document 0 come first.
    s = s.subspan(unpack_block_128(s.data(), dw, BlockKind::StrictlySorted,
                                   b == 0 ? postings::kFirstBlockPrevious : previous, docs));
    if (freqs) {
      s = s.subspan(unpack_block_128(s.data(), entry[5], BlockKind::Plain, 0, tfs));
    }
    // Blocks store tf - 1, so tf 1 takes no bits; the tail below stores tf itself.
    for (size_t i = 0; i < 128; ++i) out.docs.push_back({docs[i], freqs ? tfs[i] + 1 : 0, {}});
    previous = docs[127];
    EXPECT_EQ(load_u32_le(entry.data()), previous);
  }
  const size_t tail = info.doc_freq % 128;
  for (size_t i = 0; i < tail; ++i) {
    // Tail gaps are stored whole. Without full blocks previous is still 0, so the first value is
    // the document itself: 5 is read as 0 + 5.
    previous += static_cast<uint32_t>(VInt::read_u64(s).value());
    out.docs.push_back({previous, 0, {}});
  }
  for (size_t i = 0; freqs && i < tail; ++i) {
    out.docs[blocks * 128 + i].tf = static_cast<uint32_t>(VInt::read_u64(s).value());
  }
  EXPECT_TRUE(s.empty());
  if (positions) {
    ByteSpan p = ByteSpan(pos_slice).subspan(info.positions_start,
                                             info.positions_end - info.positions_start);
    // The term's position deltas form one run across its documents: the count of full blocks, a
    // width byte for each, the packed blocks of 128, then VInts for the rest.
    const uint64_t k = VInt::read_u64(p).value();
    ByteSpan widths = p.first(k);
    p = p.subspan(k);
    std::vector<uint32_t> all;
    for (uint8_t w : widths) {
      uint32_t block[128];
      p = p.subspan(unpack_block_128(p.data(), w, BlockKind::Plain, 0, block));
      all.insert(all.end(), block, block + 128);
    }
    while (!p.empty()) all.push_back(static_cast<uint32_t>(VInt::read_u64(p).value()));
    size_t at = 0;
    for (Doc& d : out.docs) {
      // Document boundaries aren't stored, so tf tells how many deltas belong to a document: tfs 2
      // and 3 take entries 0-1 and 2-4.
      d.positions.assign(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + d.tf));
      at += d.tf;
    }
    EXPECT_EQ(at, all.size());
  }
  return out;
}

// The slice's last four bytes are left off before opening, so it must have at least that many.
inline TermDictionary dictionary(const Bytes& term_slice) {
  return TermDictionary::open(FileSlice(OwnedBytes::from_vector(Bytes(term_slice.begin(), term_slice.end() - 4))))
      .value();
}

}  // namespace quernix::testing
