#include "quernix/indexer/index_writer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "quernix/collector/top_docs.h"
#include "quernix/common/test_threads.h"
#include "quernix/directory/test_support.h"
#include "quernix/index/segment.h"
#include "quernix/indexer/index_writer_config.h"
#include "quernix/query/term_query.h"
#include "quernix/reader/searcher.h"

namespace quernix {
namespace {

namespace fs = std::filesystem;

// The page-like schema: an id kept whole, a title and a body, all stored.
Schema writer_page_schema() {
  SchemaBuilder b;
  b.add_field({"id", FieldType::str({TextFieldIndexing{RecordOption::Basic, false, "raw"}, true, {}, false})});
  b.add_field({"title", FieldType::str({TextFieldIndexing{RecordOption::Position, true, "default"}, true, {}, false})});
  b.add_field({"body", FieldType::str({TextFieldIndexing{RecordOption::Position, true, "default"}, true, {}, false})});
  return std::move(b).build();
}

Document writer_page(std::string id, std::string title, std::string body = {}) {
  Document d;
  d.add(0, OwnedValue::str(std::move(id)));
  d.add(1, OwnedValue::str(std::move(title)));
  if (!body.empty()) d.add(2, OwnedValue::str(std::move(body)));
  return d;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class IndexWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IndexBuilder builder;
    builder.schema(writer_page_schema());
    auto created = Index::create_at_path(builder, folder.path());
    ASSERT_TRUE(created) << created.error().message();
    index.emplace(std::move(*created));
  }
  IndexWriter open_writer(std::size_t workers = 2) {
    auto w = IndexWriter::open(*index, {workers, kWriterMemoryBudget});
    if (!w) ADD_FAILURE() << w.error().message();
    return std::move(*w);
  }
  // A searcher over the last commit, as a reader opens it.
  Searcher searcher() {
    auto metas = index->searchable_segment_metas();
    EXPECT_TRUE(metas) << metas.error().message();
    std::vector<SegmentReader> readers;
    for (const SegmentMeta& meta : *metas) {
      auto reader = SegmentReader::open(index->segment(meta));
      EXPECT_TRUE(reader) << reader.error().message();
      readers.push_back(std::move(*reader));
    }
    auto s = Searcher::open(*index, std::move(readers), 10);
    EXPECT_TRUE(s) << s.error().message();
    return std::move(*s);
  }
  // The stored documents holding the term, best first.
  std::vector<Document> find(const Term& term) {
    Searcher s = searcher();
    auto hits = s.search(TermQuery(term, RecordOption::Freq), TopDocs::with_limit(10'000).value());
    EXPECT_TRUE(hits) << hits.error().message();
    std::vector<Document> docs;
    for (const auto& hit : *hits) {
      auto doc = s.doc(hit.doc);
      EXPECT_TRUE(doc) << doc.error().message();
      docs.push_back(std::move(*doc));
    }
    return docs;
  }
  Opstamp meta_opstamp() {
    auto meta = index->load_metas();
    return meta ? meta->opstamp : ~Opstamp{0};
  }

  testing::TempFolder folder;
  std::optional<Index> index;
};

TEST_F(IndexWriterTest, WorkersShareTheBudgetAndKeepNumbering) {
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 50'000'000}, {2, 25'000'000}, {3, 16'666'666}};
  for (auto [workers, budget] : cases) {
    IndexWriter w = open_writer(workers);
    EXPECT_EQ(w.num_workers(), workers);
    EXPECT_EQ(w.memory_budget_per_worker(), budget);
  }
  // Workers start with the documents that need them; each commit's generation is numbered
  // after the places of the one before (0 to 2, then 3 onward), as if all three had started.
  IndexWriter w = open_writer(3);
  EXPECT_TRUE(w.worker_thread_names().empty());
  ASSERT_TRUE(w.add_document(writer_page("a", "one page")));
  EXPECT_EQ(w.worker_thread_names(), (std::vector<std::string>{"thrd-quernix-index0"}));
  ASSERT_TRUE(w.commit());
  EXPECT_TRUE(w.worker_thread_names().empty());
  ASSERT_TRUE(w.add_document(writer_page("b", "another page")));
  EXPECT_EQ(w.worker_thread_names(), (std::vector<std::string>{"thrd-quernix-index3"}));
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(find(Term::from_field_text(0, "b")).size(), 1u);
}

// A page save opens a writer, adds one page and commits: that starts one worker and the
// updater thread, not the four merge threads nor the doc store's compressor thread.
TEST_F(IndexWriterTest, OneDocumentCommitStartsOnlyTheThreadsItNeeds) {
  // Threads of earlier tests may still be leaving: counts may only have dropped since.
  const std::size_t merges_before = testing::count_threads_named("merge_thread_");
  const std::size_t compressors_before = testing::count_threads_named("docstore-compre");
  IndexWriter w = open_writer(3);
  EXPECT_EQ(testing::count_threads_named("segment_update"), 0u);
  w.delete_term(Term::from_field_text(0, "a"));
  ASSERT_TRUE(w.add_document(writer_page("a", "one page")));
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(testing::count_threads_named("segment_update"), 1u);
  EXPECT_LE(testing::count_threads_named("merge_thread_"), merges_before);
  EXPECT_LE(testing::count_threads_named("docstore-compre"), compressors_before);
}

TEST_F(IndexWriterTest, OneWriterPerIndexAcrossThreadsAndProcesses) {
  // The other process is forked before this one starts threads; it tries once told to.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c;
    if (::read(go[0], &c, 1) != 1) _exit(2);
    auto other = Index::open_at_path(folder.path());
    _exit(other && !other->writer() ? 0 : 1);
  }
  IndexWriter first = open_writer();
  auto second = index->writer();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, QuernixError::Kind::LockFailure);
  EXPECT_EQ(second.error().message(),
            "Failed to acquire Lockfile: LockBusy. Some(\"Failed to acquire index lock. If you are "
            "using a regular directory, this means there is already an `IndexWriter` working on "
            "this `Directory`, in this process or in a different process.\")");
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(go[0]);
  ::close(go[1]);

  EXPECT_TRUE(first.add_document(writer_page("a", "still working")));
  EXPECT_TRUE(first.commit());
}

TEST_F(IndexWriterTest, MissingOrDamagedMetaFailsAndReleasesTheLock) {
  const fs::path meta = folder.path() / "meta.json";
  const std::string good = read_text(meta);
  fs::remove(meta);
  auto missing = index->writer();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, QuernixError::Kind::OpenReadError);
  std::ofstream(meta) << "{";
  auto damaged = index->writer();
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, QuernixError::Kind::DataCorruption);
  std::ofstream(meta, std::ios::trunc) << good;
  EXPECT_TRUE(index->writer());
}

TEST_F(IndexWriterTest, OpstampsFollowCallOrder) {
  IndexWriter w = open_writer();
  EXPECT_EQ(w.add_document(writer_page("a", "first")), 0u);
  w.delete_term(Term::from_field_text(0, "a"));
  EXPECT_EQ(w.add_document(writer_page("b", "second")), 2u);
  w.delete_term(Term::from_field_text(2, "stored only fields are ignored, stamped all the same"));
  EXPECT_EQ(w.add_document(writer_page("c", "third")), 4u);
}

// A document the schema refuses fails its caller before anything is queued: the writer
// stays alive and no opstamp is used up.
TEST_F(IndexWriterTest, RefusedDocumentLeavesTheWriterAlive) {
  IndexWriter w = open_writer();
  Document bad;
  bad.add(99, OwnedValue::str("no such field"));
  auto refused = w.add_document(std::move(bad));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, QuernixError::Kind::SchemaError);
  EXPECT_EQ(w.add_document(writer_page("a", "fine")), 0u);
  EXPECT_TRUE(w.commit());
}

TEST_F(IndexWriterTest, EmptyCommitsStampAndWriteMeta) {
  IndexWriter w = open_writer();
  auto first = w.commit();
  ASSERT_TRUE(first) << first.error().message();
  auto second = w.commit();
  ASSERT_TRUE(second);
  // Each commit's task plans merges, which uses up one more opstamp.
  EXPECT_GT(*second, *first + 1);
  EXPECT_EQ(meta_opstamp(), *second);
  auto meta = index->load_metas();
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->segments.empty());
}

TEST_F(IndexWriterTest, DroppingLosesPendingWorkAndFreesTheLock) {
  const std::string before = read_text(folder.path() / "meta.json");
  {
    IndexWriter w = open_writer();
    ASSERT_TRUE(w.add_document(writer_page("a", "never committed")));
  }
  EXPECT_EQ(read_text(folder.path() / "meta.json"), before);
  { IndexWriter idle = open_writer(); }  // dropped right after opening
  EXPECT_TRUE(index->writer());
}

// Emptying the index drops committed segments and pending documents alike; what is added after
// it is all the next commit holds, and until then the last commit stays readable.
TEST_F(IndexWriterTest, DeleteAllDocumentsKeepsOnlyWhatFollows) {
  {
    IndexWriter w = open_writer();
    ASSERT_TRUE(w.add_document(writer_page("old", "committed before")));
    ASSERT_TRUE(w.commit());
  }
  IndexWriter w = open_writer();
  ASSERT_TRUE(w.add_document(writer_page("pending", "added before")));
  ASSERT_TRUE(w.delete_all_documents());
  EXPECT_EQ(searcher().total_num_docs(), 1u);  // the last commit, until the next one
  ASSERT_TRUE(w.add_document(writer_page("new", "added after")));
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(searcher().total_num_docs(), 1u);
  EXPECT_EQ(find(Term::from_field_text(0, "new")).size(), 1u);
  EXPECT_TRUE(find(Term::from_field_text(0, "old")).empty());
  EXPECT_TRUE(find(Term::from_field_text(0, "pending")).empty());
  ASSERT_TRUE(w.delete_all_documents());
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(searcher().total_num_docs(), 0u);
}

std::string text_of(const Document& d, Field field) {
  for (const auto& fv : d.field_values) {
    if (fv.field == field && fv.value.as_str() != nullptr) return *fv.value.as_str();
  }
  return {};
}

// Documents spread over the segments of three workers come back through a reader opened on
// the commit: every document holding a word, with the values it was stored with.
TEST_F(IndexWriterTest, CommittedDocumentsAreFoundWithTheirStoredValues) {
  std::mt19937 rng(7);
  const std::vector<std::string> words = {"alpha", "bravo", "charlie", "delta", "echo",
                                          "foxtrot", "golf", "hotel", "india", "juliet"};
  std::map<std::string, std::string> bodies;            // id -> body
  std::map<std::string, std::set<std::string>> model;   // word -> ids
  {
    IndexWriter w = open_writer(3);
    for (int i = 0; i < 600; ++i) {
      const std::string id = "page" + std::to_string(i);
      std::string body;
      for (std::uint32_t n = 1 + rng() % 12; n > 0; --n) {
        const std::string& word = words[rng() % (i % 3 == 0 ? 3 : words.size())];
        body += word + " ";
        model[word].insert(id);
      }
      bodies[id] = body;
      ASSERT_TRUE(w.add_document(writer_page(id, "title of " + id, body)));
    }
    ASSERT_TRUE(w.commit());
  }
  Searcher s = searcher();
  EXPECT_EQ(s.total_num_docs(), 600u);
  for (const std::string& word : words) {
    std::set<std::string> found;
    for (const Document& d : find(Term::from_field_text(2, word))) {
      const std::string id = text_of(d, 0);
      EXPECT_TRUE(found.insert(id).second) << id << " found twice";
      EXPECT_EQ(text_of(d, 1), "title of " + id);
      EXPECT_EQ(text_of(d, 2), bodies[id]);
    }
    EXPECT_EQ(found, model[word]) << word;
  }
  EXPECT_TRUE(find(Term::from_field_text(2, "zulu")).empty());
}

// Re-indexing a page (delete its id, add it again) leaves only the new version; a delete after
// an add removes it; deletes reach committed segments through a new writer as a deletes file
// named with the commit's opstamp; a segment left without documents leaves meta.json.
TEST_F(IndexWriterTest, DeletesFollowOpstampsAcrossWriters) {
  auto ids_of = [](const std::vector<Document>& docs) {
    std::vector<std::string> ids;
    for (const Document& d : docs) ids.push_back(text_of(d, 0) + ":" + text_of(d, 1));
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  using Ids = std::vector<std::string>;
  {
    IndexWriter w = open_writer(1);
    for (const char* id : {"a", "b", "c"})
      ASSERT_TRUE(w.add_document(writer_page(id, "old", "word")));
    w.delete_term(Term::from_field_text(0, "b"));
    ASSERT_TRUE(w.add_document(writer_page("b", "new", "word")));
    ASSERT_TRUE(w.add_document(writer_page("d", "gone", "word")));
    w.delete_term(Term::from_field_text(0, "d"));
    ASSERT_TRUE(w.commit());
  }
  EXPECT_EQ(ids_of(find(Term::from_field_text(2, "word"))), (Ids{"a:old", "b:new", "c:old"}));
  EXPECT_EQ(ids_of(find(Term::from_field_text(0, "b"))), (Ids{"b:new"}));

  Opstamp second_commit = 0;
  {
    IndexWriter w = open_writer(1);
    w.delete_term(Term::from_field_text(0, "a"));
    ASSERT_TRUE(w.add_document(writer_page("a", "again", "other")));
    auto committed = w.commit();
    ASSERT_TRUE(committed);
    second_commit = *committed;
  }
  EXPECT_EQ(ids_of(find(Term::from_field_text(2, "word"))), (Ids{"b:new", "c:old"}));
  EXPECT_EQ(ids_of(find(Term::from_field_text(0, "a"))), (Ids{"a:again"}));
  auto meta = index->load_metas();
  ASSERT_TRUE(meta);
  ASSERT_EQ(meta->segments.size(), 2u);
  const SegmentMeta& first = meta->segments[0];  // the larger segment comes first
  EXPECT_EQ(first.max_doc(), 5u);
  ASSERT_TRUE(first.deletes());
  EXPECT_EQ(first.deletes()->opstamp, second_commit);
  EXPECT_EQ(first.num_deleted_docs(), 3u);  // old b, d, old a
  EXPECT_TRUE(fs::exists(folder.path() / first.relative_path(SegmentComponent::Delete)));
  EXPECT_TRUE(first.relative_path(SegmentComponent::Delete).ends_with("." + std::to_string(second_commit) + ".del"));
  // The statistics still count deleted documents.
  EXPECT_EQ(searcher().total_num_docs(), 6u);

  {
    IndexWriter w = open_writer(1);
    for (const char* id : {"b", "c"}) w.delete_term(Term::from_field_text(0, id));
    ASSERT_TRUE(w.commit());
  }
  meta = index->load_metas();
  ASSERT_TRUE(meta);
  ASSERT_EQ(meta->segments.size(), 1u);
  EXPECT_EQ(meta->segments[0].max_doc(), 1u);
  EXPECT_EQ(ids_of(find(Term::from_field_text(1, "again"))), (Ids{"a:again"}));
}

TEST_F(IndexWriterTest, MetaListsSegmentsLargestFirst) {
  IndexWriter w = open_writer(1);
  int n = 0;
  for (int size : {10, 30, 20}) {
    for (int i = 0; i < size; ++i)
      ASSERT_TRUE(w.add_document(writer_page(std::to_string(n++), "t")));
    ASSERT_TRUE(w.commit());
  }
  auto meta = index->load_metas();
  ASSERT_TRUE(meta);
  std::vector<std::uint32_t> sizes;
  for (const auto& s : meta->segments) sizes.push_back(s.max_doc());
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{30, 20, 10}));
}

TEST(IndexWriterConfig, WorkerCountFromProcessorsAndQuota) {
  const std::pair<const char*, std::optional<std::size_t>> quotas[] = {
      {"max 100000\n", std::nullopt}, {"200000 100000\n", 2}, {"150000 100000", 2},
      {"50000 100000", 1},           {"garbage", std::nullopt}, {"100 0", std::nullopt},
  };
  for (auto [text, expected] : quotas) EXPECT_EQ(cpu_quota_limit(text), expected) << text;
  const std::pair<std::size_t, std::size_t> counts[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {64, 3}};
  for (auto [available, workers] : counts) EXPECT_EQ(default_num_workers(available), workers);
  EXPECT_GE(available_parallelism(), 1u);
}

}  // namespace
}  // namespace quernix
