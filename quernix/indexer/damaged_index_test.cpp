// An index made by the writer (several segments with text, stored and fast fields, and deletes),
// damaged in its files: what is read of it is either what the sound index answers or an error,
// and damage never passes through a merge or a new deletes file into files with valid checksums.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>

#include "quernix/collector/top_docs.h"
#include "quernix/directory/test_support.h"
#include "quernix/index/segment.h"
#include "quernix/indexer/index_writer.h"
#include "quernix/indexer/segment_updater.h"
#include "quernix/query/all_query.h"
#include "quernix/query/fuzzy_term_query.h"
#include "quernix/query/query_parser.h"
#include "quernix/reader/index_reader.h"

namespace quernix {
namespace {

namespace fs = std::filesystem;

constexpr Field kId = 0, kBody = 1, kNumber = 2;

Schema damage_schema() {
  SchemaBuilder b;
  b.add_field({"id", FieldType::str({TextFieldIndexing{RecordOption::Basic, false, "raw"}, true, {}, false})});
  b.add_field({"body", FieldType::str({TextFieldIndexing{RecordOption::Position, true, "default"}, true, {}, false})});
  b.add_field({"n", FieldType::u64({false, false, true, true, false})});
  return std::move(b).build();
}

std::string damaged_index_read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A new inode, so that no map or cached buffer of the old bytes is reused.
void damaged_index_write_file(const fs::path& path, const std::string& bytes) {
  fs::remove(path);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file names of a folder with their bytes, lock files aside.
std::map<std::string, std::string> folder_content(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with(".lock")) out[name] = damaged_index_read_file(e.path());
  }
  return out;
}

// The segment files of a folder, in name order.
std::vector<std::string> segment_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& [name, _] : folder_content(dir)) {
    if (name != "meta.json" && !name.starts_with(".")) out.push_back(name);
  }
  return out;
}

// The length of a managed file's body: what its footer's checksum covers.
size_t body_len(const std::string& bytes) {
  const auto tail = reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size() - 8);
  return bytes.size() - 8 - (tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<uint32_t>(tail[3]) << 24);
}

// The writer's index: three segments, each with a deletes file. `body_words` sets the
// length of the texts (long texts give files that are mapped instead of read whole).
void build_index(const fs::path& dir, size_t body_words = 8) {
  IndexBuilder builder;
  builder.schema(damage_schema());
  auto index = Index::create_at_path(builder, dir);
  ASSERT_TRUE(index) << index.error().message();
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta"};
  std::mt19937 rng(11);
  auto writer = IndexWriter::open(*index, {1, 50'000'000});
  ASSERT_TRUE(writer) << writer.error().message();
  int id = 0;
  for (int segment = 0; segment < 3; ++segment) {
    for (int d = 0; d < 12; ++d, ++id) {
      Document doc;
      doc.add(kId, OwnedValue::str("d" + std::to_string(id)));
      std::string body;
      for (size_t w = 0; w < body_words; ++w) {
        body += words[rng() % words.size()] + " ";
        if (body_words > 8) body += "x" + std::to_string(rng()) + " ";
      }
      doc.add(kBody, OwnedValue::str(body));
      doc.add(kNumber, OwnedValue::u64(static_cast<uint64_t>(id)));
      ASSERT_TRUE(writer->add_document(std::move(doc)));
    }
    // A document of the last segment and one of this one: after the last commit the segments
    // have 1, 2 and 1 deleted documents.
    if (segment > 0) {
      writer->delete_term(Term::from_field_text(kId, "d" + std::to_string(segment * 12 - 1)));
      writer->delete_term(Term::from_field_text(kId, "d" + std::to_string(segment * 12 + 3)));
    }
    ASSERT_TRUE(writer->commit());
  }
}

// Everything a user can get out of the index at `dir`, as one text: the hits of a term, AND, OR,
// phrase, range and fuzzy query with their exact scores, and every live document with its
// stored fields and its fast value.
Result<std::string> observe(const fs::path& dir) {
  auto index = Index::open_at_path(dir);
  if (!index) return std::unexpected(index.error());
  auto reader = IndexReaderBuilder(*index).reload_policy(ReloadPolicy::Manual).build();
  if (!reader) return std::unexpected(reader.error());
  const Searcher searcher = reader->searcher();
  QueryParser parser(index->schema(), {kBody}, index->tokenizers());
  std::vector<std::unique_ptr<Query>> queries;
  for (const char* text : {"alpha", "alpha AND beta", "gamma OR delta", "\"beta gamma\"", "n:[5 TO 20]"}) {
    auto q = parser.parse_query(text);
    if (!q) return std::unexpected(QuernixError::with_text(QuernixError::Kind::InvalidArgument, q.error().message()));
    queries.push_back(std::move(*q));
  }
  queries.push_back(std::make_unique<FuzzyTermQuery>(Term::from_field_text(kBody, "zetta"), 1, true));
  queries.push_back(std::make_unique<AllQuery>());
  std::string out;
  char score[32];
  for (const auto& query : queries) {
    auto hits = searcher.search(*query, TopDocs::with_limit(1000).value());
    if (!hits) return std::unexpected(hits.error());
    out += query->debug() + "\n";
    for (const auto& hit : *hits) {
      std::snprintf(score, sizeof score, "%a", static_cast<double>(hit.score));
      out += std::to_string(hit.doc.segment_ord) + "/" + std::to_string(hit.doc.doc_id) + " " + score;
      auto doc = searcher.doc(hit.doc);
      if (!doc) return std::unexpected(doc.error());
      for (const auto& fv : doc->field_values) {
        if (const std::string* text = fv.value.as_str()) out += " '" + *text + "'";
        if (const uint64_t* n = fv.value.as_u64()) out += " " + std::to_string(*n);
      }
      const SegmentReader& segment = searcher.segment_reader(hit.doc.segment_ord);
      auto column = segment.fast_fields().column_by_type(columnar::ColumnType::U64, "n");
      if (!column) return std::unexpected(column.error());
      if (!*column) return std::unexpected(QuernixError::data_corruption(std::nullopt, "no fast column"));
      const auto value = std::get<columnar::Column<uint64_t>>((*column)->column).first(hit.doc.doc_id);
      out += " n=" + (value ? std::to_string(*value) : std::string("none")) + "\n";
    }
  }
  return out;
}

// Merges every segment of the index at `dir` with the writer's merge path.
void merge_all(const fs::path& dir) {
  auto index = Index::open_at_path(dir);
  ASSERT_TRUE(index) << index.error().message();
  auto updater = SegmentUpdater::create(*index, DeleteQueue::create()->cursor(),
                                        std::make_shared<OpstampCounter>(index->load_metas()->opstamp));
  ASSERT_TRUE(updater) << updater.error().message();
  auto all = std::make_shared<LogMergePolicy>();
  all->min_num_segments = 3;
  (*updater)->set_merge_policy(all);
  (*updater)->consider_merge_options();
  ASSERT_TRUE((*updater)->wait_for_merges(std::chrono::seconds(120)));
}

class DamagedIndex : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pristine_folder_ = new testing::TempFolder();
    build_index(pristine_folder_->path());
    auto sound = observe(pristine_folder_->path());
    ASSERT_TRUE(sound) << sound.error().message();
    pristine_ = new std::string(*sound);
  }
  static void TearDownTestSuite() {
    delete pristine_;
    delete pristine_folder_;
  }
  // A copy of the sound index in a folder of its own.
  static void copy_pristine(const fs::path& to) {
    fs::copy(pristine_folder_->path(), to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  static testing::TempFolder* pristine_folder_;
  static std::string* pristine_;
};
testing::TempFolder* DamagedIndex::pristine_folder_ = nullptr;
std::string* DamagedIndex::pristine_ = nullptr;

// The index the table damages is the one the other tests assume: three segments with deletes,
// every file small enough to be read whole.
TEST_F(DamagedIndex, TheSoundIndexAnswersAndMerges) {
  const auto files = segment_files(pristine_folder_->path());
  size_t deletes = 0;
  for (const auto& name : files) {
    deletes += name.ends_with(".del");
    EXPECT_LT(fs::file_size(pristine_folder_->path() / name), 64u * 1024) << name;
  }
  EXPECT_EQ(deletes, 3u);
  EXPECT_NE(pristine_->find("PhraseQuery"), std::string::npos);
  EXPECT_GT(std::count(pristine_->begin(), pristine_->end(), '\n'), 60);

  testing::TempFolder copy;
  copy_pristine(copy.path());
  merge_all(copy.path());
  auto merged = Index::open_at_path(copy.path());
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->searchable_segment_metas().value().size(), 1u);
}

// One damaged byte where the footer's checksum covers it, in each kind of file: the index
// answers DataCorruption naming the file, never a different result, and a merge over it ends
// without writing anything and leaves the sources as they were.
TEST_F(DamagedIndex, EveryFileKindDamagedIsDataCorruptionAndIsNotMerged) {
  for (const std::string suffix : {".term", ".idx", ".pos", ".fast", ".fieldnorm", ".store", ".del"}) {
    SCOPED_TRACE(suffix);
    testing::TempFolder copy;
    copy_pristine(copy.path());
    std::string name;
    for (const auto& f : segment_files(copy.path())) {
      if (f.ends_with(suffix) && name.empty()) name = f;
    }
    ASSERT_FALSE(name.empty());
    std::string bytes = damaged_index_read_file(copy.path() / name);
    const size_t len = body_len(bytes);
    ASSERT_GT(len, 2u);
    bytes[len / 2] = static_cast<char>(bytes[len / 2] ^ 0x10);
    damaged_index_write_file(copy.path() / name, bytes);

    auto got = observe(copy.path());
    ASSERT_FALSE(got) << "a damaged " << suffix << " answered as a sound index";
    EXPECT_EQ(got.error().kind, QuernixError::Kind::DataCorruption) << got.error().message();
    ASSERT_TRUE(got.error().path);
    EXPECT_EQ(got.error().path->string(), name);

    const auto before = folder_content(copy.path());
    merge_all(copy.path());
    EXPECT_EQ(folder_content(copy.path()), before) << "the merge wrote or removed files";
  }
}

// meta.json's count of a segment's deleted documents must be the deletes file's: 0 (which would
// skip the file and bring every deleted document back) and counts off by one are DataCorruption
// naming the deletes file.
TEST_F(DamagedIndex, DeleteCountsOfMetaJsonMustMatchTheDeletesFile) {
  const std::string meta = damaged_index_read_file(pristine_folder_->path() / "meta.json");
  // The one count of 2 (the others are 1).
  const std::string key = "\"num_deleted_docs\":";
  size_t two = std::string::npos;
  for (size_t at = meta.find(key); at != std::string::npos; at = meta.find(key, at + 1)) {
    const size_t digit = meta.find_first_not_of(' ', at + key.size());
    if (meta.compare(digit, 2, "2,") == 0 || meta.compare(digit, 2, "2}") == 0) two = digit;
  }
  ASSERT_NE(two, std::string::npos) << meta;
  for (const char* crafted : {"0", "1", "3"}) {
    SCOPED_TRACE(crafted);
    testing::TempFolder copy;
    copy_pristine(copy.path());
    damaged_index_write_file(copy.path() / "meta.json",
                             meta.substr(0, two) + crafted + meta.substr(two + 1));
    auto got = observe(copy.path());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, QuernixError::Kind::DataCorruption) << got.error().message();
    ASSERT_TRUE(got.error().path);
    EXPECT_TRUE(got.error().path->string().ends_with(".del")) << got.error().message();
  }
}

// A few hundred copies with random damage to the segment files (bytes flipped, runs zeroed,
// files cut short, trailers included): every copy answers exactly what the sound index answers,
// or an error.
TEST_F(DamagedIndex, RandomDamageGivesTheSoundResultsOrAnError) {
  testing::TempFolder copy;
  copy_pristine(copy.path());
  const auto files = segment_files(copy.path());
  std::mt19937 rng(29);
  size_t errors = 0, sound = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string name = files[rng() % files.size()];
    const std::string good = damaged_index_read_file(copy.path() / name);
    std::string bad = good;
    const size_t at = rng() % bad.size();
    switch (rng() % 3) {
      case 0:
        bad[at] = static_cast<char>(bad[at] ^ (1 + rng() % 255));
        break;
      case 1:
        for (size_t i = at; i < std::min(bad.size(), at + 1 + rng() % 32); ++i) bad[i] = 0;
        break;
      default:
        bad.resize(at);
        break;
    }
    damaged_index_write_file(copy.path() / name, bad);
    auto got = observe(copy.path());
    if (got) {
      EXPECT_EQ(*got, *pristine_) << "round " << round << ": " << name << " damaged at " << at;
      ++sound;
    } else {
      ++errors;
    }
    damaged_index_write_file(copy.path() / name, good);
  }
  EXPECT_GT(errors, 250u);
  EXPECT_EQ(observe(copy.path()).value(), *pristine_);
  std::fprintf(stderr, "%zu damaged copies refused, %zu answered as the sound index\n", errors, sound);
}

// A file too large to be read whole stays mapped and is read lazily; damage in it still never
// reaches a merged segment or a new deletes file.
TEST(DamagedLargeFile, MergeAndNewDeletesRefuseADamagedMappedFile) {
  testing::TempFolder folder;
  build_index(folder.path(), 1000);
  std::string store;
  for (const auto& f : segment_files(folder.path())) {
    if (f.ends_with(".store") && fs::file_size(folder.path() / f) > 64 * 1024) store = f;
  }
  ASSERT_FALSE(store.empty()) << "no doc store above 64 KiB";
  std::string bytes = damaged_index_read_file(folder.path() / store);
  bytes[body_len(bytes) / 3] = static_cast<char>(bytes[body_len(bytes) / 3] ^ 0x01);
  damaged_index_write_file(folder.path() / store, bytes);

  // Opening reads only the trailer of a mapped file.
  auto index = Index::open_at_path(folder.path());
  ASSERT_TRUE(index);
  auto reader = IndexReaderBuilder(*index).reload_policy(ReloadPolicy::Manual).build();
  ASSERT_TRUE(reader) << reader.error().message();

  const auto before = folder_content(folder.path());
  merge_all(folder.path());
  EXPECT_EQ(folder_content(folder.path()), before) << "the merge wrote or removed files";

  // Deletes that reach the damaged segment: the commit fails, and that segment gets no new
  // deletes file.
  {
    auto writer = IndexWriter::open(*index, {1, 50'000'000});
    ASSERT_TRUE(writer);
    for (int id = 0; id < 36; ++id) writer->delete_term(Term::from_field_text(kId, "d" + std::to_string(id)));
    auto committed = writer->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().kind, QuernixError::Kind::DataCorruption) << committed.error().message();
    ASSERT_TRUE(committed.error().path);
    EXPECT_EQ(committed.error().path->string(), store);
  }
  const std::string damaged_id = store.substr(0, 32);
  for (const auto& [name, _] : folder_content(folder.path())) {
    if (name.starts_with(damaged_id) && name.ends_with(".del")) {
      EXPECT_TRUE(before.contains(name)) << "new deletes file " << name;
    }
  }
  EXPECT_EQ(damaged_index_read_file(folder.path() / "meta.json"), before.at("meta.json"));
}

}  // namespace
}  // namespace quernix
