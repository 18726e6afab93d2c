// A writer killed with SIGKILL at any moment of its work leaves an index that opens at the last
// commit it acknowledged or at the one in flight, never an error, with every file that
// meta.json names present and whole; the next commit collects what the killed one left.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "quernix/directory/test_support.h"
#include "quernix/index/segment.h"
#include "quernix/indexer/index_writer.h"
#include "quernix/indexer/test_pages.h"
#include "quernix/query/term_query.h"
#include "quernix/reader/searcher.h"

extern char** environ;

namespace quernix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildEnv = "QUERNIX_CRASH_CHILD_DIR";
constexpr int kPages = 3;  // pages rewritten by every commit

using testing::page_schema;
using testing::page;

// Commit i rewrites pages p0..p2 and adds page n<i>: after it, 3 + (i + 1) documents live.
std::uint64_t live_after(std::int64_t commit) { return commit < 0 ? 0 : kPages + commit + 1; }

std::uint64_t live_docs(const IndexMeta& meta) {
  std::uint64_t n = 0;
  for (const auto& s : meta.segments) n += s.num_docs();
  return n;
}

// Run by the re-executed test binary: commits in a loop and prints "<commit number>\n" on
// standard output once each commit has returned.
TEST(CommitCrash, ChildLoop) {
  const char* dir = std::getenv(kChildEnv);
  if (dir == nullptr) GTEST_SKIP() << "only run as the child of KilledWriterLeavesACommit";
  auto index = Index::open_at_path(dir);
  ASSERT_TRUE(index) << index.error().message();
  auto writer = index->writer();
  ASSERT_TRUE(writer) << writer.error().message();
  std::string filler;
  for (int w = 0; w < 200; ++w) filler += "word" + std::to_string(w % 37) + " ";
  for (int i = 0;; ++i) {
    for (int p = 0; p < kPages; ++p) {
      const std::string id = "p" + std::to_string(p);
      writer->delete_term(Term::from_field_text(0, id));
      ASSERT_TRUE(writer->add_document(page(id, "revision " + std::to_string(i) + " " + filler)));
    }
    ASSERT_TRUE(writer->add_document(page("n" + std::to_string(i), filler)));
    auto committed = writer->commit();
    ASSERT_TRUE(committed) << committed.error().message();
    std::printf("%d\n", i);
    std::fflush(stdout);
  }
}

struct Child {
  pid_t pid;
  int out;  // read end of the child's standard output
};

Child spawn_child(const fs::path& dir) {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {-1, -1};
  self[n] = 0;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  const std::string env_entry = std::string(kChildEnv) + "=" + dir.string();
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(env_entry.c_str()));
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=CommitCrash.ChildLoop";
  char* argv[] = {self, filter.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, self, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return {-1, -1};
  }
  return {pid, pipe_fds[0]};
}

// Reads the child's acknowledgements ("<commit number>\n") as they come.
class Acknowledgements {
 public:
  explicit Acknowledgements(int fd) : fd_(fd) {}
  // Waits until `count` commits were acknowledged (or the wait times out, or the child ends).
  void wait_for(std::int64_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (last_ + 1 < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && !read_some()) return;
    }
  }
  // After the child is gone: everything it wrote.
  std::int64_t drain() {
    while (read_some()) {
    }
    return last_;
  }
  std::int64_t last() const { return last_; }

 private:
  bool read_some() {
    char buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line_.push_back(buf[i]);
        continue;
      }
      if (!line_.empty() && line_.find_first_not_of("0123456789") == std::string::npos)
        last_ = std::stoll(line_);
      line_.clear();
    }
    return true;
  }
  int fd_;
  std::string line_;
  std::int64_t last_ = -1;
};

TEST(CommitCrash, KilledWriterLeavesACommit) {
  std::mt19937 rng(std::random_device{}());
  constexpr int kRounds = 30;
  std::int64_t max_acked = -1;
  for (int round = 0; round < kRounds; ++round) {
    testing::TempFolder folder;
    IndexBuilder builder;
    builder.schema(page_schema());
    ASSERT_TRUE(Index::create_at_path(builder, folder.path()));
    Child child = spawn_child(folder.path());
    ASSERT_GT(child.pid, 0);
    // Kill after a random number of acknowledged commits, at a random moment of the next; every
    // other round only once eight segments exist, while their merge runs.
    Acknowledgements acks(child.out);
    const std::int64_t merging = round % 2 == 0 ? 0 : 8;
    acks.wait_for(merging + static_cast<std::int64_t>(rng() % 4), std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    const std::int64_t acked = acks.drain();
    ::close(child.out);
    max_acked = std::max(max_acked, acked);

    auto index = Index::open_at_path(folder.path());
    ASSERT_TRUE(index) << "round " << round << ": " << index.error().message();
    {
      // Released before the next commit: metas still held keep their files from collection.
      auto meta = index->load_metas();
      ASSERT_TRUE(meta) << meta.error().message();
      const std::uint64_t live = live_docs(*meta);
      // The state of the last acknowledged commit, or of the one in flight.
      EXPECT_TRUE(live == live_after(acked) || live == live_after(acked + 1))
          << "round " << round << " acked " << acked << " live " << live;
      for (const auto& seg : meta->segments) {
        Segment segment = index->segment(seg);
        for (auto c : {SegmentComponent::Postings, SegmentComponent::Positions,
                       SegmentComponent::FastFields, SegmentComponent::FieldNorms,
                       SegmentComponent::Terms, SegmentComponent::Store}) {
          auto file = segment.open_read(c);
          EXPECT_TRUE(file) << segment.relative_path(c) << ": " << file.error().message();
        }
        if (seg.deletes()) {
          EXPECT_TRUE(segment.open_read(SegmentComponent::Delete));
        }
      }
      // A reader opens every segment of it, and a search sees exactly its live documents.
      std::vector<SegmentReader> readers;
      for (const auto& seg : meta->segments) {
        auto reader = SegmentReader::open(index->segment(seg));
        ASSERT_TRUE(reader) << "round " << round << ": " << reader.error().message();
        readers.push_back(std::move(*reader));
      }
      auto searcher = Searcher::open(*index, std::move(readers), 1);
      ASSERT_TRUE(searcher) << searcher.error().message();
      auto found = TermQuery(Term::from_field_text(1, "word3"), RecordOption::Basic).count(*searcher);
      ASSERT_TRUE(found) << found.error().message();
      EXPECT_EQ(*found, live) << "round " << round;
    }

    // The next commit leaves only the files its meta.json names.
    {
      auto writer = index->writer();
      ASSERT_TRUE(writer) << writer.error().message();
      ASSERT_TRUE(writer->commit());
    }
    auto after = index->load_metas();
    ASSERT_TRUE(after);
    std::set<std::string> named{"meta.json", ".managed.json", ".quernix-writer.lock",
                                ".quernix-meta.lock"};
    for (const auto& seg : after->segments) {
      for (auto& f : seg.list_files()) named.insert(f);
    }
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(named.contains(name) || name.starts_with(".tmp"))
          << "round " << round << ": " << name << " left over";
    }
  }
  EXPECT_GE(max_acked, 1) << "the child never got far enough to be killed mid-way";
}

}  // namespace
}  // namespace quernix
