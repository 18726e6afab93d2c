#include "app/internal/store_file_writer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/internal/internal_store.h"
#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempVault;

const std::vector<std::uint8_t> kWriterKey(32, 9);

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Fed in pieces of any size (empty ones, pieces that end inside a Base64 group, one larger than
// the writer's own chunk), the file is one sealed text of the whole JSON, as the store's reader
// opens it; the store changes only at the commit.
TEST(StoreFileWriter, ASealedTextWrittenInPiecesIsTheWholeTextSealed) {
  TempVault v;
  ASSERT_TRUE(ensure_internal_dir(v.root()));
  const fs::path path = internal_store_path(v.root(), "pieces.json");
  auto list = [](int n) {
    std::string json = "[";
    for (int i = 0; i < n; ++i) json += "\"caf\xC3\xA9 " + std::to_string(i) + "\",";
    json.back() = ']';
    return json;
  };
  const std::string small = list(300), large = list(40'000);
  const struct {
    const std::string& json;
    std::size_t piece;
  } cases[] = {{small, 1}, {small, 2},      {small, 3},
               {small, 7}, {large, 65'537}, {large, large.size()}};
  for (const auto& [json, piece] : cases) {
    SCOPED_TRACE(piece);
    ASSERT_TRUE(write_internal_file(path, "old"));
    auto w = SealedStoreWriter::create(path, kWriterKey);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->append(""));
    for (std::size_t at = 0; at < json.size(); at += piece)
      ASSERT_TRUE(w->append(std::string_view(json).substr(at, piece)));
    ASSERT_TRUE(w->finish());
    EXPECT_EQ(*core::read_whole_file(path), "old");
    ASSERT_TRUE(w->commit());
    // Compared as truth values: a difference would print megabytes.
    EXPECT_TRUE(*core::read_whole_file(path) == w->text());
    EXPECT_TRUE(read_internal_file(path, kWriterKey) == json);
    EXPECT_EQ(w->text().size(), seal_internal_text(json, kWriterKey)->size());
  }
  EXPECT_EQ(names_in(path.parent_path()), std::set<std::string>{"pieces.json"});
}

// A writer dropped before its commit, at any step, leaves the store as it was and no
// temporary file; one left by a crash is replaced.
TEST(StoreFileWriter, AnUncommittedWriterLeavesTheStoreAsItWas) {
  TempVault v;
  ASSERT_TRUE(ensure_internal_dir(v.root()));
  const fs::path path = internal_store_path(v.root(), "kept.json");
  ASSERT_TRUE(write_internal_file(path, "[1]"));
  ASSERT_TRUE(write_internal_file(path.string() + ".tmp", "left by a crash"));
  for (int steps = 0; steps < 3; ++steps) {
    {
      auto w = SealedStoreWriter::create(path, kWriterKey);
      ASSERT_TRUE(w);
      if (steps > 0) {
        ASSERT_TRUE(w->append("[2]"));
      }
      if (steps > 1) {
        ASSERT_TRUE(w->finish());
      }
    }
    EXPECT_EQ(*core::read_whole_file(path), "[1]") << steps;
    EXPECT_EQ(names_in(path.parent_path()), std::set<std::string>{"kept.json"}) << steps;
  }
}

// Two stores change as one: when the second cannot be put in place (a folder stands there),
// the first is put back as it was, and nothing but the stores is left.
TEST(StoreFileWriter, APairCommitChangesBothStoresOrNeither) {
  TempVault v;
  ASSERT_TRUE(ensure_internal_dir(v.root()));
  const fs::path first = internal_store_path(v.root(), "first.json");
  const fs::path second = internal_store_path(v.root(), "second.json");
  auto finished = [](const fs::path& path, std::string_view bytes) {
    auto w = StoreFileWriter::create(path);
    EXPECT_TRUE(w && w->write(bytes) && w->finish());
    return std::move(*w);
  };
  for (bool first_exists : {true, false}) {
    SCOPED_TRACE(first_exists);
    fs::remove(first);
    if (first_exists) {
      ASSERT_TRUE(write_internal_file(first, "first before"));
    }
    fs::create_directories(second / "inside");
    StoreFileWriter a = finished(first, "first after"), b = finished(second, "second after");
    auto c = commit_store_pair(a, b);
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().message.starts_with("I/O error: ")) << c.error().message;
    EXPECT_EQ(fs::exists(first), first_exists);
    if (first_exists) {
      EXPECT_EQ(*core::read_whole_file(first), "first before");
    }
  }
  std::set<std::string> before = names_in(first.parent_path());
  EXPECT_EQ(before, std::set<std::string>{"second.json"});

  fs::remove_all(second);
  ASSERT_TRUE(write_internal_file(first, "first before"));
  // A ".previous" name left by a crash between the two renames is cleared first.
  ASSERT_TRUE(write_internal_file(first.string() + ".previous", "stale"));
  StoreFileWriter a = finished(first, "first after"), b = finished(second, "second after");
  ASSERT_TRUE(commit_store_pair(a, b));
  EXPECT_EQ(*core::read_whole_file(first), "first after");
  EXPECT_EQ(*core::read_whole_file(second), "second after");
  EXPECT_EQ(names_in(first.parent_path()), (std::set<std::string>{"first.json", "second.json"}));
}

}  // namespace
}  // namespace sorvel
