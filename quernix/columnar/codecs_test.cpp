/*
 * Checks the codecs from both ends: exact bytes and error messages pin the stored format, and
 * round trips compare the readers with plain vectors. Most tests go through two helpers, one that
 * serializes values with the codec the writer picks and one that loads a block from its leading
 * codec byte. A shared checker then holds a loaded reader to its own single-row reads, so it also
 * works on hand-built blocks that have no source values. Random inputs come from fixed seeds,
 * which makes a failure repeatable.
 */
#include "quernix/columnar/codecs.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace quernix::columnar {
namespace {

std::vector<uint8_t> encode(std::span<const uint64_t> values) {
  std::vector<uint8_t> out;
  // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
  // returns a value.
  EXPECT_TRUE(serialize_column_values(values, out));
  return out;
}

ColumnValuesPtr<uint64_t> load(std::vector<uint8_t> bytes) {
  auto r = load_u64_codec(OwnedBytes::from_vector(std::move(bytes)));
  // The message is evaluated on failure alone, so error() is not called on a good result. A failed
  // load yields nullptr, which callers have to test before they use the reader.
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : nullptr;
}

TEST(ColumnCodecs, GoldenBytes) {
  // A VInt's last byte has its high bit set, so these are min 0, gcd 1, amplitude 0 and zero rows
  // after the codec byte.
  EXPECT_EQ(encode({}), (std::vector<uint8_t>{0x00, 0x80, 0x81, 0x80, 0x80}));
  std::vector<uint64_t> tens{10, 20, 30};
  // With min 10 and gcd 10 the codes are 0, 1 and 2 at width 2, packed from the low bits up: 0 +
  // (1 << 2) + (2 << 4) = 0x24.
  EXPECT_EQ(encode(tens), (std::vector<uint8_t>{0x00, 0x8A, 0x8A, 0x82, 0x83, 0x24}));
  std::vector<uint64_t> same{7, 7, 7};
  // Equal values give amplitude 0 and width 0, so no data byte follows the statistics.
  EXPECT_EQ(encode(same), (std::vector<uint8_t>{0x00, 0x87, 0x81, 0x80, 0x83}));
  // Estimates leave out the codec byte: four one-byte VInts here, plus the four-byte metadata
  // length for the blockwise codec.
  EXPECT_EQ(estimate_codec(CodecType::Bitpacked, {}), 4u);
  EXPECT_EQ(estimate_codec(CodecType::BlockwiseLinear, {}), 8u);
}

TEST(ColumnCodecs, LineTraining) {
  std::vector<uint64_t> up, down;
  for (uint64_t i = 0; i < 512; ++i) up.push_back(10 * i);
  down.assign(up.rbegin(), up.rend());
  EXPECT_EQ(Line::train(up), (Line{uint64_t{10} << 32, 0}));
  Line falling = Line::train(down);
  // ~(10 << 32) is -(10 << 32) - 1, and the signed shift rounds down, so past row 0 the line runs
  // one below the data. At row 100 it gives 5110 - 1001 = 4109 against a value of 4110, leaving a
  // residual of 1 that can be stored unsigned.
  EXPECT_EQ(falling.slope, ~(uint64_t{10} << 32));
  EXPECT_EQ(falling.intercept, 5110u);
  std::vector<uint64_t> one{42};
  EXPECT_EQ(Line::train(one), (Line{0, 0}));
  // A falling line lies below its intercept.
  EXPECT_LT(falling.eval(100), 5110u);
}

TEST(ColumnCodecs, CodecChoice) {
  std::vector<uint64_t> wide{0, uint64_t{1} << 56, 1};
  auto bytes = encode(wide);
  ASSERT_EQ(bytes[0], 0);
  ByteSpan cursor(bytes.data() + 1, bytes.size() - 1);
  ASSERT_TRUE(ColumnStats::deserialize(cursor));
  // The cursor has moved past the statistics, so what remains is packed data: 3 values of 8 bytes.
  // Width 57 would have taken 22.
  EXPECT_EQ(cursor.size(), 24u) << "a 57-bit amplitude is packed at width 64";
  EXPECT_EQ(load(bytes)->to_vector(), wide);

  std::vector<uint32_t> few(300);
  for (uint32_t i = 0; i < few.size(); ++i) few[i] = 3 * i;
  std::vector<uint8_t> out;
  ASSERT_TRUE(serialize_multivalued_index(few, out));
  EXPECT_EQ(out[0], 0) << "no line exists below 512 offsets";

  std::vector<uint32_t> many(2000);
  for (uint32_t i = 0; i < many.size(); ++i) many[i] = 3 * i + (i % 2);
  out.clear();
  ASSERT_TRUE(serialize_multivalued_index(many, out));
  EXPECT_EQ(out[0], 1);

  std::vector<uint64_t> timestamps(3000);
  for (size_t i = 0; i < timestamps.size(); ++i) timestamps[i] = 1'700'000'000'000 + 1000 * i + (i * 7919) % 13;
  EXPECT_EQ(encode(timestamps)[0], 2) << "a near-linear column picks the blockwise codec";
}

// Every value a batch read or a range search finds must be what get_val says of its row.
void expect_batches_agree_with_rows(const ColumnValues<uint64_t>& reader, std::mt19937_64& rng) {
  const uint32_t n = reader.num_vals();
  // Single-row reads serve as the reference, so the batch paths are tested for agreement with
  // get_val, not for the right values.
  std::vector<uint64_t> values(n);
  for (uint32_t r = 0; r < n; ++r) values[r] = reader.get_val(r);
  for (uint32_t start : {0u, 1u, 8u, 37u, 511u, 512u, 1000u}) {
    // start == n is kept on purpose and reads an empty range.
    if (start > n) continue;
    std::vector<uint64_t> got(n - start);
    reader.get_range(start, got);
    ASSERT_TRUE(std::equal(got.begin(), got.end(), values.begin() + start)) << "get_range from " << start;
  }
  // Without rows the list stays empty, which also keeps the modulo below from dividing by zero.
  std::vector<uint32_t> rows(n == 0 ? 0 : 777);
  for (auto& r : rows) r = static_cast<uint32_t>(rng() % n);
  std::vector<uint64_t> got(rows.size());
  reader.get_vals(rows, got);
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(got[i], values[rows[i]]) << "get_vals " << i;

  // Bounds drawn from the values themselves and from the blocks' edges, so that blocks are
  // skipped, taken whole and decoded.
  std::vector<std::pair<uint64_t, uint64_t>> ranges = {{0, ~0ull}, {1, 0}};
  for (int k = 0; k < 12 && n > 0; ++k) {
    uint64_t a = values[rng() % n], b = values[rng() % n];
    ranges.emplace_back(std::min(a, b), std::max(a, b));
  }
  if (n > 0) ranges.emplace_back(values[0], values[0]);
  for (auto [lo, hi] : ranges) {
    // The row windows cover the whole column, an end past the last row, and the last row of block
    // 0 through the first row of block 2. When the column is shorter than a window's start,
    // nothing may be found.
    for (auto [from, to] : {std::pair<uint32_t, uint32_t>{0, n}, {3, n + 5}, {511, 1025}}) {
      std::vector<uint32_t> expected, found;
      for (uint32_t r = from; r < std::min(to, n); ++r) {
        if (lo <= values[r] && values[r] <= hi) expected.push_back(r);
      }
      reader.get_row_ids_for_value_range(lo, hi, from, to, found);
      ASSERT_EQ(found, expected) << "[" << lo << ", " << hi << "] rows " << from << ".." << to;
    }
  }
}

// Every codec against a plain vector model, including range searches and batch reads.
TEST(ColumnCodecs, RoundTripAgainstModel) {
  std::mt19937_64 rng(7);
  struct Case {
    const char* name;
    std::function<uint64_t(size_t)> gen;
  };
  // The values are generated once per case and size, so each codec encodes the same data even
  // where the generator draws from rng. In "steps" each block of 512 rows has its own narrow value
  // range, which lets a search skip or take whole blocks.
  std::vector<Case> cases = {
      {"random", [&](size_t) { return rng(); }},
      {"small", [&](size_t) { return rng() % 100; }},
      {"gcd", [&](size_t) { return 5000 + 1000 * (rng() % 50); }},
      {"sorted", [&](size_t i) { return 3 * i + rng() % 3; }},
      {"falling", [&](size_t i) { return 1'000'000 - 7 * i; }},
      {"steps", [&](size_t i) { return 1000 * (i / 512) + rng() % 4; }},
      {"timestamps", [&](size_t i) { return 1'700'000'000'000 + 1000 * i + rng() % 13; }},
  };
  // Sizes sit on both sides of the 512-row block edge and include partly filled last blocks.
  for (size_t n : {0u, 1u, 511u, 512u, 513u, 1500u, 4100u}) {
    for (auto& c : cases) {
      std::vector<uint64_t> values(n);
      for (size_t i = 0; i < n; ++i) values[i] = c.gen(i);
      std::vector<CodecType> codecs{CodecType::Bitpacked, CodecType::BlockwiseLinear};
      if (n >= 512) codecs.push_back(CodecType::Linear);
      for (CodecType codec : codecs) {
        std::vector<uint8_t> bytes;
        serialize_with_codec(codec, values, bytes);
        auto reader = load(bytes);
        ASSERT_TRUE(reader);
        SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n) + " codec=" +
                     std::to_string(static_cast<int>(codec)));
        ASSERT_EQ(reader->num_vals(), n);
        EXPECT_EQ(reader->to_vector(), values);
        if (n == 0) continue;
        uint64_t lo = values[n / 3], hi = values[n / 2];
        if (lo > hi) std::swap(lo, hi);
        std::vector<uint32_t> expected, got;
        for (uint32_t r = 1; r < n; ++r) {
          if (lo <= values[r] && values[r] <= hi) expected.push_back(r);
        }
        reader->get_row_ids_for_value_range(lo, hi, 1, static_cast<uint32_t>(n) + 10, got);
        EXPECT_EQ(got, expected);
        got.clear();
        // Swapped bounds must find nothing, unless they are equal, in which case at least the row
        // they came from matches.
        reader->get_row_ids_for_value_range(hi, lo == hi ? hi : lo, 0, n, got);
        EXPECT_EQ(got.empty(), lo != hi) << "an inverted range matches nothing";
        expect_batches_agree_with_rows(*reader, rng);
      }
    }
  }
}

// Blocks whose lines wrap around 64 bits cannot come from the writer; the range search must
// still find exactly the rows whose read values match, never skip or take them by bounds.
TEST(ColumnCodecs, BlockwiseRangeSearchOnWrappingBlocks) {
  std::mt19937_64 rng(23);
  struct Case {
    const char* name;
    uint64_t gcd, slope, intercept;
  };
  const std::vector<Case> cases = {
      {"product past 64 bits", 1, 0x7FFFFFFFFFFFFFFFull, 5},
      {"line past 64 bits", 1, 0, ~0ull - 2},
      {"line below zero", 1, ~(uint64_t{3} << 32), 100},
      {"gcd times value past 64 bits", uint64_t{1} << 40, 0, uint64_t{1} << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Min and max are both written as 0 whatever the blocks decode to, so a search that relied on
    // max_value would lose rows.
    ColumnStats stats{c.gcd, 0, 0, 600};
    std::vector<uint8_t> bytes{static_cast<uint8_t>(CodecType::BlockwiseLinear)};
    stats.serialize(bytes);
    // 600 rows at width 3 fill 512 * 3 / 8 = 192 bytes in the first block and 88 * 3 / 8 = 33 in
    // the second.
    for (int i = 0; i < 192 + 33; ++i) bytes.push_back(static_cast<uint8_t>(rng()));
    std::vector<uint8_t> meta;
    for (int block = 0; block < 2; ++block) {
      Line{c.slope, c.intercept}.serialize(meta);
      meta.push_back(3);
    }
    bytes.insert(bytes.end(), meta.begin(), meta.end());
    // The metadata follows the packed data and its length comes last, so a loader has to find it
    // from the end of the block.
    append_u32_le(static_cast<uint32_t>(meta.size()), bytes);
    auto reader = load(bytes);
    ASSERT_TRUE(reader);
    expect_batches_agree_with_rows(*reader, rng);
  }
}

TEST(ColumnCodecs, BitpackedRangeSearchRoundsCodes) {
  std::vector<uint64_t> values{100, 110, 120, 130};
  auto reader = load(encode(values));
  std::vector<uint32_t> rows;
  // The codes are (value - 100) / 10, so the lower bound must round up and the upper one down:
  // 101..109 becomes codes 1..0, which is empty, while 101..120 becomes 1..2.
  reader->get_row_ids_for_value_range(101, 109, 0, 4, rows);
  EXPECT_TRUE(rows.empty());
  reader->get_row_ids_for_value_range(101, 120, 0, 4, rows);
  EXPECT_EQ(rows, (std::vector<uint32_t>{1, 2}));
}

TEST(ColumnCodecs, LoaderErrors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // Each case breaks one thing and keeps the bytes before it valid, so that the intended check is
  // the one that fails. In "cut stats" 0x0A lacks the end bit, so the VInt runs off the buffer;
  // 0x58, 0x84 is 88 + 4 * 128 = 600.
  std::vector<Case> cases = {
      {"no codec byte", {}, "Failed to read codec type"},
      {"codec 3", {3, 0x80, 0x81, 0x80, 0x80}, "Failed to read codec type"},
      {"gcd 0", {0, 0x80, 0x80, 0x80, 0x80}, "GCD of 0 is forbidden"},
      {"cut stats", {0, 0x8A, 0x0A}, "Reach end of buffer while reading VInt"},
      {"linear without width", {1, 0x80, 0x81, 0x80, 0x80, 0x80, 0x80}, "failed to fill whole buffer"},
      {"linear width 60", {1, 0x80, 0x81, 0x80, 0x80, 0x80, 0x80, 60}, "Invalid bit width 60"},
      // 3 values of width 2 need one data byte.
      {"bitpacked data missing", {0, 0x8A, 0x8A, 0x82, 0x83}, "Column data too short for its number of values"},
      {"blockwise too short", {2, 0x80, 0x81, 0x80, 0x81, 0x00}, "Blockwise linear block too short"},
      {"blockwise meta length", {2, 0x80, 0x81, 0x80, 0x81, 9, 0, 0, 0}, "Blockwise linear metadata length out of bounds"},
      // one value, one block whose width 8 needs a data byte that is not there
      {"blockwise data missing", {2, 0x80, 0x81, 0x80, 0x81, 0x80, 0x80, 8, 3, 0, 0, 0}, "Column data too short for its number of values"},
      // 600 values need two blocks, the metadata holds one
      {"blockwise block missing", {2, 0x80, 0x81, 0x80, 0x58, 0x84, 0x80, 0x80, 0, 3, 0, 0, 0}, "Reach end of buffer while reading VInt"},
  };
  for (const auto& c : cases) {
    auto r = load_u64_codec(OwnedBytes::from_vector(c.bytes));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  // num_rows keeps its low 32 bits: 2^32 + 5 of width 0 loads as 5 values.
  std::vector<uint8_t> big{0, 0x87, 0x81, 0x80};
  VInt::write((uint64_t{1} << 32) + 5, big);
  auto r = load(big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->num_vals(), 5u);
  // Width 0 needs no data bytes, so every row reads as the minimum, 7.
  EXPECT_EQ(r->get_val(4), 7u);
}

}  // namespace
}  // namespace quernix::columnar
