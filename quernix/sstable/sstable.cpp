#include "quernix/sstable/sstable.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "quernix/common/lru_cache.h"
#include "quernix/common/vint.h"

namespace quernix {

namespace {

IoError sstable_corruption() { return invalid_data("SSTable corruption"); }

// The keys part of a block after its values section, and the number of keys the values
// announce (SIZE_MAX when the kind stores no values). offsets and addrs receive the values
// when given.
IoResult<std::pair<ByteSpan, size_t>> split_block(ByteSpan s, SSTableValueKind kind,
                                                  std::vector<uint64_t>* offsets,
                                                  std::vector<BlockAddr>* addrs) {
  if (kind == SSTableValueKind::Range) {
    const uint64_t n = read_leb128(s);
    if (n > s.size()) return std::unexpected(sstable_corruption());
    if (offsets) offsets->clear();
    uint64_t offset = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (s.empty()) return std::unexpected(sstable_corruption());
      const uint64_t next = offset + read_leb128(s);
      if (next < offset) return std::unexpected(sstable_corruption());
      offset = next;
      if (offsets) offsets->push_back(offset);
    }
    return std::pair(s, n == 0 ? size_t{0} : static_cast<size_t>(n - 1));
  }
  if (kind == SSTableValueKind::BlockAddr) {
    const uint64_t n = read_leb128(s);
    if (n > s.size()) return std::unexpected(sstable_corruption());
    if (addrs) addrs->clear();
    uint64_t start = read_leb128(s);
    uint64_t ord = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (s.empty()) return std::unexpected(sstable_corruption());
      const uint64_t len = read_leb128(s);
      ord += read_leb128(s);
      if (addrs) addrs->push_back(BlockAddr{start, start + len, ord});
      start += len;
    }
    return std::pair(s, static_cast<size_t>(n));
  }
  return std::pair(s, SIZE_MAX);
}

// The next key of a block: the bytes it keeps of the key before and the bytes it adds.
bool next_delta(ByteSpan& s, uint64_t& keep, ByteSpan& add) {
  const uint8_t h = s[0];
  s = s.subspan(1);
  uint64_t add_len;
  if (h == 1) {
    keep = read_leb128(s);
    add_len = read_leb128(s);
  } else {
    keep = h & 0x0F;
    add_len = h >> 4;
  }
  if (add_len > s.size()) return false;
  add = s.first(add_len);
  s = s.subspan(add_len);
  return true;
}

bool less(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Where a search for a key through the keys of a block ended: at the key's ordinal, at a key past
// it (absent), or at the block's end with nothing decided.
struct KeySearch {
  bool decided = false;
  std::optional<uint64_t> ord;
};

// Searches the keys s of a block for key, ord being the ordinal of the first of them and, at the
// block's end, of the key after them. The keys
// are never built: `match` is how far the key before s agrees with the target (all keys before
// lie below it), previous_len its length (both 0 at a block's start), and a key's delta against
// the previous one tells on which side of the target it lies.
IoResult<KeySearch> search_keys(ByteSpan s, ByteSpan key, size_t match, size_t previous_len,
                                uint64_t& ord) {
  while (!s.empty()) {
    uint64_t keep;
    ByteSpan add;
    if (!next_delta(s, keep, add) || keep > previous_len)
      return std::unexpected(sstable_corruption());
    previous_len = keep + add.size();
    if (keep < match) return KeySearch{true, {}};  // differs from the target where the previous did not
    if (keep == match) {
      const ByteSpan rest = key.subspan(match);
      const size_t n = std::min(add.size(), rest.size());
      const size_t same = static_cast<size_t>(
          std::mismatch(add.begin(), add.begin() + static_cast<long>(n), rest.begin()).first -
          add.begin());
      if (same == add.size()) {
        if (same == rest.size()) return KeySearch{true, ord};
        match += same;  // a proper prefix of the target: still below it
      } else if (same == rest.size() || add[same] > rest[same]) {
        return KeySearch{true, {}};
      } else {
        match += same;
      }
    }
    ++ord;
  }
  return KeySearch{};
}

// Walks the keys s of a block, key holding the key before them (empty at a block's start), until
// skip more keys were read: the key is then in `key`. False at the block's end.
IoResult<bool> skip_keys(ByteSpan s, std::vector<uint8_t>& key, uint64_t& skip) {
  while (!s.empty()) {
    uint64_t keep;
    ByteSpan add;
    if (!next_delta(s, keep, add) || keep > key.size())
      return std::unexpected(sstable_corruption());
    key.resize(keep);
    key.insert(key.end(), add.begin(), add.end());
    if (skip-- == 0) return true;
  }
  return false;
}

constexpr size_t kRestartEvery = 16;

}  // namespace

// A block as the lookups keep it: its keys, and every kRestartEvery-th key from the first written
// out, with where the key after it starts. Restarts are only made for a block whose keys all
// decode and each follow the one before: a search from a restart then ends as one from the block's
// first key would, and a damaged block is searched from its first key, as the stream reads it.
struct SSTable::DecodedBlock {
  OwnedBytes bytes;        // the decompressed block, or the plain block in the table
  size_t owned_bytes = 0;  // what bytes holds of its own (a decompressed block)
  ByteSpan keys;           // the keys, within bytes
  std::vector<uint32_t> restart_next;  // where the key after each restart starts in keys
  std::vector<uint32_t> restart_end;   // where each restart's key ends in restart_keys
  std::vector<uint8_t> restart_keys;

  size_t restarts() const { return restart_next.size(); }
  ByteSpan restart_key(size_t r) const {
    const size_t begin = r == 0 ? 0 : restart_end[r - 1];
    return ByteSpan(restart_keys).subspan(begin, restart_end[r] - begin);
  }
  size_t cost() const {
    return sizeof(*this) + owned_bytes + restart_keys.size() +
           sizeof(uint32_t) * 2 * restart_next.size();
  }

  void make_restarts() {
    std::vector<uint8_t> key;
    ByteSpan s = keys;
    for (size_t i = 0; !s.empty(); ++i) {
      uint64_t keep;
      ByteSpan add;
      const bool follows =
          next_delta(s, keep, add) &&
          (i == 0 ? keep == 0
                  : keep <= key.size() && !add.empty() && (keep == key.size() || add[0] > key[keep]));
      if (!follows) {
        restart_next.clear();
        restart_end.clear();
        restart_keys.clear();
        return;
      }
      key.resize(keep);
      key.insert(key.end(), add.begin(), add.end());
      if (i % kRestartEvery == 0) {
        restart_next.push_back(static_cast<uint32_t>(keys.size() - s.size()));
        restart_keys.insert(restart_keys.end(), key.begin(), key.end());
        restart_end.push_back(static_cast<uint32_t>(restart_keys.size()));
      }
    }
  }
};

struct SSTable::BlockCache {
  explicit BlockCache(size_t bytes) : blocks(bytes) {}
  std::mutex mutex;
  LruCache<std::shared_ptr<const DecodedBlock>> blocks;  // by block number
};

BlockReader& BlockReader::operator=(BlockReader&& o) noexcept {
  source_ = std::move(o.source_);
  const bool own = o.buffer_ == &o.own_buffer_;
  own_buffer_ = std::move(o.own_buffer_);
  buffer_ = own ? &own_buffer_ : o.buffer_;
  block_ = {};
  return *this;
}

IoResult<bool> BlockReader::read_block() {
  block_ = {};
  if (source_.empty()) return false;
  if (source_.size() < 4) return std::unexpected(unexpected_eof("failed to read block_len"));
  uint32_t len = load_u32_le(source_.data());
  source_.advance(4);
  if (len < 2) return false;
  if (source_.size() < len) {
    return std::unexpected(unexpected_eof("failed to read block content"));
  }
  const uint8_t flag = source_[0];
  std::span<const uint8_t> content = source_.span().subspan(1, len - 1);
  if (flag == 1) {
    unsigned long long declared = ZSTD_getFrameContentSize(content.data(), content.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR) {
      return std::unexpected(IoError::custom(IoErrorKind::Other, "Unknown frame descriptor"));
    }
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > kSSTableMaxBlockContent) {
      return std::unexpected(invalid_data("sstable block declares " + std::to_string(declared) +
                                          " bytes, more than a block can hold"));
    }
    const size_t capacity = declared == ZSTD_CONTENTSIZE_UNKNOWN ? size_t{1} << 20 : declared;
    if (buffer_->size() < capacity) buffer_->resize(capacity);
    // One decompression context per thread: creating one per block costs more than the block.
    thread_local std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(),
                                                                        ZSTD_freeDCtx);
    if (!dctx) panic("zstd returned null pointer when creating new context");
    const size_t n = ZSTD_decompressDCtx(dctx.get(), buffer_->data(), capacity, content.data(),
                                         content.size());
    if (ZSTD_isError(n)) {
      return std::unexpected(IoError::custom(IoErrorKind::Other, ZSTD_getErrorName(n)));
    }
    block_ = std::span<const uint8_t>(buffer_->data(), n);
  } else {
    // The source stays alive with the reader, so a plain block is read where it lies.
    block_ = content;
  }
  source_.advance(len);
  return true;
}

bool SSTableStreamer::fail(IoError e) {
  error_ = std::move(e);
  done_ = true;
  return false;
}

bool SSTableStreamer::next_block() {
  auto loaded = reader_.read_block();
  if (!loaded) return fail(loaded.error());
  if (!*loaded) {
    done_ = true;
    return false;
  }
  auto split = split_block(reader_.block(), kind_, &offsets_, &addrs_);
  if (!split) return fail(split.error());
  keys_ = split->first;
  expected_keys_ = split->second;
  index_ = SIZE_MAX;  // no key of this block yet
  in_block_ = true;
  return true;
}

bool SSTableStreamer::advance() {
  if (done_) return false;
  for (;;) {
    if (!in_block_ && !next_block()) return false;
    const size_t at = index_ + 1;  // the number of the key about to be read (wraps to 0)
    if (keys_.empty()) {
      if (expected_keys_ != SIZE_MAX && at != expected_keys_) return fail(sstable_corruption());
      in_block_ = false;
      continue;
    }
    if (at >= expected_keys_) return fail(sstable_corruption());  // a key without a value
    uint64_t keep;
    ByteSpan add;
    if (!next_delta(keys_, keep, add)) return fail(sstable_corruption());
    // Each key must follow the one before it, also across a block boundary.
    if (at == 0) {
      if (keep != 0) return fail(sstable_corruption());
      if (has_key_ && !less(key_, add)) return fail(sstable_corruption());
      key_.assign(add.begin(), add.end());
    } else {
      if (keep > key_.size()) return fail(sstable_corruption());
      const bool increases = keep == key_.size() ? !add.empty() : !add.empty() && add[0] > key_[keep];
      if (!increases) return fail(sstable_corruption());
      key_.resize(keep);
      key_.insert(key_.end(), add.begin(), add.end());
    }
    has_key_ = true;
    index_ = at;
    ord_ = next_ord_++;
    if (lower_) {
      if (less(key_, *lower_)) continue;
      lower_.reset();
    }
    if (upper_ && !less(key_, *upper_)) {
      done_ = true;
      return false;
    }
    return true;
  }
}

IoResult<SSTableIndex> SSTableIndex::load_v2(OwnedBytes index) {
  SSTableStreamer s;
  s.reader_ = BlockReader(std::move(index));
  s.kind_ = SSTableValueKind::BlockAddr;
  std::vector<V2Entry> entries;
  while (s.advance()) entries.push_back({s.key(), s.block_addr()});
  if (s.error()) return std::unexpected(*s.error());
  SSTableIndex out;
  out.repr_ = std::move(entries);
  return out;
}

IoResult<SSTableIndex> SSTableIndex::load_v3(OwnedBytes index, uint64_t fst_len) {
  if (fst_len > index.size()) return std::unexpected(sstable_corruption());
  auto fst = Fst::open(index.slice(0, fst_len));
  if (!fst) return std::unexpected(sstable_corruption());
  auto store = BlockAddrStore::open(index.slice_from(fst_len));
  if (!store) return std::unexpected(sstable_corruption());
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
      return less(e.last_key, k);
    });
    if (it == v2->end()) return std::optional<uint64_t>{};
    return std::optional<uint64_t>(static_cast<uint64_t>(it - v2->begin()));
  }
  if (auto* v3 = std::get_if<std::pair<Fst, BlockAddrStore>>(&repr_)) {
    auto hit = v3->first.lower_bound(key);
    if (!hit) return std::unexpected(sstable_corruption());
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

IoResult<SSTable> SSTable::open(OwnedBytes bytes, SSTableValueKind kind, size_t cache_bytes) {
  if (bytes.size() < 20) return std::unexpected(unexpected_eof("failed to fill whole buffer"));
  const uint8_t* footer = bytes.data() + bytes.size() - 20;
  uint64_t index_offset = load_u64_le(footer);
  uint64_t num_keys = load_u64_le(footer + 8);
  uint32_t version = load_u32_le(footer + 16);
  if (version != 2 && version != 3) {
    return std::unexpected(invalid_data(
        "Unsuported sstable version, expected one of [2, 3], found " + std::to_string(version)));
  }
  if (index_offset > bytes.size() - 20) return std::unexpected(sstable_corruption());
  SSTable t;
  t.data_ = bytes.slice(0, index_offset);
  OwnedBytes index = bytes.slice(index_offset, bytes.size() - 20);
  t.num_keys_ = num_keys;
  t.kind_ = kind;
  if (cache_bytes > 0) t.cache_ = std::make_shared<BlockCache>(cache_bytes);
  if (version == 2) {
    auto idx = SSTableIndex::load_v2(index);
    if (!idx) return std::unexpected(sstable_corruption());
    t.index_ = std::move(*idx);
    return t;
  }
  if (index.size() < 8) return std::unexpected(sstable_corruption());
  uint64_t fst_len = load_u64_le(index.data() + index.size() - 8);
  if (fst_len == 0) {
    t.index_ = SSTableIndex::single(BlockAddr{0, index_offset, 0});
    return t;
  }
  auto idx = SSTableIndex::load_v3(index.slice(0, index.size() - 8), fst_len);
  if (!idx) return std::unexpected(sstable_corruption());
  t.index_ = std::move(*idx);
  return t;
}

IoResult<std::optional<BlockAddr>> SSTable::checked_block(uint64_t block) const {
  auto addr = index_.get_block(block);
  if (!addr) return std::unexpected(addr.error());
  if (!*addr) return std::unexpected(sstable_corruption());
  if ((*addr)->byte_start > (*addr)->byte_end || (*addr)->byte_end > data_.size()) {
    return std::unexpected(sstable_corruption());
  }
  return addr;
}

SSTableStreamer SSTable::stream(std::optional<std::vector<uint8_t>> lower,
                                std::optional<std::vector<uint8_t>> upper) const {
  SSTableStreamer s;
  s.kind_ = kind_;
  uint64_t start = 0;
  if (lower) {
    auto block = index_.locate_with_key(*lower);
    if (!block) {
      s.fail(block.error());
      return s;
    }
    if (!*block) {
      s.done_ = true;  // every key lies below the bound
      return s;
    }
    auto addr = checked_block(**block);
    if (!addr) {
      s.fail(addr.error());
      return s;
    }
    start = (*addr)->byte_start;
    s.next_ord_ = (*addr)->first_ordinal;
  }
  s.reader_ = BlockReader(data_.slice_from(start));
  s.lower_ = std::move(lower);
  s.upper_ = std::move(upper);
  return s;
}

size_t SSTable::cached_bytes() const {
  if (!cache_) return 0;
  std::lock_guard lock(cache_->mutex);
  return cache_->blocks.cost();
}

IoResult<std::shared_ptr<const SSTable::DecodedBlock>> SSTable::decoded_block(
    uint64_t block, const BlockAddr& addr) const {
  if (!cache_) return nullptr;
  {
    std::lock_guard lock(cache_->mutex);
    if (const auto* hit = cache_->blocks.get(block)) return *hit;
  }
  std::vector<uint8_t> buffer;
  BlockReader reader(data_.slice(addr.byte_start, addr.byte_end), &buffer);
  auto loaded = reader.read_block();
  if (!loaded) return std::unexpected(loaded.error());
  auto decoded = std::make_shared<DecodedBlock>();
  if (*loaded) {
    if (!reader.exhausted()) return nullptr;
    const ByteSpan content = reader.block();
    if (content.data() == buffer.data()) {
      buffer.resize(content.size());
      buffer.shrink_to_fit();
      decoded->owned_bytes = buffer.capacity();
      decoded->bytes = OwnedBytes::from_vector(std::move(buffer));
    } else {
      decoded->bytes = data_.slice(static_cast<size_t>(content.data() - data_.data()),
                                   static_cast<size_t>(content.data() - data_.data()) + content.size());
    }
    auto split = split_block(decoded->bytes.span(), kind_, nullptr, nullptr);
    if (!split) return std::unexpected(split.error());
    decoded->keys = split->first;
    decoded->make_restarts();
  }
  std::lock_guard lock(cache_->mutex);
  cache_->blocks.put(block, decoded, decoded->cost());
  return decoded;
}

IoResult<std::optional<uint64_t>> SSTable::term_ord(std::span<const uint8_t> key) const {
  using Out = std::optional<uint64_t>;
  auto block_no = index_.locate_with_key(key);
  if (!block_no) return std::unexpected(block_no.error());
  if (!*block_no) return Out{};
  auto addr = checked_block(**block_no);
  if (!addr) return std::unexpected(addr.error());
  const uint64_t first = (*addr)->first_ordinal;
  auto decoded = decoded_block(**block_no, **addr);
  if (!decoded) return std::unexpected(decoded.error());
  if (const DecodedBlock* b = decoded->get()) {
    // From the last restart below the key, as a search from the first key would pass it.
    size_t r = 0;
    for (size_t count = b->restarts(); count > 0;) {
      const size_t half = count / 2;
      if (!less(key, b->restart_key(r + half))) {
        r += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    uint64_t ord = first;
    if (r == 0) {
      auto found = search_keys(b->keys, key, 0, 0, ord);
      if (!found) return std::unexpected(found.error());
      return found->ord;
    }
    const ByteSpan below = b->restart_key(r - 1);
    ord += (r - 1) * kRestartEvery;
    if (std::equal(below.begin(), below.end(), key.begin(), key.end())) return Out(ord);
    const size_t match = static_cast<size_t>(
        std::mismatch(below.begin(), below.end(), key.begin(), key.end()).first - below.begin());
    ++ord;
    auto found =
        search_keys(b->keys.subspan(b->restart_next[r - 1]), key, match, below.size(), ord);
    if (!found) return std::unexpected(found.error());
    return found->ord;
  }
  thread_local std::vector<uint8_t> buffer;
  BlockReader reader(data_.slice((*addr)->byte_start, (*addr)->byte_end), &buffer);
  uint64_t ord = first;
  for (;;) {
    auto loaded = reader.read_block();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return Out{};
    auto split = split_block(reader.block(), kind_, nullptr, nullptr);
    if (!split) return std::unexpected(split.error());
    auto found = search_keys(split->first, key, 0, 0, ord);
    if (!found) return std::unexpected(found.error());
    if (found->decided) return found->ord;
  }
}

IoResult<std::optional<std::vector<uint8_t>>> SSTable::ord_to_term(uint64_t ord) const {
  using Out = std::optional<std::vector<uint8_t>>;
  if (ord >= num_keys_) return Out{};
  auto block_no = index_.locate_with_ord(ord);
  if (!block_no) return std::unexpected(block_no.error());
  auto addr = checked_block(*block_no);
  if (!addr) return std::unexpected(addr.error());
  if ((*addr)->first_ordinal > ord) return std::unexpected(sstable_corruption());
  uint64_t skip = ord - (*addr)->first_ordinal;
  std::vector<uint8_t> key;
  auto decoded = decoded_block(*block_no, **addr);
  if (!decoded) return std::unexpected(decoded.error());
  if (const DecodedBlock* b = decoded->get()) {
    ByteSpan keys = b->keys;
    if (b->restarts() > 0) {
      const size_t r = static_cast<size_t>(std::min<uint64_t>(skip / kRestartEvery, b->restarts() - 1));
      const ByteSpan restart = b->restart_key(r);
      key.assign(restart.begin(), restart.end());
      skip -= r * kRestartEvery;
      if (skip == 0) return Out(std::move(key));
      --skip;
      keys = keys.subspan(b->restart_next[r]);
    }
    auto found = skip_keys(keys, key, skip);
    if (!found) return std::unexpected(found.error());
    if (!*found) return Out{};
    return Out(std::move(key));
  }
  thread_local std::vector<uint8_t> buffer;
  BlockReader reader(data_.slice((*addr)->byte_start, (*addr)->byte_end), &buffer);
  for (;;) {
    auto loaded = reader.read_block();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return Out{};
    auto split = split_block(reader.block(), kind_, nullptr, nullptr);
    if (!split) return std::unexpected(split.error());
    key.clear();
    auto found = skip_keys(split->first, key, skip);
    if (!found) return std::unexpected(found.error());
    if (*found) return Out(std::move(key));
  }
}

IoResult<std::optional<std::pair<uint64_t, uint64_t>>> SSTable::get_range(
    std::span<const uint8_t> key) const {
  using Out = std::optional<std::pair<uint64_t, uint64_t>>;
  if (kind_ != SSTableValueKind::Range) return Out{};
  SSTableStreamer s = stream(std::vector<uint8_t>(key.begin(), key.end()));
  if (s.advance() && std::equal(s.key().begin(), s.key().end(), key.begin(), key.end())) {
    return Out(s.range());
  }
  if (s.error()) return std::unexpected(*s.error());
  return Out{};
}

}  // namespace quernix
