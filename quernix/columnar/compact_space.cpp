/*
 * Picks which stretches of unused values to drop, numbers the rest, and writes or reads a column
 * as bit-packed codes plus a footer that describes the ranges. Writing goes from the distinct
 * values to build_compact_space, then to serialize_u128_values_in_space, which needs a space whose
 * last code belongs to the largest value. Reading starts at CompactSpaceReader::open, which
 * validates the footer and every code once, so that later lookups can translate codes without
 * checking them. Value filters are turned into code filters, and CompactCodeReader turns code
 * filters back into value filters to share that path.
 */
#include "quernix/columnar/compact_space.h"

#include <algorithm>
#include <queue>

#include "quernix/common/vint.h"

namespace quernix::columnar {

namespace {

constexpr U128 kU128Max = ~U128{0};

// Bit length of a 128-bit number, taken from the upper half when that is non-zero: 2^64 has an
// upper half of 1, which gives 64 + 1 = 65.
uint32_t u128_bits(U128 v) {
  uint64_t hi = static_cast<uint64_t>(v >> 64);
  if (hi != 0) return 64 + compute_num_bits(hi);
  return compute_num_bits(static_cast<uint64_t>(v));
}

// A run of absent values, both ends included, that may be left without codes.
struct Blank {
  U128 first;
  U128 last;
  // Would wrap to 0 for the whole 128-bit space, but sizes are only taken of blanks lying strictly
  // between two values.
  U128 size() const { return last - first + 1; }
};

}  // namespace

// Gives each range as many consecutive codes as it has values: {10..12} and {1000..1000} start at
// codes 1 and 4. Nothing is checked here, so the caller must pass ascending, disjoint ranges whose
// total count fits 32 bits.
CompactSpace CompactSpace::from_ranges(std::vector<std::pair<U128, U128>> ranges) {
  CompactSpace space;
  uint32_t code = 1;
  for (auto [first, last] : ranges) {
    space.ranges_.push_back({first, last, code});
    code += static_cast<uint32_t>(last - first) + 1;
  }
  return space;
}

// As codes start at 1 and have no holes, this is also the number of codes; 0 means there are no
// ranges.
uint32_t CompactSpace::amplitude() const {
  if (ranges_.empty()) return 0;
  const auto& r = ranges_.back();
  return r.compact_start + static_cast<uint32_t>(r.last - r.first);
}

std::variant<uint32_t, size_t> CompactSpace::value_to_compact(U128 v) const {
  // The last range whose first value is at most v.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), v,
                             [](U128 value, const CompactRange& r) { return value < r.first; });
  if (it == ranges_.begin()) return size_t{0};
  const CompactRange& r = *(it - 1);
  size_t idx = static_cast<size_t>(it - ranges_.begin()) - 1;
  if (v <= r.last) return r.compact_start + static_cast<uint32_t>(v - r.first);
  // v lies after r, so the next range is the first one beyond it. Past the last range this equals
  // ranges_.size(), which callers must not use as an index.
  return idx + 1;
}

// Finds the last range starting at or below the code and adds the offset within it. The space must
// have at least one range, and the code must not exceed the amplitude; neither is checked here.
U128 CompactSpace::compact_to_value(uint32_t code) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), code,
                             [](uint32_t c, const CompactRange& r) { return c < r.compact_start; });
  const CompactRange& r = it == ranges_.begin() ? ranges_.front() : *(it - 1);
  return r.first + static_cast<uint32_t>(code - r.compact_start);
}

// Works greedily from the largest blank down, dropping blanks only when that shortens the code
// width enough to pay for describing them. Blanks that are kept simply use up codes.
IoResult<CompactSpace> build_compact_space(const std::set<U128>& distinct, uint64_t n) {
  // A single range for the value 0 lets an empty column be written like any other: its max
  // defaults to 0, which then has code 1, equal to the amplitude.
  if (distinct.empty()) return CompactSpace::from_ranges({{0, 0}});
  auto by_size = [](const Blank& a, const Blank& b) { return a.size() < b.size(); };
  std::priority_queue<Blank, std::vector<Blank>, decltype(by_size)> heap(by_size);
  for (auto it = distinct.begin(), next = std::next(it); next != distinct.end(); ++it, ++next) {
    U128 a = *it, b = *next;
    // Blanks of fewer than three values are never candidates: 10 and 14 leave 11..13 and qualify,
    // 11 and 13 do not.
    if (b - a >= 4) heap.push({a + 1, b - 1});
  }
  const U128 min = *distinct.begin();
  const U128 max = *distinct.rbegin();
  // The count of values from min to max would wrap to 0 if they span the whole space, so it stops
  // at the largest U128.
  U128 amplitude = (max - min == kU128Max) ? kU128Max : (max - min) + 1;
  uint32_t bits = u128_bits(amplitude);
  std::vector<Blank> cut;
  // The stretches below min and above max are always dropped. This also makes the last range end
  // at max, which the serializer insists on.
  if (min > 0) cut.push_back({0, min - 1});
  if (max < kU128Max) cut.push_back({max + 1, kU128Max});
  // Blanks taken from the heap but not yet accepted. One blank alone may not reduce the bit width,
  // so they gather here until together they do, and are then judged as a group.
  std::vector<Blank> staged;
  U128 staged_sum = 0;
  std::optional<Blank> largest;
  while (!heap.empty()) {
    Blank b = heap.top();
    heap.pop();
    if (!largest) largest = b;
    staged.push_back(b);
    staged_sum += b.size();
    U128 new_amplitude = amplitude - staged_sum;
    uint32_t new_bits = u128_bits(new_amplitude);
    if (new_bits == bits) continue;
    // Each of the n values gets shorter by the bits gained. With values 0 and 1000, dropping
    // 1..999 goes from 10 bits to 2: for n = 2 that saves 16 bits, less than the cost of 36, and
    // for n = 10 it saves 80 and is accepted.
    U128 saved = static_cast<U128>(bits - new_bits) * n;
    // Above 32 bits the cost does not matter, because codes of that size cannot be stored at all.
    if (bits > 32 || static_cast<U128>(staged.size()) * kCostPerBlankInBits < saved) {
      cut.insert(cut.end(), staged.begin(), staged.end());
      staged.clear();
      staged_sum = 0;
      amplitude = new_amplitude;
      bits = new_bits;
    }
  }
  // cut can only be empty here if the values include both 0 and the largest U128, as otherwise an
  // outer stretch was added above.
  if (cut.empty() && largest) cut.push_back(*largest);
  if (bits > 32) {
    return std::unexpected(invalid_data("Too many distinct values for a 32-bit compact space"));
  }
  // Blanks were accepted by size, while the ranges between them have to be built in value order.
  std::sort(cut.begin(), cut.end(), [](const Blank& a, const Blank& b) { return a.first < b.first; });
  for (size_t i = 1; i < cut.size(); ++i) {
    if (!(cut[i - 1].last < cut[i].first)) panic("overlapping or adjacent ranges detected");
  }
  // The ranges are the complement of the blanks. Two neighbouring blanks have at least one value
  // between them, so no range built from such a pair is empty.
  std::vector<std::pair<U128, U128>> ranges;
  if (cut.empty()) {
    ranges.emplace_back(0, 0);
  } else {
    if (cut.front().first > 0) ranges.emplace_back(0, cut.front().first - 1);
    for (size_t i = 1; i < cut.size(); ++i) ranges.emplace_back(cut[i - 1].last + 1, cut[i].first - 1);
    if (cut.back().last < kU128Max) ranges.emplace_back(cut.back().last + 1, kU128Max);
  }
  return CompactSpace::from_ranges(std::move(ranges));
}

// The largest value must be the last value of the space, otherwise this panics. For empty input
// the largest value counts as 0, so the space must end at 0.
IoResult<void> serialize_u128_values_in_space(std::span<const U128> values,
                                              const CompactSpace& space, std::vector<uint8_t>& out) {
  U128 min = 0, max = 0;
  if (!values.empty()) {
    min = *std::min_element(values.begin(), values.end());
    max = *std::max_element(values.begin(), values.end());
  }
  const uint32_t amplitude = space.amplitude();
  auto max_code = space.value_to_compact(max);
  if (!std::holds_alternative<uint32_t>(max_code)) panic("could not convert max value to compact space");
  if (std::get<uint32_t>(max_code) != amplitude) {
    panic("assertion failed: max value maps to the amplitude of the compact space");
  }
  // Enough bits for the highest code: amplitude 4 takes 3 bits, so four values fill 12 bits, or
  // two bytes.
  const uint8_t width = compute_num_bits(amplitude);
  VInt::write(values.size(), out);
  out.push_back(1);
  BitPacker packer;
  for (U128 v : values) {
    auto code = space.value_to_compact(v);
    if (!std::holds_alternative<uint32_t>(code)) {
      // Reached when a value falls into a gap of the given space; out keeps the bytes appended so
      // far.
      return std::unexpected(invalid_data("Could not convert value to compact_space. This is a bug."));
    }
    packer.write(std::get<uint32_t>(code), width, out);
  }
  packer.flush(out);
  const size_t footer_start = out.size();
  // Eight zero bytes open the footer; the reader skips them without looking at their content.
  for (int i = 0; i < 8; ++i) out.push_back(0);
  serialize_vint_u128(min, out);
  serialize_vint_u128(max, out);
  serialize_vint_u128(values.size(), out);
  out.push_back(width);
  VInt::write(space.ranges().size(), out);
  // Ranges are stored as the distance from the previous end and then last - first, which keeps the
  // numbers small: {10..12}, {20..20} become 10, 2, 8, 0. Only the first distance can be 0, when a
  // range starts at value 0.
  U128 prev_last = 0;
  for (const auto& r : space.ranges()) {
    serialize_vint_u128(r.first - prev_last, out);
    serialize_vint_u128(r.last - r.first, out);
    prev_last = r.last;
  }
  // The length leaves out its own four bytes. It comes last so that a reader can find the footer
  // from the end.
  append_u32_le(static_cast<uint32_t>(out.size() - footer_start), out);
  return {};
}

IoResult<void> serialize_u128_values(std::span<const U128> values, std::vector<uint8_t>& out) {
  std::set<U128> distinct(values.begin(), values.end());
  auto space = build_compact_space(distinct, values.size());
  if (!space) return std::unexpected(space.error());
  return serialize_u128_values_in_space(values, *space, out);
}

// ---- reader -------------------------------------------------------------------------------

IoResult<std::shared_ptr<CompactSpaceReader>> CompactSpaceReader::open(OwnedBytes bytes) {
  auto bad = [](const char* what) {
    return std::unexpected(invalid_data(std::string("Corrupted compact space: ") + what));
  };
  if (bytes.size() < 4) return bad("too short");
  const uint32_t footer_len = load_u32_le(bytes.data() + bytes.size() - 4);
  if (footer_len > bytes.size() - 4) return bad("footer length out of bounds");
  if (footer_len < 8) return std::unexpected(unexpected_eof("failed to fill whole buffer"));
  const size_t codes_len = bytes.size() - 4 - footer_len;
  ByteSpan footer = bytes.span().subspan(codes_len + 8, footer_len - 8);
  auto min = read_vint_u128(footer);
  if (!min) return std::unexpected(min.error());
  auto max = read_vint_u128(footer);
  if (!max) return std::unexpected(max.error());
  auto num_vals = read_vint_u128(footer);
  if (!num_vals) return std::unexpected(num_vals.error());
  if (footer.empty()) return std::unexpected(unexpected_eof("failed to fill whole buffer"));
  const uint8_t width = footer[0];
  footer = footer.subspan(1);
  auto num_ranges = VInt::read_u64(footer);
  if (!num_ranges) return std::unexpected(num_ranges.error());
  // Two bytes at least per range: a count beyond that cannot be honest.
  if (*num_ranges > footer.size() / 2) return bad("range count beyond the footer");
  if (width > 32) return bad("code width above 32 bits");
  if (*num_vals > 0xFFFFFFFFull) return bad("value count above 32 bits");

  std::vector<std::pair<U128, U128>> ranges;
  U128 prev_last = 0;
  uint64_t codes = 0;
  for (uint64_t i = 0; i < *num_ranges; ++i) {
    auto gap = read_vint_u128(footer);
    if (!gap) return std::unexpected(gap.error());
    auto span = read_vint_u128(footer);
    if (!span) return std::unexpected(span.error());
    if (i > 0 && *gap == 0) return bad("ranges overlap");
    U128 first = prev_last + *gap;
    if (first < prev_last) return bad("range start past 128 bits");
    U128 last = first + *span;
    if (last < first) return bad("range end past 128 bits");
    // Capping the span before narrowing keeps huge spans visible: 2^64 would narrow to 0 and count
    // as one code. Testing the total after each range also keeps the sum from overflowing.
    codes += static_cast<uint64_t>(std::min<U128>(*span, U128{1} << 33)) + 1;
    if (codes > 0xFFFFFFFFull) return bad("codes past 32 bits");
    ranges.emplace_back(first, last);
    prev_last = last;
  }
  auto reader = std::shared_ptr<CompactSpaceReader>(
      new CompactSpaceReader(bytes.slice_to(codes_len), BitUnpacker(width)));
  reader->min_ = *min;
  reader->max_ = *max;
  reader->num_vals_ = static_cast<uint32_t>(*num_vals);
  reader->space_ = CompactSpace::from_ranges(std::move(ranges));
  // Must come before the codes are unpacked below, since it ensures that num_vals_ codes of this
  // width are present.
  if (codes_len < (uint64_t{reader->num_vals_} * width + 7) / 8) return bad("codes too short");
  if (reader->num_vals_ > 0 && reader->space_.ranges().empty()) return bad("values without ranges");
  // Every code must name a value, so that no later read maps a code outside the space.
  const uint32_t amplitude = reader->space_.amplitude();
  uint32_t codes_buf[kBatchRows];
  for (uint32_t r = 0; r < reader->num_vals_; r += kBatchRows) {
    const uint32_t n = std::min(kBatchRows, reader->num_vals_ - r);
    reader->unpacker_.get_range(r, std::span<uint32_t>(codes_buf, n), reader->data_.span());
    uint32_t outside = 0;
    // c - 1 wraps for code 0, so one comparison catches both ends.
    for (uint32_t k = 0; k < n; ++k) outside |= (codes_buf[k] - 1 >= amplitude);
    if (outside) return bad("code outside the space");
  }
  return reader;
}

void CompactSpaceReader::get_row_ids_for_code_range(uint32_t code_lo, uint32_t code_hi,
                                                    uint32_t start, uint32_t end,
                                                    std::vector<uint32_t>& out) const {
  // Callers may pass an end beyond the column; it is clamped to the row count.
  end = std::min(end, num_vals_);
  if (start >= end || code_lo > code_hi) return;
  std::vector<uint32_t> found;
  if (unpacker_.get_batch_u32s(code_lo, code_hi, start, end, data_.span(), found)) {
    out.insert(out.end(), found.begin(), found.end());
  }
}

void CompactSpaceReader::get_row_ids_for_value_range(U128 lo, U128 hi, uint32_t start, uint32_t end,
                                                     std::vector<uint32_t>& out) const {
  if (hi < lo) return;
  const auto& ranges = space_.ranges();
  if (ranges.empty()) return;
  auto from = space_.value_to_compact(lo);
  auto to = space_.value_to_compact(hi);
  // Both bounds in the same gap enclose no range, and moving them inward would make them cross.
  if (std::holds_alternative<size_t>(from) && std::holds_alternative<size_t>(to) &&
      std::get<size_t>(from) == std::get<size_t>(to)) {
    return;
  }
  uint32_t code_lo, code_hi;
  if (auto* c = std::get_if<uint32_t>(&from)) {
    code_lo = *c;
  } else {
    size_t gap = std::get<size_t>(from);
    if (gap >= ranges.size()) return;  // lo above every value
    code_lo = ranges[gap].compact_start;
  }
  if (auto* c = std::get_if<uint32_t>(&to)) {
    code_hi = *c;
  } else {
    size_t gap = std::get<size_t>(to);
    if (gap == 0) return;  // hi below every value
    const auto& r = ranges[gap - 1];
    code_hi = r.compact_start + static_cast<uint32_t>(r.last - r.first);
  }
  get_row_ids_for_code_range(code_lo, code_hi, start, end, out);
}

// open takes min and max from the footer without looking them up in the space. If one has no code
// the result is 0, which is never assigned to a value.
uint64_t CompactCodeReader::min_value() const {
  auto c = inner_->space().value_to_compact(inner_->min_value());
  return std::holds_alternative<uint32_t>(c) ? std::get<uint32_t>(c) : 0;
}
uint64_t CompactCodeReader::max_value() const {
  auto c = inner_->space().value_to_compact(inner_->max_value());
  return std::holds_alternative<uint32_t>(c) ? std::get<uint32_t>(c) : 0;
}

// Clamps the codes to those in use, which also makes the narrowing to 32 bits lossless, then
// queries by the matching values. Codes and values have the same order, so the same rows match.
void CompactCodeReader::get_row_ids_for_value_range(uint64_t lo, uint64_t hi, uint32_t start,
                                                    uint32_t end, std::vector<uint32_t>& out) const {
  const auto& ranges = inner_->space().ranges();
  if (ranges.empty() || lo > hi || hi < ranges.front().compact_start) return;
  uint64_t top = inner_->space().amplitude();
  if (lo > top) return;
  lo = std::max<uint64_t>(lo, ranges.front().compact_start);
  hi = std::min(hi, top);
  inner_->get_row_ids_for_value_range(inner_->space().compact_to_value(static_cast<uint32_t>(lo)),
                                      inner_->space().compact_to_value(static_cast<uint32_t>(hi)),
                                      start, end, out);
}

}  // namespace quernix::columnar
