// A writer killed with SIGKILL at any moment of its work leaves an index that opens at the last
// commit it acknowledged or at the one in flight, never an error, with every file that
// meta.json names present and whole; the next commit collects what the killed one left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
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
#include "tests/wait.h"

namespace quernix {
namespace {

namespace fs = std::filesystem;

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

// The forked child: commits in a loop and writes "<commit number>\n" to `out` once each commit
// has returned, until it is killed; on an error it says why and ends with status 1.
[[noreturn]] void child_loop(const fs::path& dir, int out) {
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "crash test child: %s\n", why.c_str());
    ::_exit(1);
  };
  auto index = Index::open_at_path(dir);
  if (!index) fail(index.error().message());
  auto writer = index->writer();
  if (!writer) fail(writer.error().message());
  std::string filler;
  for (int w = 0; w < 200; ++w) filler += "word" + std::to_string(w % 37) + " ";
  for (int i = 0;; ++i) {
    for (int p = 0; p < kPages; ++p) {
      const std::string id = "p" + std::to_string(p);
      writer->delete_term(Term::from_field_text(0, id));
      if (auto added = writer->add_document(page(id, "revision " + std::to_string(i) + " " + filler)); !added)
        fail(added.error().message());
    }
    if (auto added = writer->add_document(page("n" + std::to_string(i), filler)); !added)
      fail(added.error().message());
    auto committed = writer->commit();
    if (!committed) fail(committed.error().message());
    const std::string line = std::to_string(i) + "\n";
    if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) fail("acknowledgement not written");
  }
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

struct Child {
  pid_t pid;
  int out;  // read end of the child's acknowledgements
};

// A fork rather than a new program: starting the sanitized test binary again cost more than the
// commits it made. Only the calling thread is copied, so the caller has no other thread running
// (one holding a lock would leave it held in the child).
Child spawn_child(const fs::path& dir) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {-1, -1};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    child_loop(dir, pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  if (pid < 0) {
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
    // A killed process loses nothing the kernel took, so what is on the medium does not matter;
    // the order of the writer's calls does, and it is the same in memory.
    testing::TempFolder folder(testing::memory_temp_root());
    IndexBuilder builder;
    builder.schema(page_schema());
    ASSERT_TRUE(Index::create_at_path(builder, folder.path()));
    // The last round's writer threads end as it closes; a fork needs them gone.
    ASSERT_TRUE(sorvel::testing::wait_until([] { return thread_count() == 1; }))
        << "round " << round << ": " << thread_count() << " threads before the fork";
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
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "round " << round << ": the writer ended before it was killed (status " << status << ")";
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

    // The next commit collects what the killed writer left: of the files there before it, only
    // those its meta.json names stay. A merge that commit starts may outlast the writer's drop
    // and leave its own unfinished output, which is not the killed writer's and is not judged.
    std::set<std::string> before;
    for (const auto& entry : fs::directory_iterator(folder.path())) before.insert(entry.path().filename().string());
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
      EXPECT_TRUE(named.contains(name) || name.starts_with(".tmp") || !before.contains(name))
          << "round " << round << ": " << name << " left over";
    }
  }
  EXPECT_GE(max_acked, 1) << "the child never got far enough to be killed mid-way";
}

}  // namespace
}  // namespace quernix
