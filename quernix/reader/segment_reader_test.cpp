/*
 * Checks opening a segment and reading its postings, using small indexes that TestIndex writes to
 * a temporary folder. Four tests look at one subject each: counts and cached field readers,
 * deletes, fields without terms, and a missing positions file. The last one damages the component
 * files one after another and runs term queries over them. Where a test alters a file, it does so
 * after add_segment has committed the segment and then opens the segment anew.
 */
#include "quernix/reader/segment_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "quernix/common/log.h"
#include "quernix/query/term_query.h"
#include "quernix/reader/inverted_index_reader.h"
#include "quernix/reader/test_index.h"

namespace quernix {
namespace {

using testing::TestDoc;
using testing::TestIndex;

// Field 0 holds 6 tokens and field 1 holds 3, the totals the first test expects. Document 1 has no
// token in field 1, and "a" stands at positions 0 and 2 of document 0.
std::vector<TestDoc> small_docs() {
  return {{{"a", "b", "a"}, {"x"}}, {{"b"}, {}}, {{"c", "a"}, {"x", "y"}}};
}

Term segment_reader_text_term(Field f, const std::string& s) { return Term::from_field_text(f, s); }

TEST(SegmentReader, OpensASegmentAndItsFields) {
  TestIndex t({"title", "body"});
  SegmentMeta meta = t.add_segment(small_docs());
  auto r = SegmentReader::open(Segment(t.index(), meta));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->max_doc(), 3u);
  EXPECT_EQ(r->num_docs(), 3u);
  EXPECT_FALSE(r->alive_bitset());
  EXPECT_FALSE(r->delete_opstamp());
  EXPECT_EQ(r->segment_id(), meta.id());

  auto title = r->inverted_index(0).value();
  EXPECT_EQ(r->inverted_index(0).value().get(), title.get());  // cached
  EXPECT_EQ(title->total_num_tokens(), 6u);
  EXPECT_EQ(title->doc_freq(segment_reader_text_term(0, "a")).value(), 2u);
  EXPECT_EQ(title->doc_freq(segment_reader_text_term(0, "zzz")).value(), 0u);
  EXPECT_EQ(r->inverted_index(1).value()->total_num_tokens(), 3u);
  // The list opens on document 0, so positions() answers for it before any advance(). Document 1
  // lacks "a", so the next one is 2.
  auto postings =
      title->read_postings(segment_reader_text_term(0, "a"), RecordOption::Position).value();
  ASSERT_TRUE(postings);
  std::vector<uint32_t> pos;
  postings->positions(pos);
  EXPECT_EQ(pos, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(postings->advance(), 2u);
  EXPECT_EQ(r->get_fieldnorms_reader(0).value().fieldnorm(0), 3u);
}

TEST(SegmentReader, DeletesAndTheirCounts) {
  TestIndex t({"body"});
  std::vector<TestDoc> docs(130, TestDoc{{"w"}});
  // 130 documents need three 64-bit words, and the deleted ids 0, 64 and 129 fall one into each.
  // That leaves 130 - 3 = 127 live documents.
  SegmentMeta meta = t.add_segment(docs, {0, 64, 129});
  {
    auto r = SegmentReader::open(Segment(t.index(), meta)).value();
    EXPECT_EQ(r.max_doc(), 130u);
    EXPECT_EQ(r.num_docs(), 127u);
    ASSERT_TRUE(r.alive_bitset());
    EXPECT_FALSE(r.alive_bitset()->is_alive(64));
    EXPECT_TRUE(r.alive_bitset()->is_alive(65));
    // add_segment gives a segment with deletes the fixed opstamp 7.
    EXPECT_EQ(r.delete_opstamp(), 7u);
  }

  // A deletes file with too few words for the segment's documents is refused.
  const std::string del = meta.relative_path(SegmentComponent::Delete);
  std::filesystem::remove(t.path() / del);
  WritePtr w = t.index().directory().open_write(del).value();
  // The bytes are the document count 130 (0x82, low byte first) and one word of 64 live bits,
  // while 130 documents take three words. The length 12 is passed because the literal holds zero
  // bytes, at which a plain string_view would end.
  ASSERT_TRUE(w.write_all(std::string_view("\x82\0\0\0\xff\xff\xff\xff\xff\xff\xff\xff", 12)));
  ASSERT_TRUE(w.terminate());
  auto short_del = SegmentReader::open(Segment(t.index(), meta));
  ASSERT_FALSE(short_del);
  EXPECT_EQ(short_del.error().message(),
            "An IO error occurred: 'Delete file of 64 bits with 64 live documents for 130 "
            "documents'");
}

TEST(SegmentReader, FieldsWithoutAnInvertedIndex) {
  SchemaBuilder b;
  TextOptions indexed;
  indexed.indexing = TextFieldIndexing{RecordOption::Freq, true, "default"};
  b.add_field(FieldEntry{"body", FieldType::str(indexed)});
  b.add_field(FieldEntry{"stored", FieldType::str(TextOptions{})});
  TestIndex t(std::move(b).build());
  // The one document has no body tokens: the field is indexed but has no terms.
  SegmentMeta meta = t.add_segment({{{}, {"x"}}});
  auto r = SegmentReader::open(Segment(t.index(), meta)).value();
  std::vector<std::string> warnings;
  // The sink writes into a local vector, so it must be taken off before the test ends. Both opens
  // have to run while it is in place.
  log::set_sink([&](log::Level level, std::string_view, std::string_view m) {
    if (level == log::Level::Warn) warnings.emplace_back(m);
  });
  auto first = r.inverted_index(1).value();
  auto second = r.inverted_index(1).value();
  log::set_sink({});
  EXPECT_NE(first.get(), second.get());  // empty readers are not cached
  EXPECT_EQ(warnings, (std::vector<std::string>(2, "Field \"stored\" does not seem indexed.")));
  EXPECT_EQ(first->total_num_tokens(), 0u);
  EXPECT_EQ(first->doc_freq(segment_reader_text_term(1, "x")).value(), 0u);
  // An indexed field without terms keeps its record option and answers lookups with zero, not with
  // an error.
  auto body = r.inverted_index(0).value();
  EXPECT_EQ(body->record_option(), RecordOption::Freq);
  EXPECT_EQ(body->total_num_tokens(), 0u);
  EXPECT_EQ(body->doc_freq(segment_reader_text_term(0, "x")).value(), 0u);
}

TEST(SegmentReader, MissingPositionsFileNamesItsCause) {
  TestIndex t({"body"});
  SegmentMeta meta = t.add_segment(small_docs());
  std::filesystem::remove(t.path() / meta.relative_path(SegmentComponent::Positions));
  // Opening the segment still succeeds without the positions file; the error comes when
  // inverted_index() needs it.
  auto r = SegmentReader::open(Segment(t.index(), meta));
  ASSERT_TRUE(r) << r.error().message();
  auto inverted = r->inverted_index(0);
  ASSERT_FALSE(inverted);
  EXPECT_EQ(inverted.error().kind, QuernixError::Kind::DataCorruption);
  EXPECT_NE(inverted.error().message().find(
                "Failed to open field \"body\"'s positions in the composite file. Has the schema "
                "been modified? The positions file could not be opened: Failed to open file for "
                "read: 'FileDoesNotExist("),
            std::string::npos)
      << inverted.error().message();
}

// Every component file of a segment, cut at many lengths and with bytes flipped: opening the
// segment and searching it give results or an error, never a crash or a read out of bounds.
TEST(SegmentReader, DamagedSegmentFilesGiveErrorsThroughASearch) {
  TestIndex t({"title", "body"});
  // The fixed seed gives the same documents and the same damage on each run, so a failure can be
  // repeated.
  std::mt19937 rng(4);
  std::vector<TestDoc> docs;
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "eps", "zeta"};
  for (int d = 0; d < 400; ++d) {
    TestDoc doc(2);
    for (int f = 0; f < 2; ++f) {
      // A field gets 0 to 11 tokens. Every third document draws from alpha and beta alone, so
      // these two are expected in well over 128 of the 400 documents, enough for full blocks.
      for (int k = rng() % 12; k > 0; --k) doc[f].push_back(words[rng() % (d % 3 == 0 ? 2 : 6)]);
    }
    docs.push_back(doc);
  }
  // The deletes are needed for a Delete file to exist, since the loop below reads and damages that
  // one too.
  SegmentMeta meta = t.add_segment(docs, {3, 200});
  // Opens the index from its path on each call, so no reader from before the damage is used. It
  // counts documents over both fields and six words and returns the first error met.
  auto search_all = [&]() -> Result<uint64_t> {
    auto index = Index::open_at_path(t.path());
    if (!index) return std::unexpected(index.error());
    auto metas = index->searchable_segment_metas();
    if (!metas) return std::unexpected(metas.error());
    uint64_t hits = 0;
    for (const SegmentMeta& m : *metas) {
      auto reader = SegmentReader::open(Segment(*index, m));
      if (!reader) return std::unexpected(reader.error());
      for (Field f = 0; f < 2; ++f) {
        for (const std::string& w : words) {
          auto weight = TermQuery(Term::from_field_text(f, w), RecordOption::Position)
                            .specialized_weight(EnableScoring::disabled_from_schema(index->schema()));
          if (!weight) return std::unexpected(weight.error());
          auto scorer = weight->specialized_scorer(*reader, 1.0f);
          if (!scorer) return std::unexpected(scorer.error());
          std::vector<uint32_t> pos;
          for (DocId d = scorer->doc(); d != TERMINATED; d = scorer->advance()) {
            EXPECT_LT(d, reader->max_doc());
            // Decoding the positions brings damage in the positions file into the search.
            scorer->postings().positions(pos);
            ++hits;
          }
          // advance() returns just a doc id, so a list cut short by damage looks like a finished
          // one until error() is asked.
          if (auto e = scorer->error()) return std::unexpected(*e);
          auto counted = weight->count(*reader);
          if (!counted) return std::unexpected(counted.error());
        }
      }
    }
    return hits;
  };
  const uint64_t good_hits = search_all().value();
  // A baseline of zero would make the comparison at the end of the test meaningless.
  ASSERT_GT(good_hits, 0u);
  for (SegmentComponent c : {SegmentComponent::Terms, SegmentComponent::Postings,
                             SegmentComponent::Positions, SegmentComponent::FieldNorms,
                             SegmentComponent::FastFields, SegmentComponent::Store,
                             SegmentComponent::Delete}) {
    const auto path = t.path() / meta.relative_path(c);
    std::string good;
    {
      std::ifstream in(path, std::ios::binary);
      good.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The search result is dropped because damage may go unnoticed or give an error, and both are
    // accepted. A crash or a failed EXPECT_LT is what counts.
    auto rewrite = [&](const std::string& bytes) {
      std::filesystem::remove(path);  // a new inode: no mapping of the old bytes survives
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before search_all() opens it.
      std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
      (void)search_all();
    };
    // The step allows at most 60 lengths, beginning with the empty file: 6000 bytes give a step of
    // 101 and cuts at 0, 101 and so on up to 5959.
    for (size_t len = 0; len < good.size(); len += 1 + good.size() / 60) rewrite(good.substr(0, len));
    for (int i = 0; i < 150; ++i) {
      std::string bad = good;
      // The XOR value lies between 1 and 255, so the chosen byte does change.
      bad[rng() % bad.size()] ^= static_cast<char>(1 + rng() % 255);
      rewrite(bad);
    }
    // Puts the file back, so that the next component is damaged on its own.
    rewrite(good);
  }
  EXPECT_EQ(search_all().value(), good_hits);
}

}  // namespace
}  // namespace quernix
