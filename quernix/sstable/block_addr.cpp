/*
 * Packs block addresses in groups of up to 128, each kept as two straight lines, one for byte
 * starts and one for first ordinals, plus every point's deviation from its line. The writer
 * collects addresses until a group is full, then fits and packs it; serialize flushes the partial
 * group before joining metas and entries. The reader rebuilds a single address from its group's
 * meta and at most three bit fields, without unpacking the neighbours.
 */
#include "quernix/sstable/block_addr.h"

#include "quernix/common/bitpacker.h"
#include "quernix/common/vint.h"

namespace quernix {

namespace {

// Slope through the points (i, v[i]) for i = 1 .. last, from the smallest and largest ratio.
uint32_t fit_slope(const std::vector<uint64_t>& v, size_t last) {
  size_t imin = 1, imax = 1;
  uint32_t rmin = UINT32_MAX, rmax = 0;
  for (size_t i = 1; i <= last; ++i) {
    uint32_t r = static_cast<uint32_t>(v[i] / i);
    if (r <= rmin) {
      rmin = r;
      imin = i;
    }
    if (r >= rmax) {
      rmax = r;
      imax = i;
    }
  }
  uint64_t sum = imin + imax;
  // Adding sum / 2 rounds to nearest. For v = 0, 100, 210, 290 the ratios are 100, 105, 96, so
  // imin = 3, imax = 2 and the slope is (290 + 210 + 2) / 5 = 100.
  return static_cast<uint32_t>((v[imin] + v[imax] + sum / 2) / sum);
}

uint8_t residual_width(const std::vector<uint64_t>& v, size_t last, uint32_t slope) {
  uint64_t largest = 0;
  for (size_t i = 1; i <= last; ++i) {
    int64_t r = static_cast<int64_t>(v[i] - i * static_cast<uint64_t>(slope));
    uint64_t mag = r < 0 ? static_cast<uint64_t>(-r) : static_cast<uint64_t>(r);
    largest = std::max(largest, mag);
  }
  // The extra bit makes room for the bias 2^(width - 1): residuals 0, 10, -10 need 4 + 1 bits and
  // are stored as 16, 26, 6.
  return static_cast<uint8_t>(1 + compute_num_bits(largest));
}

}  // namespace

void BlockAddrStoreWriter::push(const BlockAddr& addr) {
  pending_.push_back(addr);
  if (pending_.size() == 128) flush_block();
}

void BlockAddrStoreWriter::flush_block() {
  if (pending_.empty()) return;
  const size_t p = pending_.size();
  const uint64_t r0 = pending_[0].byte_start, q0 = pending_[0].first_ordinal;
  std::vector<uint64_t> v(p + 1), o(p);
  for (size_t i = 0; i < p; ++i) {
    v[i] = pending_[i].byte_start - r0;
    o[i] = pending_[i].first_ordinal - q0;
  }
  // No other byte_end is stored: the reader takes the next block's start instead, so pushed blocks
  // must be contiguous.
  v[p] = pending_[p - 1].byte_end - r0;
  const uint32_t a = fit_slope(v, p);
  // A lone address has no o[1] to fit; its width of 1 keeps the shift by wq - 1 valid.
  const uint32_t b = p == 1 ? 0 : fit_slope(o, p - 1);
  const uint8_t wr = residual_width(v, p, a);
  const uint8_t wq = p == 1 ? 1 : residual_width(o, p - 1, b);
  // Taken before packing, while the size still marks where this group's bits begin.
  append_u64_le(entries_.size(), metas_);
  append_u64_le(r0, metas_);
  append_u64_le(q0, metas_);
  append_u32_le(a, metas_);
  append_u32_le(b, metas_);
  metas_.push_back(wq);
  metas_.push_back(wr);
  append_u16_le(static_cast<uint16_t>(p - 1), metas_);
  BitPacker packer;
  const uint64_t rbias = uint64_t{1} << (wr - 1), qbias = uint64_t{1} << (wq - 1);
  for (size_t i = 1; i < p; ++i) {
    packer.write(v[i] - i * static_cast<uint64_t>(a) + rbias, wr, entries_);
    packer.write(o[i] - i * static_cast<uint64_t>(b) + qbias, wq, entries_);
  }
  packer.write(v[p] - p * static_cast<uint64_t>(a) + rbias, wr, entries_);
  packer.flush(entries_);
  pending_.clear();
}

void BlockAddrStoreWriter::serialize(std::vector<uint8_t>& out) {
  flush_block();
  append_u64_le(metas_.size(), out);
  out.insert(out.end(), metas_.begin(), metas_.end());
  out.insert(out.end(), entries_.begin(), entries_.end());
}

IoResult<BlockAddrStore> BlockAddrStore::open(OwnedBytes bytes) {
  ByteSpan s = bytes.span();
  auto m = read_u64_le(s);
  if (!m) return std::unexpected(m.error());
  if (*m > s.size() || *m % 36 != 0) return std::unexpected(invalid_data("SSTable corruption"));
  BlockAddrStore store;
  store.metas_ = bytes.slice(8, 8 + *m);
  store.entries_ = bytes.slice_from(8 + *m);
  return store;
}

BlockAddrStore::Meta BlockAddrStore::meta(uint64_t g) const {
  const uint8_t* p = metas_.data() + 36 * g;
  return Meta{load_u64_le(p),      load_u64_le(p + 8), load_u64_le(p + 16),
              load_u32_le(p + 24), load_u32_le(p + 28), p[32],
              p[33],               static_cast<uint32_t>(load_u16_le(p + 34)) + 1};
}

IoResult<std::optional<BlockAddr>> BlockAddrStore::get_in_group(const Meta& m, uint64_t i) const {
  if (i >= m.count) return std::optional<BlockAddr>{};
  // Zero would break the shifts by width - 1; 56 bits starting at bit 7 of a byte still fit in 64.
  if (m.wr > 56 || m.wq > 56 || m.wr == 0 || m.wq == 0) {
    return std::unexpected(invalid_data("SSTable corruption"));
  }
  const uint64_t w = uint64_t{m.wr} + m.wq;
  // The entry holding address i's end residual must lie inside the entries.
  const uint64_t bits_needed = i * w + m.wr;
  // Testing the offset first keeps the subtraction from wrapping.
  if (m.offset > entries_.size() || (bits_needed + 7) / 8 > entries_.size() - m.offset) {
    return std::optional<BlockAddr>{};
  }
  auto group = entries_.span().subspan(m.offset);
  BitUnpacker r(m.wr), q(m.wq);
  auto bits_at = [&](const BitUnpacker& u, uint64_t bit) {
    return u.get_slow_path(bit / 8, static_cast<uint32_t>(bit % 8), group);
  };
  const uint64_t rbias = uint64_t{1} << (m.wr - 1), qbias = uint64_t{1} << (m.wq - 1);
  BlockAddr out;
  if (i == 0) {
    out.byte_start = m.r0;
    out.first_ordinal = m.q0;
  } else {
    uint64_t base = (i - 1) * w;
    // With r0 = 1000, slope 100 and width 5, address 2 gives 1000 + 200 + 26 - 16 = 1210.
    out.byte_start = m.r0 + i * m.a + bits_at(r, base) - rbias;
    out.first_ordinal = m.q0 + i * m.b + bits_at(q, base + m.wr) - qbias;
  }
  out.byte_end = m.r0 + (i + 1) * m.a + bits_at(r, i * w) - rbias;
  return std::optional<BlockAddr>(out);
}

IoResult<std::optional<BlockAddr>> BlockAddrStore::block_meta(uint64_t n) const {
  const uint64_t g = n / 128;
  if (g >= group_count()) return std::optional<BlockAddr>{};
  return get_in_group(meta(g), n % 128);
}

IoResult<uint64_t> BlockAddrStore::locate_with_ord(uint64_t ord) const {
  const uint64_t groups = group_count();
  if (groups == 0) return 0;
  // Last group whose first ordinal <= ord.
  uint64_t lo = 0, hi = groups;
  // Needs q0 ascending over the groups. An ord below them all leaves lo at 0.
  while (hi - lo > 1) {
    uint64_t mid = (lo + hi) / 2;
    if (meta(mid).q0 <= ord) lo = mid; else hi = mid;
  }
  const Meta m = meta(lo);
  if (m.q0 == ord) return 128 * lo;
  uint64_t best = 0;
  for (uint64_t i = 1; i < m.count; ++i) {
    auto a = get_in_group(m, i);
    if (!a) return std::unexpected(a.error());
    // Entries that are too short end the scan with the last block that could be read.
    if (!*a || (*a)->first_ordinal > ord) break;
    best = i;
  }
  return 128 * lo + best;
}

}  // namespace quernix
