#include "quernix/common/error.h"

#include <gtest/gtest.h>

#include "quernix/common/bitset.h"
#include "quernix/common/byte_count.h"
#include "quernix/common/owned_bytes.h"

namespace quernix {
namespace {

using K = QuernixError::Kind;

TEST(QuernixErrorTest, DisplayTexts) {
  EXPECT_EQ(QuernixError::with_text(K::InvalidArgument, "bad").message(),
            "An invalid argument was passed: 'bad'");
  EXPECT_EQ(QuernixError::with_text(K::SystemError, "Segment updater killed").message(),
            "System error.'Segment updater killed'");
  EXPECT_EQ(QuernixError::simple(K::IndexAlreadyExists).message(), "Index already exists");
  EXPECT_EQ(QuernixError::lock_failure(AcquireLockError::busy()).message(),
            "Failed to acquire Lockfile: LockBusy. None");
  EXPECT_EQ(QuernixError::lock_failure(AcquireLockError::busy(), "a \"q\"").message(),
            "Failed to acquire Lockfile: LockBusy. Some(\"a \\\"q\\\"\")");
  EXPECT_EQ(QuernixError::data_corruption(std::nullopt, "bad block").message(),
            "Data corrupted: 'Data corruption: bad block.'");
  EXPECT_EQ(QuernixError::data_corruption(".managed.json", "x").message(),
            "Data corrupted: 'Data corruption (in file `\".managed.json\"`): x.'");
  EXPECT_EQ(QuernixError::io(invalid_data("oops")).message(), "An IO error occurred: 'oops'");
}

TEST(QuernixErrorTest, IncompatibleIndexFromOpenRead) {
  IndexIncompatibility inc{current_version(), Version{0, 21, 0, 3}};
  auto e = QuernixError::from(OpenReadError::incompatible(inc));
  EXPECT_EQ(e.kind, K::IncompatibleIndex);
  EXPECT_EQ(e.message(),
            "Library version: 6, index version: 3. Change quernix to a version compatible with "
            "index format 3 (e.g. 0.21.x) and rebuild your project.");
  auto r = QuernixError::from(OpenReadError::file_does_not_exist("a.idx"));
  EXPECT_EQ(r.message(), "Failed to open file for read: 'FileDoesNotExist(\"a.idx\")'");
}

TEST(CommonValuesTest, ByteCountTexts) {
  const std::pair<uint64_t, const char*> cases[] = {{0, "0 B"},
                                                    {999, "999 B"},
                                                    {1000, "1.00 KB"},
                                                    {1'500'000, "1.50 MB"},
                                                    {1'000'000'000'000'000ull, "1.00 PB"}};
  for (auto [n, text] : cases) EXPECT_EQ(ByteCount{n}.text(), text);
}

TEST(CommonValuesTest, DateTimeDebugText) {
  EXPECT_EQ(datetime_debug_text(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(datetime_debug_text(1'500'000'000), "1970-01-01T00:00:01.5Z");
  EXPECT_EQ(datetime_debug_text(-1), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(datetime_debug_text(951'782'400'000'000'000), "2000-02-29T00:00:00Z");
}

TEST(CommonValuesTest, FullBitSetsAndViews) {
  EXPECT_TRUE(BitSet::with_max_value_and_full(0).words().empty());
  EXPECT_EQ(BitSet::with_max_value_and_full(64).words(), std::vector<uint64_t>{~0ull});
  auto s65 = BitSet::with_max_value_and_full(65);
  EXPECT_EQ(s65.words(), (std::vector<uint64_t>{~0ull, 1}));
  EXPECT_EQ(s65.len(), 65u);

  auto s = BitSet::with_max_value(130);
  for (uint32_t id : {0u, 63u, 64u, 129u}) s.insert(id);
  s.insert(64);
  EXPECT_EQ(s.len(), 4u);
  // A view with a smaller bound skips the ids at or above it.
  BitSetView v(OwnedBytes::from_vector(s.serialize()), 100);
  EXPECT_EQ(v.ids(), (std::vector<uint32_t>{0, 63, 64}));
  EXPECT_FALSE(v.contains(129));
  // A view over fewer bytes than its bound needs reads nothing beyond them.
  BitSetView short_view(OwnedBytes::from_vector({0xFF, 0xFF}), 1000);
  EXPECT_TRUE(short_view.ids().empty());
  EXPECT_FALSE(short_view.contains(3));
}

TEST(CommonValuesTest, OwnedBytesDebugAndSlicing) {
  std::vector<uint8_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(OwnedBytes::from_vector(nine).debug(), "OwnedBytes([1, 2, 3, 4, 5, 6, 7, 8, 9], len=9)");
  std::vector<uint8_t> twelve(12, 0);
  EXPECT_EQ(OwnedBytes::from_vector(twelve).debug(),
            "OwnedBytes([0, 0, 0, 0, 0, 0, 0, 0, 0, 0], len=12)");
  auto b = OwnedBytes::from_vector(nine);
  auto part = b.slice(2, 5);
  b = OwnedBytes();
  EXPECT_EQ(part.to_vector(), (std::vector<uint8_t>{3, 4, 5}));  // the owner is shared
  EXPECT_THROW(part.slice(2, 4), Panic);
  EXPECT_THROW(part.slice(2, 1), Panic);
}

}  // namespace
}  // namespace quernix
