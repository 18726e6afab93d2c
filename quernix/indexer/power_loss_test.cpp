// What a power loss leaves of an index at any moment of its commits and merges: the folder as
// the fault-injecting directory says it would be (unsynced bytes gone, each directory change
// since the last folder sync kept or dropped at random) opens at the last acknowledged commit,
// or at the one under way, with exactly its live documents; and right after an
// acknowledgement, at that one.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "quernix/directory/mmap_directory.h"
#include "quernix/directory/test_directory.h"
#include "quernix/directory/test_support.h"
#include "quernix/index/segment.h"
#include "quernix/indexer/index_writer.h"
#include "quernix/indexer/test_pages.h"
#include "quernix/reader/searcher.h"

namespace quernix {
namespace {

namespace fs = std::filesystem;
using testing::FaultInjectionDirectory;

using testing::page_schema;
using testing::page;

// The live pages of a commit, id to body, and its opstamp.
struct Commit {
  Opstamp opstamp = 0;
  std::map<std::string, std::string> pages;
};

std::string show(const std::map<std::string, std::string>& pages) {
  std::string out;
  for (const auto& [id, body] : pages) out += id + "=" + body + " ";
  return out;
}

// Opens the folder as an index and reads its commit back, or says why it cannot.
std::expected<Commit, std::string> read_commit(const fs::path& folder) {
  auto index = Index::open_at_path(folder);
  if (!index) return std::unexpected("does not open: " + index.error().message());
  auto meta = index->load_metas();
  if (!meta) return std::unexpected("meta.json: " + meta.error().message());
  std::vector<SegmentReader> readers;
  for (const auto& seg : meta->segments) {
    auto reader = SegmentReader::open(index->segment(seg));
    if (!reader) return std::unexpected("segment: " + reader.error().message());
    readers.push_back(std::move(*reader));
  }
  auto searcher = Searcher::open(*index, std::move(readers), 1);
  if (!searcher) return std::unexpected("searcher: " + searcher.error().message());
  Commit commit;
  commit.opstamp = meta->opstamp;
  for (uint32_t s = 0; s < searcher->segment_readers().size(); ++s) {
    const SegmentReader& reader = searcher->segment_reader(s);
    for (uint32_t d = 0; d < reader.max_doc(); ++d) {
      if (reader.alive_bitset() && !reader.alive_bitset()->is_alive(d)) continue;
      auto doc = searcher->doc({s, d});
      if (!doc) return std::unexpected("document: " + doc.error().message());
      std::string id, body;
      for (const auto& fv : doc->field_values) {
        if (const std::string* text = fv.value.as_str()) (fv.field == 0 ? id : body) = *text;
      }
      if (!commit.pages.emplace(id, body).second) return std::unexpected("page " + id + " twice");
    }
  }
  return commit;
}

// A crash image and what it may hold: commit `acked`, or also `acked + 1` when a commit was
// under way.
struct Image {
  fs::path folder;
  std::size_t acked;
  bool in_commit;
  std::string at;  // the sync point
};

TEST(PowerLoss, EveryCrashPointOpensAtACommitWithItsDocuments) {
  // The fault directory is the disk here; the real folder only holds bytes.
  testing::TempFolder work(testing::memory_temp_root());
  const fs::path path = work.path() / "index";
  fs::create_directories(path);
  {
    IndexBuilder builder;
    builder.schema(page_schema());
    ASSERT_TRUE(Index::create_at_path(builder, path));
  }
  auto mmap = MmapDirectory::open(path);
  ASSERT_TRUE(mmap);
  FaultInjectionDirectory fault(std::make_unique<MmapDirectory>(*mmap), path);
  auto opened = testing::open_index_through(fault.box_clone());
  ASSERT_TRUE(opened) << opened.error().message();
  Index index = std::move(*opened);

  std::mt19937 rng(20261215);
  std::mt19937 image_rng(7);  // drawn under images_mutex, by whichever thread syncs
  std::vector<Commit> commits{Commit{}};  // commit 0: the new index
  std::mutex images_mutex;
  std::vector<Image> images;
  std::size_t acked = 0;
  bool in_commit = false;
  std::size_t next_image = 0;
  std::map<std::string, std::size_t> sync_points;
  // Called with the directory's lock held, or taking it first: one lock order.
  auto take_image = [&](const std::string& at) {
    std::lock_guard disk_lock(fault.disk()->mutex);
    std::lock_guard lock(images_mutex);
    Image image{work.path() / ("crash" + std::to_string(next_image++)), acked, in_commit, at};
    fault.write_crash_image(image.folder, [&image_rng] { return image_rng() % 2 == 0; });
    images.push_back(std::move(image));
    ++sync_points[at.substr(0, at.find(' '))];
  };
  fault.disk()->at_sync_point = take_image;

  std::size_t checked = 0;
  auto check_images = [&](bool all) {
    std::vector<Image> ready;
    {
      std::lock_guard lock(images_mutex);
      auto it = std::partition(images.begin(), images.end(), [&](const Image& im) {
        return !all && im.in_commit && im.acked + 1 >= commits.size();
      });
      ready.assign(it, images.end());
      images.erase(it, images.end());
    }
    for (const Image& im : ready) {
      auto found = read_commit(im.folder);
      ASSERT_TRUE(found) << "crash at " << im.at << " after commit " << im.acked << ": " << found.error();
      const Commit& last = commits[im.acked];
      const bool is_last = found->opstamp == last.opstamp && found->pages == last.pages;
      const bool is_next = im.in_commit && im.acked + 1 < commits.size() &&
                           found->opstamp == commits[im.acked + 1].opstamp &&
                           found->pages == commits[im.acked + 1].pages;
      ASSERT_TRUE(is_last || is_next)
          << "crash at " << im.at << " after commit " << im.acked << (im.in_commit ? " (one under way)" : "")
          << ": opstamp " << found->opstamp << " pages " << show(found->pages) << "; commit " << im.acked
          << " had opstamp " << last.opstamp << " pages " << show(last.pages);
      fs::remove_all(im.folder);
      ++checked;
    }
  };

  constexpr int kCommits = 200;
  std::map<std::string, std::string> live;
  std::optional<IndexWriter> writer;
  int next_page = 0;
  for (int c = 1; c <= kCommits; ++c) {
    // The vault opens a writer for every change; a long-lived writer lets merges overlap commits.
    if (!writer) {
      auto opened = IndexWriter::open(index, {1 + rng() % 2, 15'000'000});
      ASSERT_TRUE(opened) << opened.error().message();
      writer.emplace(std::move(*opened));
    }
    const int ops = 1 + static_cast<int>(rng() % 4);
    for (int o = 0; o < ops; ++o) {
      const unsigned kind = rng() % 4;
      if (kind == 0 || live.empty()) {
        const std::string id = "n" + std::to_string(next_page++);
        const std::string body = "new page " + std::to_string(c);
        ASSERT_TRUE(writer->add_document(page(id, body)));
        live[id] = body;
        continue;
      }
      auto it = std::next(live.begin(), static_cast<long>(rng() % live.size()));
      const std::string id = it->first;
      writer->delete_term(Term::from_field_text(0, id));
      if (kind == 1) {
        live.erase(id);
      } else {
        const std::string body = "revision " + std::to_string(c) + " of " + id;
        ASSERT_TRUE(writer->add_document(page(id, body)));
        live[id] = body;
      }
    }
    {
      std::lock_guard lock(images_mutex);
      in_commit = true;
    }
    auto committed = writer->commit();
    ASSERT_TRUE(committed) << committed.error().message();
    {
      std::lock_guard lock(images_mutex);
      commits.push_back(Commit{*committed, live});
      acked = static_cast<std::size_t>(c);
      in_commit = false;
    }
    take_image("acknowledged commit");
    if (rng() % 3 != 0) writer.reset();
    check_images(false);
  }
  writer.reset();
  fault.disk()->at_sync_point = nullptr;
  check_images(true);
  EXPECT_GT(checked, static_cast<std::size_t>(kCommits) * 5);
  // Merges ran, so their sync points were crashed at too.
  EXPECT_LT(index.searchable_segment_metas()->size(), 20u);
  for (const auto& [at, n] : sync_points) std::printf("%s: %zu crash images\n", at.c_str(), n);
}

}  // namespace
}  // namespace quernix
