/*
 * Writes columns of 64-bit values in one of three compressed layouts and opens them again for
 * reading. A writer gathers statistics, estimates sizes, emits a codec byte and then the header
 * and bit-packed payload of the chosen layout. The loader dispatches on that byte, parses the same
 * header fields in the same order and checks the payload length before it builds a reader. Packing
 * subtracts a minimum or a fitted line in wrapping 64-bit arithmetic and reading adds it back, so
 * both sides must evaluate the line identically.
 */
#include "quernix/columnar/codecs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "quernix/common/vint.h"

namespace quernix::columnar {

namespace {

// Encoding into a scratch buffer gives the length from the encoder itself, so size estimates
// cannot drift from what is written.
size_t vint_len(uint64_t v) {
  uint8_t buf[VInt::kMaxLen];
  return VInt::serialize_into(v, buf);
}

uint64_t ceil_div8(uint64_t bits) { return (bits + 7) / 8; }

IoError no_codec() { return invalid_data("No available applicable codec."); }

// Bits needed for n values of width w, without overflow for any 32-bit n.
uint64_t packed_bytes(uint64_t n, uint8_t w) { return ceil_div8(n * w); }

}  // namespace

// ---- statistics --------------------------------------------------------------------------

void ColumnStats::serialize(std::vector<uint8_t>& out) const {
  VInt::write(min_value, out);
  VInt::write(gcd, out);
  // The division is exact because the divisor divides the distance between any two collected
  // values. For 10, 16, 22 the four fields are 10, 6, 2 and 3.
  VInt::write((max_value - min_value) / gcd, out);
  VInt::write(num_rows, out);
}

// Must list the same four fields as serialize, since the codec choice is based on this size.
size_t ColumnStats::num_bytes() const {
  return vint_len(min_value) + vint_len(gcd) + vint_len((max_value - min_value) / gcd) +
         vint_len(num_rows);
}

// Advances `data` past the fields it reads, and the loaders derive the header length from what
// remains. A zero divisor is refused here because the width and range computations divide by it.
IoResult<ColumnStats> ColumnStats::deserialize(ByteSpan& data) {
  ColumnStats s;
  auto min = VInt::read_u64(data);
  if (!min) return std::unexpected(min.error());
  auto gcd = VInt::read_u64(data);
  if (!gcd) return std::unexpected(gcd.error());
  if (*gcd == 0) return std::unexpected(invalid_data("GCD of 0 is forbidden"));
  auto q = VInt::read_u64(data);
  if (!q) return std::unexpected(q.error());
  auto rows = VInt::read_u64(data);
  if (!rows) return std::unexpected(rows.error());
  s.min_value = *min;
  s.gcd = *gcd;
  s.max_value = *min + *gcd * *q;
  s.num_rows = static_cast<uint32_t>(*rows);
  return s;
}

// Distances are taken to the first value, as the minimum is not known until the end. A divisor of
// those distances also divides the distance of each value to the minimum. For 22, 10, 16 the
// distances 12 and 6 give 6, with minimum 10. A divisor_ of 0 means that no differing value has
// been seen yet.
void StatsCollector::collect(uint64_t v) {
  if (!any_) {
    any_ = true;
    min_ = max_ = first_ = v;
    count_ = 1;
    return;
  }
  min_ = std::min(min_, v);
  max_ = std::max(max_, v);
  ++count_;
  // Subtracting the smaller from the larger gives the true distance without wrapping.
  uint64_t d = v >= first_ ? v - first_ : first_ - v;
  if (d == 0 || divisor_ == 1) return;
  if (divisor_ == 0) {
    divisor_ = d;
    return;
  }
  // A multiple of the present divisor leaves it unchanged, which spares the gcd call.
  if (d % divisor_ == 0) return;
  divisor_ = std::gcd(d, divisor_);
}

// With no values, or only equal ones, the divisor is reported as 1 so that the divisions by it
// stay defined.
ColumnStats StatsCollector::stats() const {
  ColumnStats s;
  s.min_value = any_ ? min_ : 0;
  s.max_value = any_ ? max_ : 0;
  s.gcd = divisor_ == 0 ? 1 : divisor_;
  s.num_rows = static_cast<uint32_t>(count_);
  return s;
}

// ---- line ---------------------------------------------------------------------------------

Line Line::train(std::span<const uint64_t> ys) {
  Line line;
  const size_t n = ys.size();
  if (n <= 1) return line;
  // The difference wraps, so one of at most 2^63 is read as a rise and a larger one as a fall.
  uint64_t dy = ys[n - 1] - ys[0];
  bool rising = dy <= (uint64_t{1} << 63);
  uint64_t m = rising ? dy : ys[0] - ys[n - 1];
  // The slope is fixed point with 32 fractional bits, and this bound lets m be shifted without
  // losing bits. For 100, 103, 106 the rise of 6 over two steps gives 3 << 32. A steeper span
  // leaves the slope as it was. A poor fit only makes residuals wider; it does not change the
  // decoded values.
  if (m < (uint64_t{1} << 32)) {
    uint64_t a = (m << 32) / (n - 1);
    // ~a equals -a - 1 in two's complement, so a falling line is steeper by the smallest possible
    // step.
    line.slope = rising ? a : ~a;
  }
  // Candidates are compared by their distance from a point 2^32 - 1 below the first value, so that
  // small negative ones still rank as smaller. With a first value of 5, a candidate of -2 is
  // stored as 2^64 - 2 but scores 2^32 - 8, below the first value's own 2^32 - 1. A plain
  // comparison would take it for the largest.
  const uint64_t centre = ys[0] - ((uint64_t{1} << 32) - 1);
  uint64_t best_score = 0;
  uint64_t best = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t c = ys[i] - line.eval(static_cast<uint32_t>(i));
    uint64_t score = c - centre;
    if (i == 0 || score < best_score) {
      best_score = score;
      best = c;
    }
  }
  line.intercept = best;
  return line;
}

void Line::serialize(std::vector<uint8_t>& out) const {
  VInt::write(slope, out);
  VInt::write(intercept, out);
}

size_t Line::num_bytes() const { return vint_len(slope) + vint_len(intercept); }

IoResult<Line> Line::deserialize(ByteSpan& data) {
  auto slope = VInt::read_u64(data);
  if (!slope) return std::unexpected(slope.error());
  auto intercept = VInt::read_u64(data);
  if (!intercept) return std::unexpected(intercept.error());
  return Line{*slope, *intercept};
}

// ---- writers ------------------------------------------------------------------------------

namespace {

// The bitpacked layout stores no width: writer and loader both derive it here from the statistics,
// so a change to this formula alters how existing data is read.
uint8_t stats_width(const ColumnStats& s) {
  return bit_width_for_max((s.max_value - s.min_value) / s.gcd);
}

uint64_t bitpacked_estimate(const ColumnStats& s) {
  return s.num_bytes() + packed_bytes(s.num_rows, stats_width(s));
}

// Stores (v - min) / gcd for each value, so 10, 16, 22 become the codes 0, 1, 2. The statistics
// must come from these same values, or the subtraction wraps and the division drops a remainder.
void write_bitpacked(const ColumnStats& s, std::span<const uint64_t> values,
                     std::vector<uint8_t>& out) {
  s.serialize(out);
  uint8_t w = stats_width(s);
  BitPacker packer;
  for (uint64_t v : values) packer.write((v - s.min_value) / s.gcd, w, out);
  packer.flush(out);
}

// Linear codec over the raw values (start offsets only).
struct LinearPlan {
  Line line;
  uint8_t width = 0;
};

// Fits the line on the first 512 values only, then measures how far all values stray from it.
// Shorter inputs get no plan.
std::optional<LinearPlan> linear_plan(std::span<const uint64_t> values) {
  if (values.size() < kLinearBlockLen) return std::nullopt;
  Line line = Line::train(values.first(kLinearBlockLen));
  // Adding about half the range keeps small deviations on both sides of zero in order. If they run
  // from -2 to 3, min_dev is 2^63 - 3 and max_dev is 2^63 + 2.
  constexpr uint64_t kHalf = (uint64_t{1} << 63) - 1;
  uint64_t min_dev = ~uint64_t{0};
  uint64_t max_dev = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    uint64_t dev = values[i] + kHalf - line.eval(static_cast<uint32_t>(i));
    min_dev = std::min(min_dev, dev);
    max_dev = std::max(max_dev, dev);
  }
  // Shifts the line by the lowest deviation, so that the residuals start at zero. In the case of
  // -2 to 3 the intercept drops by 2 and the residuals span 0 to 5.
  line.intercept += min_dev - kHalf;
  return LinearPlan{line, bit_width_for_max(max_dev - min_dev)};
}

// The extra byte is the stored width. The codec byte is left out of all three estimates, as it is
// the same for each.
uint64_t linear_estimate(const ColumnStats& s, const LinearPlan& p) {
  return s.num_bytes() + p.line.num_bytes() + 1 + packed_bytes(s.num_rows, p.width);
}

void write_linear(const ColumnStats& s, const LinearPlan& p, std::span<const uint64_t> values,
                  std::vector<uint8_t>& out) {
  // The statistics serve as header only: residuals are taken from the raw values, and the reader
  // adds the line without applying the minimum or the divisor.
  s.serialize(out);
  p.line.serialize(out);
  out.push_back(p.width);
  BitPacker packer;
  for (size_t i = 0; i < values.size(); ++i) {
    packer.write(values[i] - p.line.eval(static_cast<uint32_t>(i)), p.width, out);
  }
  packer.flush(out);
}

// Fits lines to the raw values, while write_blockwise fits them to values reduced by the minimum
// and divisor. The result is therefore an approximation, not the exact size written.
uint64_t blockwise_estimate(const ColumnStats& s, std::span<const uint64_t> values) {
  uint64_t values_bytes = 0;
  uint64_t meta_bytes = 0;
  for (size_t start = 0; start < values.size(); start += kLinearBlockLen) {
    auto block = values.subspan(start, std::min(kLinearBlockLen, values.size() - start));
    Line line = Line::train(block);
    uint64_t max_residual = 0;
    for (size_t i = 0; i < block.size(); ++i) {
      max_residual = std::max(max_residual, block[i] - line.eval(static_cast<uint32_t>(i)));
    }
    values_bytes += packed_bytes(block.size(), bit_width_for_max(max_residual));
    meta_bytes += 1 + line.num_bytes();
  }
  uint64_t estimate = 4 + s.num_bytes() + meta_bytes + values_bytes;
  // Credits the bits that dividing by the gcd would save per row. With 1024 rows and a divisor of
  // 8 that is 3 bits each, or 384 bytes. The subtraction stops at zero, because a wrapped estimate
  // would look huge.
  if (s.gcd > 1) {
    float gain_f = static_cast<float>(s.num_rows) *
                   std::floor(std::log2(static_cast<float>(s.gcd))) * 0.125f;
    uint64_t gain = gain_f <= 0 ? 0 : static_cast<uint64_t>(gain_f);
    estimate = estimate > gain ? estimate - gain : 0;
  }
  return estimate;
}

// The layout is statistics, packed residuals of all blocks, the metadata of all blocks, then the
// metadata length in four bytes. The length comes last so that the loader can find the metadata
// from the end.
void write_blockwise(const ColumnStats& s, std::span<const uint64_t> values,
                     std::vector<uint8_t>& out) {
  s.serialize(out);
  std::vector<uint8_t> meta;
  BitPacker packer;
  std::vector<uint64_t> block;
  block.reserve(kLinearBlockLen);
  size_t num_blocks = (static_cast<size_t>(s.num_rows) + kLinearBlockLen - 1) / kLinearBlockLen;
  for (size_t b = 0; b < num_blocks; ++b) {
    size_t start = b * kLinearBlockLen;
    size_t len = std::min(kLinearBlockLen, values.size() - start);
    block.clear();
    // The line is trained on these reduced codes, so a reader must add the line before it
    // multiplies by the divisor and adds the minimum.
    for (size_t i = 0; i < len; ++i) block.push_back((values[start + i] - s.min_value) / s.gcd);
    Line line = Line::train(block);
    uint64_t max_residual = 0;
    for (size_t i = 0; i < len; ++i) {
      block[i] -= line.eval(static_cast<uint32_t>(i));
      max_residual = std::max(max_residual, block[i]);
    }
    uint8_t w = bit_width_for_max(max_residual);
    // One packer runs through all blocks without a flush between them. A full block of 512
    // residuals at width w fills exactly 64 * w bytes, so the next block starts on a byte
    // boundary, as the loader's offsets assume.
    for (uint64_t r : block) packer.write(r, w, out);
    line.serialize(meta);
    meta.push_back(w);
  }
  packer.flush(out);
  out.insert(out.end(), meta.begin(), meta.end());
  append_u32_le(static_cast<uint32_t>(meta.size()), out);
}

ColumnStats stats_of(std::span<const uint64_t> values) {
  StatsCollector c;
  for (uint64_t v : values) c.collect(v);
  return c.stats();
}

}  // namespace

// Returns none for the linear codec when there are fewer than 512 values; serialize_with_codec
// panics in that same case, so ask here first.
std::optional<uint64_t> estimate_codec(CodecType codec, std::span<const uint64_t> values) {
  ColumnStats s = stats_of(values);
  switch (codec) {
    case CodecType::Bitpacked: return bitpacked_estimate(s);
    case CodecType::Linear: {
      auto p = linear_plan(values);
      if (!p) return std::nullopt;
      return linear_estimate(s, *p);
    }
    case CodecType::BlockwiseLinear: return blockwise_estimate(s, values);
  }
  return std::nullopt;
}

void serialize_with_codec(CodecType codec, std::span<const uint64_t> values,
                          std::vector<uint8_t>& out) {
  ColumnStats s = stats_of(values);
  out.push_back(static_cast<uint8_t>(codec));
  switch (codec) {
    case CodecType::Bitpacked: write_bitpacked(s, values, out); return;
    case CodecType::Linear: {
      auto p = linear_plan(values);
      if (!p) panic("the linear codec needs at least 512 values");
      write_linear(s, *p, values, out);
      return;
    }
    case CodecType::BlockwiseLinear: write_blockwise(s, values, out); return;
  }
}

IoResult<void> serialize_column_values(std::span<const uint64_t> values, std::vector<uint8_t>& out) {
  // The row count is kept in 32 bits, so longer columns are refused before anything is appended to
  // `out`.
  if (values.size() > 0xFFFFFFFFull) return std::unexpected(no_codec());
  ColumnStats s = stats_of(values);
  uint64_t bitpacked = bitpacked_estimate(s);
  uint64_t blockwise = blockwise_estimate(s, values);
  // On equal estimates bitpacking wins. Linear is not tried for column values; it is a candidate
  // only for the multivalued index.
  if (blockwise < bitpacked) {
    out.push_back(static_cast<uint8_t>(CodecType::BlockwiseLinear));
    write_blockwise(s, values, out);
  } else {
    out.push_back(static_cast<uint8_t>(CodecType::Bitpacked));
    write_bitpacked(s, values, out);
  }
  return {};
}

IoResult<void> serialize_multivalued_index(std::span<const uint32_t> offsets,
                                           std::vector<uint8_t>& out) {
  std::vector<uint64_t> values(offsets.begin(), offsets.end());
  ColumnStats s = stats_of(values);
  uint64_t bitpacked = bitpacked_estimate(s);
  auto plan = linear_plan(values);
  // Start offsets tend to grow steadily, which suits a single line. Without a plan, or on a tie,
  // the offsets are bitpacked.
  if (plan && linear_estimate(s, *plan) < bitpacked) {
    out.push_back(static_cast<uint8_t>(CodecType::Linear));
    write_linear(s, *plan, values, out);
  } else {
    out.push_back(static_cast<uint8_t>(CodecType::Bitpacked));
    write_bitpacked(s, values, out);
  }
  return {};
}

// ---- loaders ------------------------------------------------------------------------------

namespace {

IoError short_data() { return invalid_data("Column data too short for its number of values"); }

// For widths read from stored bytes: an unusable one becomes an error result here.
IoResult<BitUnpacker> unpacker_for(uint8_t width) {
  auto u = BitUnpacker::try_new(width);
  if (!u) return std::unexpected(invalid_data("Invalid bit width " + std::to_string(width)));
  return *u;
}

}  // namespace

IoResult<std::shared_ptr<BitpackedReader>> BitpackedReader::load(OwnedBytes bytes) {
  ByteSpan cursor = bytes.span();
  auto stats = ColumnStats::deserialize(cursor);
  if (!stats) return std::unexpected(stats.error());
  uint8_t w = stats_width(*stats);
  // What the cursor has consumed is the header, so the size difference is where the packed codes
  // begin.
  OwnedBytes data = bytes.slice_from(bytes.size() - cursor.size());
  if (data.size() < packed_bytes(stats->num_rows, w)) return std::unexpected(short_data());
  return std::shared_ptr<BitpackedReader>(new BitpackedReader(data, *stats, BitUnpacker(w)));
}

// Searches the packed codes directly by turning the value range into a code range. The lower end
// rounds up and the upper end rounds down. With minimum 10 and divisor 6, the range 11 to 21
// becomes code 1 alone, which is the value 16. The range 17 to 21 gives 2 and 1, so nothing
// matches.
void BitpackedReader::get_row_ids_for_value_range(uint64_t lo, uint64_t hi, uint32_t start,
                                                  uint32_t end, std::vector<uint32_t>& out) const {
  // Returning when hi is below the minimum also keeps the later hi - min_value from wrapping.
  if (lo > hi || hi < stats_.min_value || lo > stats_.max_value) return;
  end = std::min(end, stats_.num_rows);
  if (start >= end) return;
  uint64_t lo_off = lo < stats_.min_value ? 0 : lo - stats_.min_value;
  uint64_t code_lo = lo_off / stats_.gcd + (lo_off % stats_.gcd != 0 ? 1 : 0);
  uint64_t code_hi = (hi - stats_.min_value) / stats_.gcd;
  if (code_lo > code_hi) return;
  std::vector<uint32_t> found;
  // The opener proved that the data covers num_rows codes, so the search cannot fail here.
  if (unpacker_.get_batch_u32s(code_lo, code_hi, start, end, data_.span(), found)) {
    out.insert(out.end(), found.begin(), found.end());
  }
}

namespace {

// get_range's rows wrap at 2^32; the batch paths leave that rare case to the row-by-row default.
bool wraps(uint64_t start, size_t n) {
  return uint64_t{static_cast<uint32_t>(start)} + n > (uint64_t{1} << 32);
}

}  // namespace

void BitpackedReader::get_range(uint64_t start, std::span<uint64_t> out) const {
  if (wraps(start, out.size())) return ColumnValues::get_range(start, out);
  // The output span first holds the codes and is then turned into values in place, which needs no
  // second buffer.
  unpacker_.get_range(static_cast<uint32_t>(start), out, data_.span());
  for (uint64_t& v : out) v = stats_.min_value + stats_.gcd * v;
}

void LinearReader::get_range(uint64_t start, std::span<uint64_t> out) const {
  if (wraps(start, out.size())) return ColumnValues::get_range(start, out);
  const uint32_t first = static_cast<uint32_t>(start);
  unpacker_.get_range(first, out, data_.span());
  // Adding the line undoes the writer's subtraction even where that wrapped. The check above
  // ensures that the row number does not wrap within the loop.
  for (size_t i = 0; i < out.size(); ++i) out[i] += line_.eval(first + static_cast<uint32_t>(i));
}

// The line's contribution changes from row to row, so a value range has no fixed residual range;
// rows are decoded in batches and compared as values.
void LinearReader::get_row_ids_for_value_range(uint64_t lo, uint64_t hi, uint32_t start,
                                               uint32_t end, std::vector<uint32_t>& out) const {
  end = std::min(end, stats_.num_rows);
  if (lo > hi || start >= end) return;
  for_each_batch<uint64_t>(*this, start, end, [&](uint32_t row, std::span<const uint64_t> v) {
    filter_batch(v, row, lo, hi, out);
    return true;
  });
}

IoResult<std::shared_ptr<LinearReader>> LinearReader::load(OwnedBytes bytes) {
  ByteSpan cursor = bytes.span();
  auto stats = ColumnStats::deserialize(cursor);
  if (!stats) return std::unexpected(stats.error());
  auto line = Line::deserialize(cursor);
  if (!line) return std::unexpected(line.error());
  // The width is a single raw byte after the line, so there must be one left before it is indexed.
  if (cursor.empty()) return std::unexpected(unexpected_eof("failed to fill whole buffer"));
  auto unpacker = unpacker_for(cursor[0]);
  if (!unpacker) return std::unexpected(unpacker.error());
  cursor = cursor.subspan(1);
  OwnedBytes data = bytes.slice_from(bytes.size() - cursor.size());
  if (data.size() < packed_bytes(stats->num_rows, unpacker->num_bits())) {
    return std::unexpected(short_data());
  }
  return std::shared_ptr<LinearReader>(new LinearReader(data, *stats, *line, *unpacker));
}

IoResult<std::shared_ptr<BlockwiseLinearReader>> BlockwiseLinearReader::load(OwnedBytes bytes) {
  ByteSpan cursor = bytes.span();
  auto stats = ColumnStats::deserialize(cursor);
  if (!stats) return std::unexpected(stats.error());
  if (cursor.size() < 4) return std::unexpected(invalid_data("Blockwise linear block too short"));
  // Parsing jumps to the end, since only the trailing length tells where the residuals stop and
  // the metadata begins.
  uint32_t meta_len = load_u32_le(cursor.data() + cursor.size() - 4);
  if (meta_len > cursor.size() - 4) {
    return std::unexpected(invalid_data("Blockwise linear metadata length out of bounds"));
  }
  size_t data_len = cursor.size() - 4 - meta_len;
  size_t header_len = bytes.size() - cursor.size();
  OwnedBytes data = bytes.slice(header_len, header_len + data_len);
  ByteSpan meta = cursor.subspan(data_len, meta_len);
  const uint64_t num_blocks = (static_cast<uint64_t>(stats->num_rows) + 511) >> 9;
  // Every block costs at least two bytes of metadata, so a count beyond that is corrupt
  // before anything is allocated for it.
  if (num_blocks > meta.size()) return std::unexpected(invalid_data("Blockwise linear metadata too short"));
  auto blocks = std::make_shared<std::vector<Block>>();
  blocks->reserve(num_blocks);
  uint64_t offset = 0;
  for (uint64_t k = 0; k < num_blocks; ++k) {
    auto line = Line::deserialize(meta);
    if (!line) return std::unexpected(line.error());
    if (meta.empty()) return std::unexpected(unexpected_eof("failed to fill whole buffer"));
    auto unpacker = unpacker_for(meta[0]);
    if (!unpacker) return std::unexpected(unpacker.error());
    meta = meta.subspan(1);
    // The last block may be partial: 1000 rows make one block of 512 and one of 488.
    uint64_t rows_in_block = std::min<uint64_t>(512, stats->num_rows - k * 512);
    if (offset + packed_bytes(rows_in_block, unpacker->num_bits()) > data_len) {
      return std::unexpected(short_data());
    }
    blocks->push_back(Block{*line, *unpacker, offset});
    // Steps by the size of a full block. Widths of 5 and 3 bits put the first three blocks at
    // offsets 0, 320 and 512. Only the last block can be shorter, and no offset is needed after
    // it.
    offset += 64 * static_cast<uint64_t>(unpacker->num_bits());
  }
  return std::shared_ptr<BlockwiseLinearReader>(
      new BlockwiseLinearReader(data, *stats, std::move(blocks)));
}

// x0 counts from the start of the block, because each line was trained on positions that begin at
// 0. Residual plus line gives the reduced code, which is then scaled and shifted back to the
// value.
void BlockwiseLinearReader::decode_in_block(const Block& b, uint32_t x0,
                                            std::span<uint64_t> out) const {
  b.unpacker.get_range(x0, out, data_.span().subspan(b.data_start_offset));
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = stats_.min_value +
             stats_.gcd * (b.line.eval(x0 + static_cast<uint32_t>(i)) + out[i]);
  }
}

void BlockwiseLinearReader::get_range(uint64_t start, std::span<uint64_t> out) const {
  if (wraps(start, out.size())) return ColumnValues::get_range(start, out);
  uint32_t row = static_cast<uint32_t>(start);
  for (size_t i = 0; i < out.size();) {
    const uint32_t k = row >> 9, x0 = row & 511;
    // Cuts the request at block borders, since each block has its own line and width. Reading 600
    // rows from row 500 takes pieces of 12, 512 and 76.
    const size_t n = std::min<size_t>(512 - x0, out.size() - i);
    if (k >= blocks_->size()) {
      // Rows past the last block are a caller's error; they read as zero, never out of bounds.
      std::fill(out.begin() + i, out.end(), 0);
      return;
    }
    decode_in_block((*blocks_)[k], x0, out.subspan(i, n));
    i += n;
    row += static_cast<uint32_t>(n);
  }
}

// Bounds the values of rows x0 to x1 from the line and residual width alone, without unpacking.
// Decoding wraps at 64 bits, so a result is given only when no step can wrap; otherwise none is
// returned and the caller must decode. With intercept 4, a slope of 3 per row, rows 0 to 9, mask
// 7, minimum 100 and divisor 2, the line runs from 4 to 31 and the bounds are 108 and 176.
std::optional<BlockwiseLinearReader::Bounds> BlockwiseLinearReader::block_bounds(
    const Block& b, const ColumnStats& s, uint32_t x0, uint32_t x1) {
  using I128 = __int128;
  using U128 = unsigned __int128;
  constexpr I128 kI64Min = std::numeric_limits<int64_t>::min();
  constexpr I128 kI64Max = std::numeric_limits<int64_t>::max();
  constexpr U128 kU64Max = std::numeric_limits<uint64_t>::max();
  // The product slope * x is linear in x: when it fits 64 bits at both ends it fits in between,
  // so the line is monotonic over the rows and its ends bound it.
  const I128 slope = static_cast<int64_t>(b.line.slope);
  const I128 p0 = slope * x0, p1 = slope * x1;
  if (p0 < kI64Min || p0 > kI64Max || p1 < kI64Min || p1 > kI64Max) return std::nullopt;
  const I128 l0 = I128{b.line.intercept} + (static_cast<int64_t>(p0) >> 32);
  const I128 l1 = I128{b.line.intercept} + (static_cast<int64_t>(p1) >> 32);
  const I128 line_lo = std::min(l0, l1), line_hi = std::max(l0, l1);
  if (line_lo < 0) return std::nullopt;
  // A residual lies between 0 and the mask, so the upper bound may exceed the largest value
  // present but is not below it.
  const U128 inner_hi = static_cast<U128>(line_hi) + b.unpacker.mask();
  if (inner_hi > kU64Max) return std::nullopt;
  // The largest product of two 64-bit numbers plus a third still fits 128 bits, so this sum is
  // exact and the next test reliable.
  const U128 value_hi = U128{s.min_value} + U128{s.gcd} * inner_hi;
  if (value_hi > kU64Max) return std::nullopt;
  return Bounds{s.min_value + s.gcd * static_cast<uint64_t>(line_lo),
                static_cast<uint64_t>(value_hi)};
}

void BlockwiseLinearReader::get_row_ids_for_value_range(uint64_t lo, uint64_t hi, uint32_t start,
                                                        uint32_t end,
                                                        std::vector<uint32_t>& out) const {
  end = std::min(end, stats_.num_rows);
  if (lo > hi || start >= end) return;
  uint64_t buf[kLinearBlockLen];
  for (uint32_t row = start; row < end;) {
    const uint32_t k = row >> 9, x0 = row & 511;
    const uint32_t n = std::min<uint32_t>(512 - x0, end - row);
    if (k >= blocks_->size()) return;
    const Block& b = (*blocks_)[k];
    auto bounds = block_bounds(b, stats_, x0, x0 + n - 1);
    // Uses the bounds to avoid decoding. For bounds 108 to 176, a query of 100 to 200 takes all
    // these rows at once, and one of 177 to 300 skips them. A partial overlap, or a block without
    // bounds, is decoded and filtered row by row.
    if (bounds && lo <= bounds->lo && bounds->hi <= hi) {
      for (uint32_t r = row; r < row + n; ++r) out.push_back(r);
    } else if (!bounds || (bounds->lo <= hi && lo <= bounds->hi)) {
      decode_in_block(b, x0, std::span<uint64_t>(buf, n));
      filter_batch(std::span<const uint64_t>(buf, n), row, lo, hi, out);
    }
    row += n;
  }
}

IoResult<ColumnValuesPtr<uint64_t>> load_u64_codec(const OwnedBytes& bytes) {
  // Checked before the cast, so an empty input or an unknown codec number ends as an error instead
  // of reaching the switch.
  if (bytes.empty() || bytes[0] > 2) return std::unexpected(invalid_data("Failed to read codec type"));
  OwnedBytes body = bytes.slice_from(1);
  switch (static_cast<CodecType>(bytes[0])) {
    case CodecType::Bitpacked: {
      auto r = BitpackedReader::load(body);
      if (!r) return std::unexpected(r.error());
      return ColumnValuesPtr<uint64_t>(*r);
    }
    case CodecType::Linear: {
      auto r = LinearReader::load(body);
      if (!r) return std::unexpected(r.error());
      return ColumnValuesPtr<uint64_t>(*r);
    }
    case CodecType::BlockwiseLinear: {
      auto r = BlockwiseLinearReader::load(body);
      if (!r) return std::unexpected(r.error());
      return ColumnValuesPtr<uint64_t>(*r);
    }
  }
  return std::unexpected(invalid_data("Failed to read codec type"));
}

}  // namespace quernix::columnar
