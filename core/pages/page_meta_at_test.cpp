/*
 * Builds a real repository in a temporary directory and reads pages out of it by blob id. Files
 * are first registered with add, then commit writes them all into one commit at a chosen time, and
 * entry hands back the id that read_page_meta_at needs. The fixed commit time makes a fallback
 * answer easy to tell from a page's own date.
 */
#include "core/pages/page_meta_at.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace sorvel::core {
namespace {

namespace fs = std::filesystem;

// A repository with one commit (at a fixed time) holding the given files.
class Repo {
 public:
  Repo() {
    git_libgit2_init();
    std::string tmpl = (fs::temp_directory_path() / "sorvel-meta-at-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer, and dir_ copies
    // the resulting name.
    dir_ = ::mkdtemp(tmpl.data());
    git_repository_init(&repo_, dir_.c_str(), 0);
  }
  ~Repo() {
    // The commit belongs to the repository and is freed before it; the library shutdown comes last
    // and balances the init in the constructor.
    if (commit_) git_commit_free(commit_);
    git_repository_free(repo_);
    fs::remove_all(dir_);
    git_libgit2_shutdown();
  }
  // Only stores the blob and remembers its id; the file joins a tree in commit.
  void add(const std::string& path, const std::string& text) {
    git_oid oid;
    git_blob_create_from_buffer(&oid, repo_, text.data(), text.size());
    entries_.emplace_back(path, oid);
  }
  void commit(git_time_t when) {
    git_index* index = nullptr;
    git_repository_index(&index, repo_);
    for (auto& [path, oid] : entries_) {
      git_index_entry e{};
      e.mode = GIT_FILEMODE_BLOB;
      e.id = oid;
      e.path = path.c_str();
      // The entry refers to the blob by id, so no file has to exist in the working directory.
      git_index_add(index, &e);
    }
    git_oid tree_id, commit_id;
    git_index_write_tree(&tree_id, index);
    git_tree* tree = nullptr;
    git_tree_lookup(&tree, repo_, &tree_id);
    git_signature* sig = nullptr;
    // The offset of 120 minutes is only recorded beside the time and does not shift the seconds,
    // so git_commit_time still gives `when`.
    git_signature_new(&sig, "t", "t@example.invalid", when, 120);
    git_commit_create_v(&commit_id, repo_, "HEAD", sig, sig, nullptr, "c", tree, 0);
    git_commit_lookup(&commit_, repo_, &commit_id);
    git_signature_free(sig);
    git_tree_free(tree);
    git_index_free(index);
  }
  // Fills in just the blob id; a path that was never added leaves it all zero.
  git_index_entry entry(const std::string& path) const {
    git_index_entry e{};
    for (auto& [p, oid] : entries_)
      if (p == path) e.id = oid;
    return e;
  }
  git_repository* repo() const { return repo_; }
  const git_commit* head() const { return commit_; }

 private:
  fs::path dir_;
  git_repository* repo_ = nullptr;
  git_commit* commit_ = nullptr;
  std::vector<std::pair<std::string, git_oid>> entries_;
};

TEST(ReadPageMetaAt, PageOrCommitTime) {
  Repo r;
  const std::string head = "---\nid: a\ntitle: Page A\ncreated_at: 2024-01-01T00:00:00Z\n";
  r.add("a.md", head + "updated_at: 2024-05-01T10:00:00+02:00\nauto_encrypted: true\nx: 1\n---\n");
  r.add("frac.md", head + "updated_at: 2024-05-01T10:00:00.25Z\n---\n");
  r.add("bom.md", "\xEF\xBB\xBF" + head + "updated_at: 2024-05-01T10:00:00Z\n---\n");
  r.add("noupd.md", head + "---\n");
  r.add("bad.md", head + "updated_at: yesterday\n---\n");
  r.add("latin.md", "---\ntitle: \xE9\n---\n");
  r.add("UP.MD", head + "updated_at: 2024-05-01T10:00:00Z\n---\n");
  r.add("x.markdown", head + "updated_at: 2024-05-01T10:00:00Z\n---\n");
  r.commit(1700000000);

  auto e = r.entry("a.md");
  auto m = read_page_meta_at(r.repo(), "a.md", &e, r.head());
  // 10:00 at +02:00 is 08:00 UTC, or 1714557600 - 7200 = 1714550400 seconds.
  EXPECT_EQ(m.updated_at_text, "2024-05-01T08:00:00+00:00");
  EXPECT_EQ(m.title, "Page A");
  EXPECT_EQ(m.updated_at, (UtcTime{1714550400, 0}));
  e = r.entry("frac.md");
  EXPECT_EQ(read_page_meta_at(r.repo(), "frac.md", &e, r.head()).updated_at_text,
            "2024-05-01T10:00:00.250+00:00");
  // A version saved with a byte-order mark is read as the same page without it.
  e = r.entry("bom.md");
  m = read_page_meta_at(r.repo(), "bom.md", &e, r.head());
  EXPECT_EQ(m.updated_at_text, "2024-05-01T10:00:00+00:00");
  EXPECT_EQ(m.title, "Page A");

  // Each falls back for its own reason: no updated_at, an unreadable date, a byte that is not
  // UTF-8, and two names that fail the case-sensitive .md suffix test despite valid contents.
  for (std::string path : {"noupd.md", "bad.md", "latin.md", "UP.MD", "x.markdown"}) {
    e = r.entry(path);
    auto f = read_page_meta_at(r.repo(), path, &e, r.head());
    EXPECT_EQ(f.updated_at_text, "") << path;
    EXPECT_EQ(f.title, path);
    EXPECT_EQ(f.updated_at, (UtcTime{1700000000, 0})) << path;
  }
  auto deleted = read_page_meta_at(r.repo(), "gone.md", nullptr, r.head());
  EXPECT_EQ(deleted.title, "gone.md");
  EXPECT_EQ(deleted.updated_at.secs, 1700000000);
  git_index_entry missing{};
  missing.id = r.entry("a.md").id;
  // Flipping the bits of the first byte gives an id with no object behind it, so the blob lookup
  // fails.
  missing.id.id[0] ^= 0xFF;
  EXPECT_EQ(read_page_meta_at(r.repo(), "a.md", &missing, r.head()).updated_at_text, "");
}

}  // namespace
}  // namespace sorvel::core
