/*
 * Builds small segments in a temporary folder, merges them and holds the result against a segment
 * that the writer makes directly from the surviving documents. Fixture owns the index and does the
 * writing and merging; random_docs supplies input, and contents_of decodes a segment into a
 * Contents value that can be compared. Further tests look at the document order of sorted merges,
 * at sources with a damaged byte and at the limit on the document count. The random generators
 * have fixed seeds, so a failure can be repeated.
 */
#include "quernix/indexer/merger.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "quernix/common/vint.h"
#include "quernix/directory/test_support.h"
#include "quernix/indexer/segment_writer.h"
#include "quernix/reader/inverted_index_reader.h"
#include "quernix/store/store_reader.h"

namespace quernix {
namespace {

using V = OwnedValue;
constexpr size_t kBudget = 16'666'666;
// The values follow the order of the add_field calls in merge_schema, so a field added or moved
// there has to be added or moved here as well.
enum : Field { kBody, kTitle, kCount, kKind };

// The four fields differ in what a merge has to carry over: positions for body, frequencies
// without positions for title, an indexed number with fieldnorms and a fast column for count, and
// a text fast column without an inverted index for kind.
Schema merge_schema() {
  SchemaBuilder b;
  b.add_field({"body", FieldType::str({TextFieldIndexing{RecordOption::Position}, true, {}, false})});
  b.add_field({"title", FieldType::str({TextFieldIndexing{RecordOption::Freq}, true, {}, false})});
  b.add_field({"count", FieldType::u64({.indexed = true, .fieldnorms = true, .fast = true, .stored = true})});
  b.add_field({"kind", FieldType::str({std::nullopt, true, FastFieldTextOptions{true, std::nullopt}, false})});
  return std::move(b).build();
}

// folder is declared before index and so is destroyed after it: the index goes away while its
// directory still exists.
struct Fixture {
  testing::TempFolder folder;
  std::optional<Index> index;

  explicit Fixture(std::optional<IndexSortByField> sort_by) {
    IndexBuilder builder;
    builder.schema(merge_schema());
    IndexSettings settings;
    settings.sort_by_field = std::move(sort_by);
    settings.docstore_blocksize = 120;  // many blocks, so whole stores can be stacked
    builder.settings(settings);
    index.emplace(*Index::create_at_path(builder, folder.path()));
  }

  // A segment written by the segment writer; `deleted` documents get a deletes file.
  Segment write(const std::vector<Document>& docs, const std::set<uint32_t>& deleted = {}) {
    Segment segment = index->new_segment();
    auto writer = SegmentWriter::for_segment(kBudget, segment);
    EXPECT_TRUE(writer) << writer.error().message();
    for (const auto& doc : docs) EXPECT_TRUE(writer->add_document(doc, 1));
    EXPECT_TRUE(std::move(*writer).finalize());
    segment = std::move(segment).with_max_doc(static_cast<uint32_t>(docs.size()));
    if (deleted.empty()) return segment;
    // The ids in deleted are positions in the stored segment, which in a sorted index can differ
    // from positions in docs. They must lie below docs.size(): an id beyond it would be counted
    // here but have no bit to clear in the file.
    Segment with_deletes = segment.with_delete_meta(static_cast<uint32_t>(deleted.size()), 3);
    std::vector<uint8_t> bytes;
    append_u32_le(static_cast<uint32_t>(docs.size()), bytes);
    // After the document count come 64-bit words in which a set bit means alive. With 70
    // documents, (70 + 63) / 64 gives 2 words; document 65 is bit 1 of word 1, and the bits for 70
    // to 127 stay zero.
    for (uint32_t w = 0; w < (docs.size() + 63) / 64; ++w) {
      uint64_t word = 0;
      for (uint32_t b = 0; b < 64; ++b) {
        const uint32_t d = 64 * w + b;
        if (d < docs.size() && !deleted.contains(d)) word |= uint64_t{1} << b;
      }
      append_u64_le(word, bytes);
    }
    WritePtr out = *with_deletes.open_write(SegmentComponent::Delete);
    EXPECT_TRUE(out.write_all(bytes));
    EXPECT_TRUE(out.terminate());
    return with_deletes;
  }

  // Opens its own readers, so the sources can be used again afterwards. The document count
  // returned by write is attached to the merged segment at the end, before anything reads it.
  Segment merge(const std::vector<Segment>& sources) {
    std::vector<SegmentReader> readers;
    for (const auto& s : sources) readers.push_back(*SegmentReader::open(s));
    auto merger = SegmentMerger::open(index->schema(), index->settings(), std::move(readers));
    EXPECT_TRUE(merger) << merger.error().message();
    Segment merged = index->new_segment();
    auto serializer = SegmentSerializer::for_segment(merged, true);
    EXPECT_TRUE(serializer);
    auto max_doc = merger->write(std::move(*serializer));
    EXPECT_TRUE(max_doc) << max_doc.error().message();
    return std::move(merged).with_max_doc(*max_doc);
  }
};

// Everything a search reads from a segment, decoded: per field its token count and every term
// with its documents, frequencies and positions; fieldnorms; stored records; the ".fast" bytes.
struct Contents {
  std::map<Field, uint64_t> tokens;
  std::map<std::pair<Field, std::vector<uint8_t>>, std::vector<std::tuple<uint32_t, uint32_t, std::vector<uint32_t>>>> postings;
  std::map<Field, std::vector<uint8_t>> fieldnorms;
  std::vector<std::vector<uint8_t>> stored;
  std::vector<uint8_t> fast;
  bool operator==(const Contents&) const = default;
};

// kind is left out of the field loop because it has no inverted index; its values are compared
// through the stored records and the fast bytes instead.
Contents contents_of(const Segment& segment) {
  Contents c;
  auto reader = SegmentReader::open(segment);
  EXPECT_TRUE(reader) << reader.error().message();
  for (Field f : {kBody, kTitle, kCount}) {
    auto inverted = *reader->inverted_index(f);
    c.tokens[f] = inverted->total_num_tokens();
    TermStreamer terms = inverted->terms().range().into_stream();
    while (terms.advance()) {
      // Taking the map entry before reading the postings records a term even if its list turns out
      // to be empty.
      auto& docs = c.postings[{f, std::vector<uint8_t>(terms.key().begin(), terms.key().end())}];
      auto p = *inverted->read_postings_from_terminfo(terms.value(), RecordOption::Position);
      for (DocId d = p.doc(); d != TERMINATED; d = p.advance()) {
        std::vector<uint32_t> positions;
        p.positions(positions);
        docs.emplace_back(d, p.term_freq(), positions);
      }
      // Ties the document frequency held in the dictionary to the length of the list that was
      // really read.
      EXPECT_EQ(docs.size(), terms.value().doc_freq);
    }
    // Looked at after the loop, so that a stream ended by an error does not pass for a shorter
    // dictionary.
    EXPECT_FALSE(terms.error());
    auto norms = *reader->get_fieldnorms_reader(f);
    for (uint32_t d = 0; d < reader->max_doc(); ++d) c.fieldnorms[f].push_back(norms.fieldnorm_id(d));
  }
  auto store = *StoreReader::open(reader->store_file(), 4);
  for (uint32_t d = 0; d < reader->max_doc(); ++d) c.stored.push_back(store.get_document_bytes(d)->to_vector());
  // The raw bytes are kept, so two segments compare equal only if their fast fields are encoded
  // identically, not merely if the values agree.
  c.fast = segment.open_read(SegmentComponent::FastFields)->read_bytes()->to_vector();
  return c;
}

// A document can lack body or kind, while title is added even when its text is empty, so a merge
// meets both missing and empty values. Counts rise strictly within one call, which the sorted
// cases rely on.
std::vector<Document> random_docs(std::mt19937& rng, size_t n, uint64_t segment) {
  uint64_t next_count = 0;
  const char* words[] = {"alpha", "beta", "gamma", "delta", "eps"};
  const char* kinds[] = {"note", "page", "task"};
  std::vector<Document> docs;
  for (size_t i = 0; i < n; ++i) {
    Document doc;
    std::string body, title;
    for (uint32_t w = rng() % 12; w > 0; --w) body += std::string(words[rng() % 5]) + " ";
    for (uint32_t w = rng() % 4; w > 0; --w) title += std::string(words[rng() % 5]) + " ";
    if (!body.empty()) doc.add(kBody, V::str(body));
    doc.add(kTitle, V::str(title));
    // Counts distinct across segments, whose ranges overlap: a sorted merge has one right order.
    next_count += 1 + rng() % 3;
    // A next_count of 2 gives 6, 7 and 8 for segments 0, 1 and 2. The remainder by 3 tells the
    // segments apart, so segment has to stay below 3.
    doc.add(kCount, V::u64(3 * next_count + segment));
    if (rng() % 3) doc.add(kKind, V::str(kinds[rng() % 3]));
    docs.push_back(std::move(doc));
  }
  return docs;
}

// Takes the first value, or 0 without one, the same rule that the sort column follows.
uint64_t count_of(const Document& doc) {
  for (const auto& fv : doc.field_values) {
    if (fv.field == kCount) return *fv.value.as_u64();
  }
  return 0;
}

// A merge equals indexing the surviving documents fresh into one segment, for every mapping:
// concatenated, with deletes, and interleaved by the sort field.
TEST(SegmentMerger, MergedSegmentEqualsTheSurvivorsIndexedFresh) {
  struct Case {
    bool deletes;
    std::optional<IndexSortByField> sort;
    MergeMappingKind kind;
  } cases[] = {
      {false, std::nullopt, MergeMappingKind::Concatenated},
      {true, std::nullopt, MergeMappingKind::ConcatenatedWithDeletes},
      {true, IndexSortByField{"count", Order::Asc}, MergeMappingKind::Sorted},
      {false, IndexSortByField{"count", Order::Desc}, MergeMappingKind::Sorted},
  };
  std::mt19937 rng(15);
  for (const auto& c : cases) {
    Fixture f(c.sort);
    std::vector<Segment> sources;
    std::vector<std::pair<uint64_t, Document>> survivors;  // (count, doc) in concatenated order
    for (int s = 0; s < 3; ++s) {
      // Gives 20 to 79 documents, so a segment may need one or two words in its deletes file.
      auto docs = random_docs(rng, 20 + rng() % 60, static_cast<uint64_t>(s));
      if (c.sort && c.sort->order == Order::Desc) {
        // Counts rise in random_docs, so the reversal hands over documents already in descending
        // order, and a document id means the same position in docs and in the stored segment.
        std::reverse(docs.begin(), docs.end());
      }
      std::set<uint32_t> deleted;
      if (c.deletes) {
        for (uint32_t d = 0; d < docs.size(); ++d) {
          if (rng() % 4 == 0) deleted.insert(d);
        }
      }
      sources.push_back(f.write(docs, deleted));
      // The writer stores a sorted segment in its sort order.
      std::vector<std::pair<uint64_t, Document>> written;
      for (uint32_t d = 0; d < docs.size(); ++d) {
        written.emplace_back(count_of(docs[d]), docs[d]);
      }
      if (c.sort) {
        std::stable_sort(written.begin(), written.end(), [&](const auto& a, const auto& b) {
          return c.sort->order == Order::Asc ? a.first < b.first : a.first > b.first;
        });
      }
      for (uint32_t d = 0; d < written.size(); ++d) {
        // The deleted ids are matched against written, which is in stored order, because that is
        // the numbering the deletes file uses.
        if (!deleted.contains(d)) survivors.push_back(written[d]);
      }
    }
    std::vector<SegmentReader> readers;
    for (const auto& s : sources) readers.push_back(*SegmentReader::open(s));
    // The merger is a temporary that ends with this statement; the check below reads only kind,
    // which the mapping holds by value.
    auto mapping = SegmentMerger::open(f.index->schema(), f.index->settings(), readers)->doc_mapping();
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->kind, c.kind);

    Segment merged = f.merge(sources);
    std::vector<Document> fresh;
    for (auto& [count, doc] : survivors) fresh.push_back(doc);
    // The survivors are handed over in concatenated order. For the sorted cases the writer brings
    // them into the order of the sort field, and since the counts are distinct there is just one
    // such order for the merge to match.
    Segment direct = f.write(fresh);
    EXPECT_EQ(merged.meta().max_doc(), survivors.size());
    const Contents got = contents_of(merged), want = contents_of(direct);
    const int kind = static_cast<int>(c.kind);
    // With deletes the merged token count comes from the fieldnorms, so exact equality relies on
    // the texts staying short: a body has at most 11 words and a title at most 3. Much longer
    // texts could make the two counts differ.
    EXPECT_EQ(got.tokens, want.tokens) << kind;
    EXPECT_TRUE(got.postings == want.postings) << kind;
    EXPECT_TRUE(got.fieldnorms == want.fieldnorms) << kind;
    EXPECT_TRUE(got.stored == want.stored) << kind;
    EXPECT_TRUE(got.fast == want.fast) << kind;
  }
}

Document counted(uint64_t count) {
  Document doc;
  doc.add(kCount, V::u64(count));
  return doc;
}

// The document order of sorted merges: segments already in order are concatenated (touching
// bounds count as in order), others are interleaved by a heap in which equal values never pass
// the cursor in front; the sources' own order is kept.
TEST(SegmentMerger, SortedMappingOrder) {
  using Addr = std::vector<std::pair<uint32_t, uint32_t>>;
  // new_to_old lists pairs of segment and document. For {4, 8} and {4, 4} the first segment ends
  // above the start of the second, so they are interleaved: the 4 of segment 0 goes first, its
  // cursor moves to 8, both 4s of segment 1 follow, and the 8 comes last.
  struct Case {
    Order order;
    std::vector<std::vector<uint64_t>> segments;
    MergeMappingKind kind;
    Addr new_to_old;
  } cases[] = {
      {Order::Asc, {{1, 5}, {5, 9}}, MergeMappingKind::Concatenated, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {Order::Asc, {{1, 7}, {3, 9}}, MergeMappingKind::Sorted, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {Order::Asc, {{4, 4}, {4}}, MergeMappingKind::Concatenated, {{0, 0}, {0, 1}, {1, 0}}},
      {Order::Asc, {{4, 8}, {4, 4}}, MergeMappingKind::Sorted, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {Order::Desc, {{9, 2}, {5}}, MergeMappingKind::Sorted, {{0, 0}, {1, 0}, {0, 1}}},
      {Order::Asc, {{8, 3}}, MergeMappingKind::Concatenated, {{0, 0}, {0, 1}}},
  };
  for (const auto& c : cases) {
    Fixture f(IndexSortByField{"count", c.order});
    std::vector<SegmentReader> readers;
    for (const auto& values : c.segments) {
      std::vector<Document> docs;
      for (uint64_t v : values) docs.push_back(counted(v));
      readers.push_back(*SegmentReader::open(f.write(docs)));
    }
    auto mapping = SegmentMerger::open(f.index->schema(), f.index->settings(), readers)->doc_mapping();
    ASSERT_TRUE(mapping) << mapping.error().message();
    EXPECT_EQ(mapping->kind, c.kind);
    Addr got;
    for (const auto& a : mapping->new_to_old) got.emplace_back(a.segment_ord, a.doc_id);
    EXPECT_EQ(got, c.new_to_old);
  }

  // A sort field without a fast column stops the merge before anything is written.
  Fixture f(std::nullopt);
  // The index itself is unsorted, so the segment can be written; the sort by title is set only in
  // the copy of the settings given to the merger. One segment is enough, as its sort column is
  // opened even with no neighbour to compare.
  std::vector<SegmentReader> readers{*SegmentReader::open(f.write({counted(1)}))};
  IndexSettings by_title = f.index->settings();
  by_title.sort_by_field = IndexSortByField{"title", Order::Asc};
  auto mapping = SegmentMerger::open(f.index->schema(), by_title, readers)->doc_mapping();
  ASSERT_FALSE(mapping);
  EXPECT_EQ(mapping.error().text, "Fast field not available: 'title'");
}

// Damaged sources (a flipped byte in the term dictionary, postings, positions, doc store, fast
// fields or fieldnorms, rewritten with a valid footer so that it reaches the merge) end the
// merge with an error or give a segment; they never stop the process or throw.
TEST(SegmentMerger, DamagedSourcesNeverCrashTheMerge) {
  std::mt19937 rng(7);
  Fixture f(std::nullopt);
  std::vector<Segment> clean;
  // Both segments have deletes, so the merge also works through the alive bitsets while reading
  // damaged data.
  for (uint64_t s = 0; s < 2; ++s) clean.push_back(f.write(random_docs(rng, 40, s), {3, 9}));
  const ManagedDirectory& dir = f.index->directory();
  size_t failures = 0;
  for (SegmentComponent component : {SegmentComponent::Terms, SegmentComponent::Postings, SegmentComponent::Positions,
                                     SegmentComponent::Store, SegmentComponent::FastFields, SegmentComponent::FieldNorms}) {
    // Only the second segment is damaged, so the merge combines an intact source with a broken
    // one.
    const std::string name = clean[1].relative_path(component);
    const std::vector<uint8_t> original = clean[1].open_read(component)->read_bytes()->to_vector();
    for (int round = 0; round < 12; ++round) {
      std::vector<uint8_t> bytes = original;
      // The mask runs from 1 to 255 and is never 0, so the chosen byte really changes. The
      // component must not be empty, or the remainder would divide by zero.
      bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      ASSERT_TRUE(dir.delete_file(name));
      WritePtr out = *dir.open_write(name);
      ASSERT_TRUE(out.write_all(bytes));
      ASSERT_TRUE(out.terminate());
      std::vector<SegmentReader> readers;
      bool opened = true;
      for (const auto& s : clean) {
        auto r = SegmentReader::open(s);
        if (!r) {
          // The break leaves only the loop over the segments; the flag then skips the merge for
          // this round.
          opened = false;
          break;
        }
        readers.push_back(std::move(*r));
      }
      if (!opened) {
        // A reader that refuses the damaged file counts as a failure too, since the damage was
        // noticed.
        ++failures;
        continue;
      }
      auto merger = SegmentMerger::open(f.index->schema(), f.index->settings(), std::move(readers));
      ASSERT_TRUE(merger);
      Segment merged = f.index->new_segment();
      auto written = merger->write(*SegmentSerializer::for_segment(merged, true));
      // Both outcomes are accepted here, because a changed byte may still decode to valid data.
      failures += written ? 0 : 1;
    }
    // Puts the original bytes back, so that the rounds for the next component meet only their own
    // damage.
    ASSERT_TRUE(dir.delete_file(name));
    WritePtr out = *dir.open_write(name);
    ASSERT_TRUE(out.write_all(original));
    ASSERT_TRUE(out.terminate());
  }
  // At least one of the 72 rounds has to fail; otherwise the damage would not be reaching the code
  // under test.
  EXPECT_GT(failures, 0u);
}

// Tests both sides of the limit, 2^31 - 1 and 2^31, through the bare count, so no segment of that
// size is needed.
TEST(SegmentMerger, RefusesTooManyDocuments) {
  EXPECT_TRUE(check_merged_doc_count((uint64_t{1} << 31) - 1));
  auto r = check_merged_doc_count(uint64_t{1} << 31);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "The segment resulting from this merge would have 2147483648 docs,which exceeds the limit 2147483648.");
}

}  // namespace
}  // namespace quernix
