/*
 * Pins both variable-length encodings to exact bytes and round-trips them. Cut, overlong and short
 * input then shows where the readers fail and with which message. Several tests also check the
 * span after a read, because a decoder that advances by the wrong amount would spoil the next
 * value.
 */
#include "quernix/common/vint.h"

#include <gtest/gtest.h>

#include <random>

namespace quernix {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(VIntTest, GoldenEncodings) {
  struct Case {
    uint64_t value;
    Bytes vint;
    Bytes leb;
  };
  // The values sit where the length changes: 127 is the last to fit one byte and 128 the first to
  // need two; 2^63 - 1 fills nine groups and 2^63 needs a tenth.
  const Case cases[] = {
      {0, {0x80}, {0x00}},
      {127, {0xFF}, {0x7F}},
      {128, {0x00, 0x81}, {0x80, 0x01}},
      {300, {0x2C, 0x82}, {0xAC, 0x02}},
      {(1ull << 63) - 1,
       {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {1ull << 63,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81},
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {~0ull,
       {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const Case& c : cases) {
    Bytes v, l;
    VInt::write(c.value, v);
    write_leb128_vint(c.value, l);
    EXPECT_EQ(v, c.vint) << c.value;
    EXPECT_EQ(l, c.leb) << c.value;
    uint8_t buf[VInt::kMaxLen];
    EXPECT_EQ(VInt::serialize_into(c.value, buf), c.vint.size());
    ByteSpan s(v);
    EXPECT_EQ(VInt::read_u64(s).value(), c.value);
    EXPECT_TRUE(s.empty());
    ByteSpan ls(l);
    EXPECT_EQ(read_leb128(ls), c.value);
    EXPECT_TRUE(ls.empty());
  }
}

TEST(VIntTest, RoundTripsAStreamOfRandomValues) {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> values;
  Bytes v, l;
  for (int i = 0; i < 2000; ++i) {
    // The random right shift varies the bit length, so short and long encodings mix; the fixed
    // seed repeats the same values on each run.
    uint64_t x = rng() >> (rng() % 64);
    values.push_back(x);
    VInt::write(x, v);
    write_leb128_vint(x, l);
  }
  // The spans are taken once both vectors have stopped growing, since a reallocation would leave
  // them dangling.
  ByteSpan s(v), ls(l);
  for (uint64_t x : values) {
    ASSERT_EQ(VInt::read_u64(s).value(), x);
    ASSERT_EQ(read_leb128(ls), x);
  }
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(ls.empty());
}

TEST(VIntTest, CutAndOverlongValuesAreErrorsNotCrashes) {
  Bytes cut = {0x05, 0x06};
  ByteSpan s(cut);
  auto r = VInt::read_u64(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Reach end of buffer while reading VInt");
  EXPECT_TRUE(s.empty());

  // The end mark is on the sixth byte, one past the five that read_u32 examines.
  Bytes six = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x80};
  ByteSpan s32(six);
  auto r32 = VInt::read_u32(s32);
  ASSERT_FALSE(r32);
  EXPECT_EQ(r32.error().message(), "Corrupted data. Invalid VInt 32");
  ByteSpan cut32(cut);
  EXPECT_FALSE(VInt::read_u32(cut32));

  // 5-byte value: bits above 31 are dropped.
  Bytes five = {0x7F, 0x7F, 0x7F, 0x7F, 0xFF};
  // Five groups carry 35 one bits; the last, shifted by 28, keeps just its low four.
  ByteSpan f(five);
  EXPECT_EQ(VInt::read_u32(f).value(), 0xFFFFFFFFu);

  // Far more than 10 groups: no undefined shift, the value just keeps its low 64 bits.
  Bytes many(30, 0x01);
  many.push_back(0x80);
  ByteSpan m(many);
  EXPECT_TRUE(VInt::read_u64(m).has_value());
  Bytes many_leb(30, 0xFF);
  ByteSpan ml(many_leb);
  read_leb128(ml);
  EXPECT_TRUE(ml.empty());
}

TEST(VIntTest, U128AndLengthPrefixedBytes) {
  unsigned __int128 big = (static_cast<unsigned __int128>(1) << 127) + 5;
  Bytes out;
  serialize_vint_u128(big, out);
  // Bit 127 is set, so the value has 128 bits, and 128 / 7 rounds up to 19 groups.
  EXPECT_EQ(out.size(), 19u);
  ByteSpan s(out);
  EXPECT_TRUE(read_vint_u128(s).value() == big);

  Bytes lp;
  const uint8_t abc[] = {'a', 'b', 'c'};
  write_len_prefixed_bytes(abc, lp);
  EXPECT_EQ(lp, (Bytes{0x83, 'a', 'b', 'c'}));
}

TEST(VIntTest, FixedWidthReadsRefuseShortData) {
  Bytes seven(7, 1);
  ByteSpan s(seven);
  auto r = read_u64_le(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to fill whole buffer");
  EXPECT_EQ(r.error().kind(), IoErrorKind::UnexpectedEof);
}

}  // namespace
}  // namespace quernix
