#include <gtest/gtest.h>

#include <set>

#include "quernix/collector/top_docs.h"
#include "quernix/directory/test_support.h"
#include "quernix/index/segment.h"
#include "quernix/indexer/index_writer.h"
#include "quernix/indexer/index_writer_config.h"
#include "quernix/indexer/segment_updater.h"
#include "quernix/indexer/test_pages.h"
#include "quernix/query/term_query.h"
#include "quernix/reader/searcher.h"

namespace quernix {
namespace {

namespace fs = std::filesystem;

using testing::page_schema;
using testing::page;

class MergeScheduling : public ::testing::Test {
 protected:
  void SetUp() override {
    IndexBuilder builder;
    builder.schema(page_schema());
    index.emplace(*Index::create_at_path(builder, folder.path()));
  }
  // The vault's pattern: a fresh writer per edit, which replaces the page and commits.
  void edit(const std::string& id, const std::string& body) {
    auto w = IndexWriter::open(*index, {1, kWriterMemoryBudget});
    ASSERT_TRUE(w) << w.error().message();
    w->delete_term(Term::from_field_text(0, id));
    ASSERT_TRUE(w->add_document(page(id, body)));
    ASSERT_TRUE(w->commit());
  }
  std::vector<SegmentReader> readers() {
    auto metas = index->searchable_segment_metas();
    EXPECT_TRUE(metas);
    std::vector<SegmentReader> out;
    if (!metas) return out;
    for (const SegmentMeta& meta : *metas) {
      auto reader = SegmentReader::open(index->segment(meta));
      EXPECT_TRUE(reader) << reader.error().message();
      if (reader) out.push_back(std::move(*reader));
    }
    return out;
  }
  // The bodies of the documents holding the term, as a searcher over the last commit finds them.
  std::multiset<std::string> find(std::vector<SegmentReader> segment_readers, const Term& term) {
    auto s = Searcher::open(*index, std::move(segment_readers), 10);
    EXPECT_TRUE(s);
    auto hits = s->search(TermQuery(term, RecordOption::Freq), TopDocs::with_limit(10'000).value());
    EXPECT_TRUE(hits);
    std::multiset<std::string> bodies;
    for (const auto& hit : *hits) {
      auto doc = s->doc(hit.doc);
      EXPECT_TRUE(doc);
      for (const auto& fv : doc->field_values) {
        if (fv.field == 1) bodies.insert(*fv.value.as_str());
      }
    }
    return bodies;
  }
  std::set<fs::path> files_on_disk() {
    std::set<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder.path())) {
      const std::string name = e.path().filename().string();
      if (name[0] != '.') out.insert(name);
    }
    return out;
  }

  testing::TempFolder folder;
  std::optional<Index> index;
};

// Edits by short-lived writers are merged: dropping a writer lets the merge its commit started
// land, so the index keeps a handful of segments instead of one per edit, and finds exactly the
// latest version of every page. Files an open searcher uses survive the merges that replace
// them; once it is gone, the next collection leaves only the files of the last commit.
TEST_F(MergeScheduling, ShortLivedWritersStillMergeAndCollectionSparesOpenReaders) {
  std::optional<std::vector<SegmentReader>> held;
  std::multiset<std::string> held_bodies;
  for (int i = 0; i < 40; ++i) {
    edit("p" + std::to_string(i % 10), "word v" + std::to_string(i));
    if (i == 5) {
      held = readers();
      held_bodies = find(*held, Term::from_field_text(1, "word"));
    }
  }
  EXPECT_LE(index->searchable_segment_metas().value().size(), 8u);
  std::multiset<std::string> latest;
  for (int i = 30; i < 40; ++i) latest.insert("word v" + std::to_string(i));
  EXPECT_EQ(find(readers(), Term::from_field_text(1, "word")), latest);

  // The held searcher still reads the segments of its commit, long merged away.
  EXPECT_EQ(find(*held, Term::from_field_text(1, "word")), held_bodies);
  EXPECT_EQ(held_bodies.size(), 6u);
  held.reset();
  edit("p0", "word last");
  std::set<fs::path> living{"meta.json"};
  const std::vector<SegmentMeta> last = index->searchable_segment_metas().value();
  for (const SegmentMeta& meta : last) {
    for (const auto& f : meta.list_files()) {
      if (fs::exists(folder.path() / f)) living.insert(f);
    }
  }
  EXPECT_EQ(files_on_disk(), living);
}

// A delete issued first by a fresh writer carries the last commit's opstamp. A merge of
// committed segments that targets that commit must leave it for the user's own commit, instead
// of publishing it in meta.json first.
TEST_F(MergeScheduling, CommittedMergeLeavesTheNextCommitsDeletes) {
  for (int i = 0; i < 7; ++i) edit("p" + std::to_string(i), "word v" + std::to_string(i));
  ASSERT_EQ(index->searchable_segment_metas().value().size(), 7u);
  const Opstamp last_commit = index->load_metas()->opstamp;

  auto queue = DeleteQueue::create();
  auto opstamps = std::make_shared<OpstampCounter>(last_commit);
  auto updater = SegmentUpdater::create(*index, queue->cursor(), opstamps);
  ASSERT_TRUE(updater) << updater.error().message();
  TermQuery query(Term::from_field_text(0, "p0"), RecordOption::Basic);
  auto weight = query.specialized_weight(EnableScoring::disabled_from_schema(index->schema()));
  ASSERT_TRUE(weight);
  const Opstamp delete_opstamp = opstamps->stamp();
  ASSERT_EQ(delete_opstamp, last_commit);
  queue->push(QueuedDelete{delete_opstamp, std::make_shared<const TermWeight>(std::move(*weight))});

  auto seven = std::make_shared<LogMergePolicy>();
  seven->min_num_segments = 7;
  (*updater)->set_merge_policy(seven);
  (*updater)->consider_merge_options();  // nothing else runs on the updater meanwhile
  ASSERT_TRUE((*updater)->wait_for_merges(std::chrono::seconds(60)));

  auto meta = *index->load_metas();
  EXPECT_EQ(meta.segments.size(), 1u) << "the seven committed segments were merged and published";
  EXPECT_EQ(meta.opstamp, last_commit);
  EXPECT_EQ(find(readers(), Term::from_field_text(0, "p0")), (std::multiset<std::string>{"word v0"}));
  EXPECT_EQ(find(readers(), Term::from_field_text(1, "word")).size(), 7u);
}

}  // namespace
}  // namespace quernix
