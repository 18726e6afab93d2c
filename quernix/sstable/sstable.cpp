#include "quernix/sstable/sstable.h"

#include <zstd.h>

#include <algorithm>
#include <memory>

#include "quernix/common/vint.h"

namespace quernix {

namespace {
IoError corruption() { return invalid_data("SSTable corruption"); }
}  // namespace

IoResult<bool> BlockReader::read_block() {
  buffer_.clear();
  if (source_.empty()) return false;
  if (source_.size() < 4) return std::unexpected(unexpected_eof("failed to read block_len"));
  uint32_t len = load_u32_le(source_.data());
  source_.advance(4);
  if (len < 2) return false;
  if (source_.size() < len) {
    return std::unexpected(unexpected_eof("failed to read block content"));
  }
  uint8_t flag = source_[0];
  std::span<const uint8_t> content = source_.span().subspan(1, len - 1);
  if (flag == 1) {
    unsigned long long declared = ZSTD_getFrameContentSize(content.data(), content.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR) {
      return std::unexpected(IoError::custom(IoErrorKind::Other, "Unknown frame descriptor"));
    }
    size_t capacity = declared == ZSTD_CONTENTSIZE_UNKNOWN ? size_t{1} << 20 : declared;
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > kSSTableMaxBlockContent) {
      return std::unexpected(invalid_data("sstable block declares " + std::to_string(declared) +
                                          " bytes, more than a block can hold"));
    }
    buffer_.resize(capacity);
    // One decompression context per thread: creating one per block costs more than the block.
    thread_local std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(),
                                                                        ZSTD_freeDCtx);
    if (!dctx) panic("zstd returned null pointer when creating new context");
    size_t n = ZSTD_decompressDCtx(dctx.get(), buffer_.data(), buffer_.size(), content.data(),
                                   content.size());
    if (ZSTD_isError(n)) {
      buffer_.clear();
      return std::unexpected(IoError::custom(IoErrorKind::Other, ZSTD_getErrorName(n)));
    }
    buffer_.resize(n);
  } else {
    buffer_.assign(content.begin(), content.end());
  }
  source_.advance(len);
  return true;
}

namespace {

// Decodes the values section into block (unless keys_only) and walks the keys with one reused
// buffer; visit(key, index) returns true to stop early.
template <class Visit>
IoResult<void> walk_block(std::span<const uint8_t> content, SSTableValueKind kind,
                          SSTableBlock* block, Visit&& visit) {
  ByteSpan s = content;
  size_t expected_keys = SIZE_MAX;
  if (kind == SSTableValueKind::Range) {
    uint64_t n = read_leb128(s);
    if (n > s.size()) return std::unexpected(corruption());
    uint64_t prev = 0, last = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (s.empty()) return std::unexpected(corruption());
      prev += read_leb128(s);
      if (block && i > 0) block->ranges.emplace_back(last, prev);
      last = prev;
    }
    expected_keys = n == 0 ? 0 : n - 1;
  } else if (kind == SSTableValueKind::BlockAddr) {
    uint64_t n = read_leb128(s);
    if (n > s.size()) return std::unexpected(corruption());
    uint64_t start = read_leb128(s);
    uint64_t ord = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (s.empty()) return std::unexpected(corruption());
      uint64_t len = read_leb128(s);
      ord += read_leb128(s);
      if (block) block->addrs.push_back(BlockAddr{start, start + len, ord});
      start += len;
    }
    expected_keys = n;
  }
  std::vector<uint8_t> key;
  size_t count = 0;
  while (!s.empty()) {
    uint8_t b = s[0];
    s = s.subspan(1);
    uint64_t keep, add;
    if (b == 1) {
      keep = read_leb128(s);
      add = read_leb128(s);
    } else {
      keep = b & 15;
      add = b >> 4;
    }
    if (keep > key.size() || add > s.size()) return std::unexpected(corruption());
    key.resize(keep);
    key.insert(key.end(), s.begin(), s.begin() + static_cast<long>(add));
    s = s.subspan(add);
    if (count >= expected_keys) return std::unexpected(corruption());
    if (visit(key, count++)) return {};
  }
  if (expected_keys != SIZE_MAX && expected_keys != count) return std::unexpected(corruption());
  return {};
}

}  // namespace

IoResult<SSTableBlock> decode_sstable_block(std::span<const uint8_t> content,
                                            SSTableValueKind kind) {
  SSTableBlock block;
  auto r = walk_block(content, kind, &block, [&](const std::vector<uint8_t>& k, size_t) {
    block.keys.push_back(k);
    return false;
  });
  if (!r) return std::unexpected(r.error());
  return block;
}

IoResult<SSTableIndex> SSTableIndex::load_v2(OwnedBytes index) {
  BlockReader reader(std::move(index));
  std::vector<V2Entry> entries;
  for (;;) {
    auto loaded = reader.read_block();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) break;
    auto block = decode_sstable_block(reader.block(), SSTableValueKind::BlockAddr);
    if (!block) return std::unexpected(block.error());
    for (size_t i = 0; i < block->keys.size(); ++i) {
      entries.push_back({std::move(block->keys[i]), block->addrs[i]});
    }
  }
  SSTableIndex out;
  out.repr_ = std::move(entries);
  return out;
}

IoResult<SSTableIndex> SSTableIndex::load_v3(OwnedBytes index, uint64_t fst_len) {
  if (fst_len > index.size()) return std::unexpected(corruption());
  auto fst = Fst::open(index.slice(0, fst_len));
  if (!fst) return std::unexpected(corruption());
  auto store = BlockAddrStore::open(index.slice_from(fst_len));
  if (!store) return std::unexpected(corruption());
  SSTableIndex out;
  out.repr_ = std::pair<Fst, BlockAddrStore>(std::move(*fst), std::move(*store));
  return out;
}

SSTableIndex SSTableIndex::single(BlockAddr addr) {
  SSTableIndex out;
  out.repr_ = addr;
  return out;
}

IoResult<std::optional<uint64_t>> SSTableIndex::locate_with_key(
    std::span<const uint8_t> key) const {
  if (auto* v2 = std::get_if<std::vector<V2Entry>>(&repr_)) {
    auto it = std::lower_bound(v2->begin(), v2->end(), key, [](const V2Entry& e, auto k) {
      return std::lexicographical_compare(e.last_key.begin(), e.last_key.end(), k.begin(), k.end());
    });
    if (it == v2->end()) return std::optional<uint64_t>{};
    return std::optional<uint64_t>(static_cast<uint64_t>(it - v2->begin()));
  }
  if (auto* v3 = std::get_if<std::pair<Fst, BlockAddrStore>>(&repr_)) {
    auto hit = v3->first.lower_bound(key);
    if (!hit) return std::unexpected(corruption());
    if (!*hit) return std::optional<uint64_t>{};
    return std::optional<uint64_t>((*hit)->second);
  }
  return std::optional<uint64_t>(0);
}

IoResult<std::optional<BlockAddr>> SSTableIndex::get_block(uint64_t block) const {
  if (auto* v2 = std::get_if<std::vector<V2Entry>>(&repr_)) {
    if (block >= v2->size()) return std::optional<BlockAddr>{};
    return std::optional<BlockAddr>((*v2)[block].addr);
  }
  if (auto* v3 = std::get_if<std::pair<Fst, BlockAddrStore>>(&repr_)) {
    return v3->second.block_meta(block);
  }
  if (block != 0) return std::optional<BlockAddr>{};
  return std::optional<BlockAddr>(std::get<BlockAddr>(repr_));
}

IoResult<std::optional<BlockAddr>> SSTableIndex::get_block_with_key(
    std::span<const uint8_t> key) const {
  auto block = locate_with_key(key);
  if (!block) return std::unexpected(block.error());
  if (!*block) return std::optional<BlockAddr>{};
  return get_block(**block);
}

IoResult<uint64_t> SSTableIndex::locate_with_ord(uint64_t ord) const {
  if (auto* v2 = std::get_if<std::vector<V2Entry>>(&repr_)) {
    auto it = std::upper_bound(v2->begin(), v2->end(), ord,
                               [](uint64_t o, const V2Entry& e) { return o < e.addr.first_ordinal; });
    return it == v2->begin() ? 0 : static_cast<uint64_t>(it - v2->begin() - 1);
  }
  if (auto* v3 = std::get_if<std::pair<Fst, BlockAddrStore>>(&repr_)) {
    return v3->second.locate_with_ord(ord);
  }
  return 0;
}

IoResult<SSTable> SSTable::open(OwnedBytes bytes, SSTableValueKind kind) {
  if (bytes.size() < 20) return std::unexpected(unexpected_eof("failed to fill whole buffer"));
  const uint8_t* footer = bytes.data() + bytes.size() - 20;
  uint64_t index_offset = load_u64_le(footer);
  uint64_t num_keys = load_u64_le(footer + 8);
  uint32_t version = load_u32_le(footer + 16);
  if (version != 2 && version != 3) {
    return std::unexpected(invalid_data(
        "Unsuported sstable version, expected one of [2, 3], found " + std::to_string(version)));
  }
  if (index_offset > bytes.size() - 20) return std::unexpected(corruption());
  SSTable t;
  t.data_ = bytes.slice(0, index_offset);
  OwnedBytes index = bytes.slice(index_offset, bytes.size() - 20);
  t.num_keys_ = num_keys;
  t.kind_ = kind;
  if (version == 2) {
    auto idx = SSTableIndex::load_v2(index);
    if (!idx) return std::unexpected(corruption());
    t.index_ = std::move(*idx);
    return t;
  }
  if (index.size() < 8) return std::unexpected(corruption());
  uint64_t fst_len = load_u64_le(index.data() + index.size() - 8);
  if (fst_len == 0) {
    t.index_ = SSTableIndex::single(BlockAddr{0, index_offset, 0});
    return t;
  }
  auto idx = SSTableIndex::load_v3(index.slice(0, index.size() - 8), fst_len);
  if (!idx) return std::unexpected(corruption());
  t.index_ = std::move(*idx);
  return t;
}

IoResult<std::vector<SSTableBlock>> SSTable::read_blocks(const BlockAddr& addr) const {
  if (addr.byte_start > addr.byte_end || addr.byte_end > data_.size()) {
    return std::unexpected(corruption());
  }
  BlockReader reader(data_.slice(addr.byte_start, addr.byte_end));
  std::vector<SSTableBlock> out;
  for (;;) {
    auto loaded = reader.read_block();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return out;
    auto block = decode_sstable_block(reader.block(), kind_);
    if (!block) return std::unexpected(block.error());
    out.push_back(std::move(*block));
  }
}

IoResult<std::optional<uint64_t>> SSTable::term_ord(std::span<const uint8_t> key) const {
  auto block_no = index_.locate_with_key(key);
  if (!block_no) return std::unexpected(block_no.error());
  if (!*block_no) return std::optional<uint64_t>{};
  auto addr = index_.get_block(**block_no);
  if (!addr) return std::unexpected(addr.error());
  if (!*addr) return std::unexpected(corruption());
  if ((*addr)->byte_start > (*addr)->byte_end || (*addr)->byte_end > data_.size()) {
    return std::unexpected(corruption());
  }
  BlockReader reader(data_.slice((*addr)->byte_start, (*addr)->byte_end));
  uint64_t ord = (*addr)->first_ordinal;
  std::optional<uint64_t> found;
  for (;;) {
    auto loaded = reader.read_block();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded || found) return found;
    bool passed = false;
    auto r = walk_block(reader.block(), kind_, nullptr, [&](const std::vector<uint8_t>& k, size_t) {
      int c = std::lexicographical_compare_three_way(k.begin(), k.end(), key.begin(), key.end()) < 0 ? -1
              : std::equal(k.begin(), k.end(), key.begin(), key.end()) ? 0 : 1;
      if (c == 0) found = ord;
      if (c > 0) passed = true;
      ++ord;
      return c >= 0;
    });
    if (!r) return std::unexpected(r.error());
    if (found || passed) return found;
  }
}

IoResult<std::optional<std::vector<uint8_t>>> SSTable::ord_to_term(uint64_t ord) const {
  using Out = std::optional<std::vector<uint8_t>>;
  if (ord >= num_keys_) return Out{};
  auto block_no = index_.locate_with_ord(ord);
  if (!block_no) return std::unexpected(block_no.error());
  auto addr = index_.get_block(*block_no);
  if (!addr) return std::unexpected(addr.error());
  if (!*addr || (*addr)->first_ordinal > ord) return std::unexpected(corruption());
  if ((*addr)->byte_start > (*addr)->byte_end || (*addr)->byte_end > data_.size()) {
    return std::unexpected(corruption());
  }
  BlockReader reader(data_.slice((*addr)->byte_start, (*addr)->byte_end));
  uint64_t skip = ord - (*addr)->first_ordinal;
  for (;;) {
    auto loaded = reader.read_block();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return Out{};
    Out found;
    auto r = walk_block(reader.block(), kind_, nullptr, [&](const std::vector<uint8_t>& k, size_t) {
      if (skip == 0) {
        found = k;
        return true;
      }
      --skip;
      return false;
    });
    if (!r) return std::unexpected(r.error());
    if (found) return found;
  }
}

IoResult<std::optional<std::pair<uint64_t, uint64_t>>> SSTable::get_range(
    std::span<const uint8_t> key) const {
  using Out = std::optional<std::pair<uint64_t, uint64_t>>;
  auto addr = index_.get_block_with_key(key);
  if (!addr) return std::unexpected(addr.error());
  if (!*addr) return Out{};
  auto blocks = read_blocks(**addr);
  if (!blocks) return std::unexpected(blocks.error());
  for (const auto& b : *blocks) {
    for (size_t i = 0; i < b.keys.size(); ++i) {
      if (std::equal(b.keys[i].begin(), b.keys[i].end(), key.begin(), key.end()) &&
          i < b.ranges.size()) {
        return Out(b.ranges[i]);
      }
    }
  }
  return Out{};
}

}  // namespace quernix
