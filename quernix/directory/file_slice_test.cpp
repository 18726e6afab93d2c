/*
 * Checks file slices, buffered writers and lock specs through their public calls. Slices come from
 * slice_of, whose byte values equal their offsets, so an expected byte list also proves the
 * position that was read. The writer test sends data through a WritePtr into a TrickleWriter,
 * which records the bytes and the termination in variables of the test. The last test runs its
 * body in a child process, because it observes what happens during exit.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

#include "quernix/directory/directory.h"

namespace quernix {
namespace {

// The values match the offsets up to 256 bytes; beyond that the uint8_t counter wraps to 0.
FileSlice slice_of(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return FileSlice(OwnedBytes::from_vector(std::move(v)));
}

TEST(FileSliceTest, EmptyHandleAndEmptySlices) {
  FileSlice empty(OwnedBytes{});
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_TRUE(empty.is_empty());
  EXPECT_TRUE(slice_of(10).slice_to(0).is_empty());
}

TEST(FileSliceTest, ReadBytesSliceBounds) {
  auto s = slice_of(10);
  EXPECT_EQ(s.read_bytes_slice(0, 10)->size(), 10u);
  try {
    (void)s.read_bytes_slice(0, 11);
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "end of requested range exceeds the fileslice length (11 > 10)");
  }
}

TEST(FileSliceTest, SplitAndNestedSlicesUseRelativeOffsets) {
  auto whole = slice_of(30);
  // The slice covers bytes 10 to 20 of the file, so splitting at its full length of 10 leaves an
  // empty right half that starts at 20.
  auto [left, right] = whole.slice(10, 20).split(10);
  EXPECT_EQ(left.len(), 10u);
  EXPECT_TRUE(right.is_empty());
  EXPECT_EQ(right.start(), 20u);
  // Offsets count from the outer slice, while start() and end() report file positions: 10 + 2 = 12
  // and 10 + 5 = 15.
  auto inner = whole.slice(10, 20).slice(2, 5);
  EXPECT_EQ(inner.start(), 12u);
  EXPECT_EQ(inner.end(), 15u);
  EXPECT_EQ(inner.read_bytes()->to_vector(), (std::vector<uint8_t>{12, 13, 14}));
  EXPECT_EQ(whole.slice(10, 20).slice_from_end(3).read_bytes()->to_vector(),
            (std::vector<uint8_t>{17, 18, 19}));
  // Offset 11 exists in the 30-byte file but lies past this 10-byte slice, which sets the bound.
  EXPECT_THROW(whole.slice(10, 20).slice(5, 11), Panic);
  EXPECT_THROW(whole.slice(10, 20).slice(6, 5), Panic);
  EXPECT_EQ(whole.slice(1, 2).debug(),
            "FileSlice(OwnedBytes([0, 1, 2, 3, 4, 5, 6, 7, 8, 9], len=30), 1..2)");
}

// A writer that accepts at most 3 bytes per call, to check the write loops.
class TrickleWriter : public TerminatingWrite {
 public:
  TrickleWriter(std::vector<uint8_t>& out, bool& terminated) : out_(out), terminated_(terminated) {}
  IoResult<size_t> write(std::span<const uint8_t> b) override {
    size_t n = std::min<size_t>(3, b.size());
    out_.insert(out_.end(), b.begin(), b.begin() + n);
    return n;
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override {
    terminated_ = true;
    return {};
  }

 private:
  // Both references point to locals of the test, which must be declared before the WritePtr that
  // owns this writer.
  std::vector<uint8_t>& out_;
  bool& terminated_;
};

TEST(WritePtrTest, BuffersAndTerminates) {
  std::vector<uint8_t> out;
  bool terminated = false;
  WritePtr p(std::make_unique<TrickleWriter>(out, terminated));
  ASSERT_TRUE(p.write_all(std::string_view("hello ")));
  std::vector<uint8_t> big(20000, 'x');
  ASSERT_TRUE(p.write_all(big));
  ASSERT_TRUE(p.write_all(std::string_view("!")));
  EXPECT_FALSE(terminated);
  ASSERT_TRUE(p.terminate());
  EXPECT_TRUE(terminated);
  EXPECT_EQ(out.size(), 6u + 20000u + 1u);
  EXPECT_EQ(out.back(), '!');
  EXPECT_EQ(p.written_bytes(), 20007u);
}

TEST(WritePtrTest, LockSpecs) {
  EXPECT_EQ(writer_lock_spec().file_path, ".quernix-writer.lock");
  EXPECT_FALSE(writer_lock_spec().blocking);
  EXPECT_EQ(meta_lock_spec().file_path, ".quernix-meta.lock");
  EXPECT_TRUE(meta_lock_spec().blocking);
}

// A reader's reload runs on a detached watch thread and takes the meta lock, so it may do so
// while the process exits: the specs must outlive every exit handler, even ones registered
// before their first use.
TEST(WritePtrTest, LockSpecsOutliveTheExitOfTheProcess) {
  // The threadsafe style starts the child afresh, so earlier tests in this process have not
  // already created the specs there. The handler can then be registered before their first use.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          if (meta_lock_spec().file_path != ".quernix-meta.lock" ||
              writer_lock_spec().file_path != ".quernix-writer.lock")
            std::_Exit(3);
        });
        (void)meta_lock_spec();
        (void)writer_lock_spec();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quernix
