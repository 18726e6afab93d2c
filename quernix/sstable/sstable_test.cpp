/*
 * Builds tables in memory with SSTableWriter, opens them with SSTable, and checks both the exact
 * bytes and the answers to lookups by key, by ordinal and by streaming. Expected answers come from
 * sorted key lists kept beside the table, where a key's position is its ordinal. Other tests alter
 * finished tables or assemble blocks by hand, and require the damage to surface as an error value.
 * The block address store, the block reader and the block cache have tests of their own. Random
 * input comes from fixed seeds, so a failure repeats.
 */
#include "quernix/sstable/sstable.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <map>
#include <set>
#include <random>

#include "quernix/common/vint.h"
#include "quernix/sstable/sstable_writer.h"

namespace quernix {
namespace {

using Bytes = std::vector<uint8_t>;

std::vector<uint8_t> sstable_bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The span borrows the string's memory. A call such as as_span("a") points into a temporary that
// lives until the end of the full expression, so the result may be passed on but not kept.
std::span<const uint8_t> as_span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Keys must come strictly increasing: a refused key fails the calling test but the table is still
// finished from the others. With all keys accepted, keys[i] has ordinal i.
Bytes write_unit(const std::vector<std::string>& keys) {
  SSTableWriter w(std::make_unique<UnitValueWriter>());
  for (const auto& k : keys) EXPECT_TRUE(w.insert(k));
  return w.finish().value();
}

// The 32 bytes are 4 of end marker, 8 of FST length, 8 of index offset, 8 of key count and 4 of
// version.
TEST(SSTableTest, EmptyTableIs32Bytes) {
  Bytes t = write_unit({});
  Bytes expected(4, 0);                      // end marker
  Bytes rest(8, 0);                          // F = 0
  expected.insert(expected.end(), rest.begin(), rest.end());
  append_u64_le(4, expected);                // index offset
  append_u64_le(0, expected);                // key count
  append_u32_le(3, expected);
  EXPECT_EQ(t, expected);
  auto table = SSTable::open(OwnedBytes::from_vector(t), SSTableValueKind::Unit).value();
  EXPECT_FALSE(table.term_ord(std::string_view("a")).value());
  // With no FST the index still answers with one block, which reaches up to the index offset, here
  // 4.
  EXPECT_EQ(table.index().get_block_with_key(as_span("a")).value()->byte_end, 4u);
}

TEST(SSTableTest, BlockBytesOfSmallTables) {
  // One key "abc": L = 1 + 1 + 3 = 5, flag 0, header keep 0 add 3 (0x30), the bytes.
  Bytes t = write_unit({"abc"});
  EXPECT_EQ(Bytes(t.begin(), t.begin() + 9), (Bytes{5, 0, 0, 0, 0, 0x30, 'a', 'b', 'c'}));
  // A 20-byte key sharing 3 bytes: 0x01, LEB 3, LEB 17, then 17 bytes.
  Bytes two = write_unit({"abc", "abc" + std::string(17, 'z')});
  Bytes tail = {0x01, 3, 17};
  EXPECT_TRUE(std::search(two.begin(), two.end(), tail.begin(), tail.end()) != two.end());
}

// The content is one byte past the 2,048 limit, so compression is tried, but random bytes do not
// shrink and the writer falls back to the plain form with flag 0.
TEST(SSTableTest, IncompressibleLargeBlockStaysPlain) {
  std::mt19937 rng(1);
  std::string key;
  for (int i = 0; i < 2045; ++i) key += static_cast<char>(rng());
  Bytes t = write_unit({key});  // header 0x01, LEB 0, LEB 2045 (2 bytes): 2049 bytes of content
  // The stored length counts the flag byte too: 2049 + 1.
  EXPECT_EQ(load_u32_le(t.data()), 2050u);
  EXPECT_EQ(t[4], 0);
  auto table = SSTable::open(OwnedBytes::from_vector(t), SSTableValueKind::Unit).value();
  EXPECT_EQ(table.term_ord(as_span(key)).value(), 0u);
}

TEST(SSTableTest, LookupsByKeyAndOrdinalMatchAMap) {
  std::mt19937 rng(2);
  // The two small sizes fit in one block and so have no FST. From 3,000 keys on, at 2 bytes or
  // more per key, the 4,000-byte limit forces several blocks and the lookups go through the index.
  for (size_t n : {1u, 50u, 3000u, 40000u}) {
    std::map<std::string, int> m;
    while (m.size() < n) {
      std::string k = "k" + std::to_string(rng() % (n * 10));
      // Runs of up to 39 equal characters produce lengths of 16 and more, which need the long form
      // of the key header.
      if (rng() % 4 == 0) k += std::string(rng() % 40, 'x');
      m[k] = 0;
    }
    std::vector<std::string> keys;
    for (const auto& [k, _] : m) keys.push_back(k);
    auto table = SSTable::open(OwnedBytes::from_vector(write_unit(keys)), SSTableValueKind::Unit).value();
    ASSERT_EQ(table.num_keys(), n);
    for (size_t i = 0; i < keys.size(); i += (n > 5000 ? 31 : 1)) {
      ASSERT_EQ(table.term_ord(as_span(keys[i])).value(), i) << keys[i];
      auto term = table.ord_to_term(i).value();
      ASSERT_TRUE(term);
      ASSERT_EQ(std::string(term->begin(), term->end()), keys[i]);
    }
    for (int probe = 0; probe < 200; ++probe) {
      // Stored keys consist of "k", digits and "x", so a probe ending in "q" can never be present.
      std::string q = "k" + std::to_string(rng() % (n * 10)) + "q";
      ASSERT_FALSE(table.term_ord(as_span(q)).value());
    }
    // An ordinal one past the last is a successful lookup with an empty result, not an error.
    EXPECT_FALSE(table.ord_to_term(n).value());
    size_t count = 0;
    auto all = table.stream();
    while (all.advance()) {
      ASSERT_EQ(std::string(all.key().begin(), all.key().end()), keys[all.term_ord()]);
      ASSERT_EQ(all.term_ord(), count++);
    }
    EXPECT_FALSE(all.error());
    EXPECT_EQ(count, n);
  }
}

TEST(SSTableTest, RangeValuesRoundTrip) {
  auto values = std::make_unique<RangeValueWriter>();
  // The writer takes ownership of the value writer, so this raw pointer is good only as long as w
  // lives.
  RangeValueWriter* ranges = values.get();
  SSTableWriter w(std::move(values));
  std::vector<std::string> keys;
  uint64_t offset = 0;
  for (int i = 0; i < 5000; ++i) {
    keys.push_back("col" + std::to_string(100000 + i));
    // The range goes in before its key, because insert may close the block and serialize the
    // values gathered so far; a range written afterwards would land in the next block. Lengths run
    // from 0 to 12, so empty ranges are covered as well.
    ranges->write(offset, offset + static_cast<uint64_t>(i % 13));
    offset += static_cast<uint64_t>(i % 13);
    ASSERT_TRUE(w.insert(keys.back()));
  }
  // A gap of one byte after the last range must be refused. The throw comes before anything is
  // stored, so the table can still be finished below.
  EXPECT_THROW(ranges->write(offset + 1, offset + 2), Panic);
  auto table = SSTable::open(OwnedBytes::from_vector(w.finish().value()), SSTableValueKind::Range).value();
  uint64_t expect = 0;
  for (int i = 0; i < 5000; ++i) {
    auto r = table.get_range(as_span(keys[static_cast<size_t>(i)])).value();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->first, expect);
    ASSERT_EQ(r->second, expect + static_cast<uint64_t>(i % 13));
    expect = r->second;
  }
}

TEST(SSTableTest, KeysMustIncreaseAlsoAcrossBlocks) {
  SSTableWriter w(std::make_unique<UnitValueWriter>());
  ASSERT_TRUE(w.insert(std::string_view("b")));
  auto r = w.insert(std::string_view("a"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
  // The message prints key bytes in decimal: 'b' is 98 and 'a' is 97.
  EXPECT_EQ(r.error().message(), "Keys should be increasing. ([98] > [97])");
  ASSERT_TRUE(w.insert(std::string_view("c")));  // the refused key left nothing behind

  // Fill a block, then go back below its last key with the first key of the next block.
  SSTableWriter blocks(std::make_unique<UnitValueWriter>());
  std::string key = "m";
  while (blocks.num_keys() < 500) {
    key += "x";
    ASSERT_TRUE(blocks.insert(key));
  }
  auto back = blocks.insert(std::string_view("a"));
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().kind(), IoErrorKind::InvalidData);
}

// Blocks copied from two tables, "b..." keys then "a..." keys, behind one single-block index.
Bytes backwards_table() {
  // Cuts the first block out of a finished table: the 4-byte length plus as many bytes as it
  // states. For "b1" and "b2" that is 4 + 6: the flag, three bytes for the first key, and two for
  // the second, which shares the "b".
  auto block_of = [](const std::string& k) {
    Bytes t = write_unit({k + "1", k + "2"});
    return Bytes(t.begin(), t.begin() + 4 + load_u32_le(t.data()));
  };
  Bytes data = block_of("b");
  Bytes second = block_of("a");
  data.insert(data.end(), second.begin(), second.end());
  append_u32_le(0, data);
  const uint64_t index_offset = data.size();
  // An FST length of 0 marks the index as single-block, so nothing in the index reveals that two
  // blocks precede it. The index offset is 10 + 10 + 4 = 24.
  append_u64_le(0, data);
  append_u64_le(index_offset, data);
  append_u64_le(4, data);
  append_u32_le(3, data);
  return data;
}

TEST(SSTableTest, GoldenBytesOfSmallTables) {
  EXPECT_EQ(write_unit({}), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}));
  // Each key extends the one before by a byte, so the headers show keep in the low half and add in
  // the high half: 0x10, 0x11, 0x12. The twelfth byte already belongs to the end marker.
  auto t = write_unit({"a", "ab", "abc"});
  EXPECT_EQ(std::vector<uint8_t>(t.begin(), t.begin() + 12),
            (std::vector<uint8_t>{7, 0, 0, 0, 0, 0x10, 0x61, 0x11, 0x62, 0x12, 0x63, 0}));
  std::string long_key(20, 'k');
  // Only 3 bytes are added, but the 20 shared ones do not fit in four bits, so the second key
  // takes the long form.
  auto t2 = write_unit({long_key, long_key + "xyz"});
  // Block: length, flag, first key (01 00 14 + 20 bytes), second key 01 14 03 "xyz".
  std::vector<uint8_t> second(t2.begin() + 5 + 3 + 20, t2.begin() + 5 + 3 + 20 + 6);
  EXPECT_EQ(second, (std::vector<uint8_t>{0x01, 0x14, 0x03, 'x', 'y', 'z'}));
}

TEST(SSTableStreamerTest, StreamsManyBlocksWithBounds) {
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) {
    char buf[32];
    // Zero padding makes byte order equal to numeric order, so the keys are generated already
    // sorted. Key i ends in i * 3, which leaves gaps for bounds that match no key.
    std::snprintf(buf, sizeof buf, "term-%06d", i * 3);
    keys.push_back(buf);
  }
  auto bytes = write_unit(keys);
  auto table = SSTable::open(OwnedBytes::from_vector(bytes), SSTableValueKind::Unit);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->num_keys(), keys.size());
  auto all = table->stream();
  size_t n = 0;
  while (all.advance()) {
    ASSERT_EQ(std::string(all.key().begin(), all.key().end()), keys[n]);
    ASSERT_EQ(all.term_ord(), n);
    ++n;
  }
  EXPECT_FALSE(all.error());
  EXPECT_EQ(n, keys.size());
  // A lower bound between keys: the first key returned carries its true ordinal.
  auto part = table->stream(sstable_bytes_of("term-003001"), sstable_bytes_of("term-003009"));
  std::vector<uint64_t> ords;
  while (part.advance()) ords.push_back(part.term_ord());
  // The first key at or above 3001 is 3003, ordinal 1001, followed by 3006. The key 3009 exists
  // with ordinal 1003 but is left out, so the upper bound is exclusive.
  EXPECT_EQ(ords, (std::vector<uint64_t>{1001, 1002}));
  EXPECT_EQ(*table->ord_to_term(4999), std::optional(sstable_bytes_of(keys[4999])));
  EXPECT_FALSE(table->ord_to_term(5000)->has_value());
  // The index picks the first block to read; the last key and a bound above every key.
  auto last = table->stream(sstable_bytes_of("term-014997"));
  ASSERT_TRUE(last.advance());
  // 4999 * 3 = 14997, so the bound equals the last key, and a lower bound includes its own key.
  EXPECT_EQ(last.term_ord(), 4999u);
  EXPECT_FALSE(last.advance());
  auto beyond = table->stream(sstable_bytes_of("zzz"));
  EXPECT_FALSE(beyond.advance());
  EXPECT_FALSE(beyond.error());
}

TEST(SSTableStreamerTest, DamageIsAnErrorNotAnEnd) {
  auto version4 = write_unit({"a"});
  // The version is the last four bytes, little-endian, so its low byte sits 4 from the end.
  version4[version4.size() - 4] = 4;
  auto r = SSTable::open(OwnedBytes::from_vector(version4), SSTableValueKind::Unit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Unsuported sstable version, expected one of [2, 3], found 4");
  // The footer takes 20 bytes; 19 cannot hold one.
  EXPECT_FALSE(SSTable::open(OwnedBytes::from_vector(std::vector<uint8_t>(19, 0)), SSTableValueKind::Unit));

  struct Case {
    const char* name;
    std::vector<uint8_t> table;
  };
  // Byte positions in this table: 0 to 3 length, 4 flag, 5 and 6 "a", 7 and 8 the header and added
  // byte of "ab", 9 and 10 those of "b". The cases below each patch one of them.
  auto good = write_unit({"a", "ab", "b"});
  auto compressed_flag = good;
  compressed_flag[4] = 1;  // the content is no zstd frame
  auto bad_keep = good;
  bad_keep[7] = 0x15;  // keep 5 of a 2-byte previous key
  auto bad_order = good;
  bad_order[10] = 0x61;  // "b" becomes "a", not after "ab"
  auto cut = good;
  cut[0] = 200;  // block longer than the data
  for (const Case& c : std::vector<Case>{{"zstd", compressed_flag}, {"keep", bad_keep}, {"order", bad_order}, {"cut", cut}}) {
    auto t = SSTable::open(OwnedBytes::from_vector(c.table), SSTableValueKind::Unit);
    // Opening succeeds although a block is damaged; the fault shows only once the stream reads
    // that block.
    ASSERT_TRUE(t) << c.name;
    auto s = t->stream();
    while (s.advance()) {
    }
    // advance() returns false both at the end and on damage, so a caller must ask error() to tell
    // a complete stream from a broken one.
    EXPECT_TRUE(s.error()) << c.name;
  }
}

TEST(SSTableStreamerTest, KeysGoingBackwardsAcrossBlocksAreCorruption) {
  auto damaged = SSTable::open(OwnedBytes::from_vector(backwards_table()), SSTableValueKind::Unit).value();
  auto s = damaged.stream();
  std::vector<std::string> seen;
  while (s.advance()) seen.emplace_back(s.key().begin(), s.key().end());
  // Keys before the damage are still delivered; the stream stops at "a1", which is below "b2".
  EXPECT_EQ(seen, (std::vector<std::string>{"b1", "b2"}));
  ASSERT_TRUE(s.error());
  EXPECT_EQ(s.error()->message(), "SSTable corruption");
  EXPECT_FALSE(s.advance());  // and it stays ended
  EXPECT_TRUE(s.error());
}

TEST(BlockAddrStoreTest, GroupsOf128AndOrdinalLocation) {
  // 128 and 129 stand on either side of a group boundary.
  for (size_t n : {1u, 2u, 128u, 129u, 1000u}) {
    std::mt19937 rng(static_cast<uint32_t>(n));
    BlockAddrStoreWriter w;
    std::vector<BlockAddr> addrs;
    uint64_t byte = 0, ord = 0;
    for (size_t i = 0; i < n; ++i) {
      // Each block starts where the previous one ended, and first ordinals grow by 1 to 300, so no
      // two blocks share one.
      BlockAddr a{byte, byte + 100 + rng() % 4000, ord};
      byte = a.byte_end;
      ord += 1 + rng() % 300;
      addrs.push_back(a);
      w.push(a);
    }
    Bytes bytes;
    w.serialize(bytes);
    auto store = BlockAddrStore::open(OwnedBytes::from_vector(bytes)).value();
    // Rounds up: 128 blocks make one group, 129 make two, 1000 make eight.
    EXPECT_EQ(store.group_count(), (n + 127) / 128);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(store.block_meta(i).value(), addrs[i]) << n << " " << i;
      ASSERT_EQ(store.locate_with_ord(addrs[i].first_ordinal).value(), i);
      if (addrs[i].first_ordinal > 0 && i > 0) {
        // The ordinal just below a block's first one is the last ordinal of the block before it.
        ASSERT_EQ(store.locate_with_ord(addrs[i].first_ordinal - 1).value(), i - 1);
      }
    }
    EXPECT_FALSE(store.block_meta(n).value());
  }
}

TEST(SSTableTest, DamagedTablesGiveErrorsNeverBadReads) {
  std::vector<std::string> keys;
  // The numbers have no leading zeros, so their text order differs from numeric order; sorting and
  // removing duplicates gives the strictly increasing keys the writer demands.
  for (int i = 0; i < 3000; ++i) keys.push_back("key" + std::to_string(i * 7919 % 100003));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  const Bytes good = write_unit(keys);
  // Results are dropped on purpose: any answer or error will do, as long as damaged bytes cause
  // neither a crash nor an exception.
  auto probe = [&](const Bytes& b) {
    auto t = SSTable::open(OwnedBytes::from_vector(b), SSTableValueKind::Unit);
    if (!t) return;
    for (size_t i = 0; i < keys.size(); i += 97) {
      (void)t->term_ord(as_span(keys[i]));
      (void)t->ord_to_term(i);
    }
    auto s = t->stream();
    while (s.advance()) {
    }
  };
  // Every cut within the last 600 bytes is tried, which covers the footer and what lies just
  // before it; the next loop samples short beginnings.
  for (size_t len = good.size() > 600 ? good.size() - 600 : 0; len < good.size(); ++len) {
    probe(Bytes(good.begin(), good.begin() + static_cast<long>(len)));
  }
  for (size_t len = 0; len < 600; len += 7) probe(Bytes(good.begin(), good.begin() + static_cast<long>(len)));
  std::mt19937 rng(4);
  for (int i = 0; i < 400; ++i) {
    Bytes bad = good;
    // The mask is between 1 and 255, never 0, so the chosen byte is sure to change.
    bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    probe(bad);
  }
  Bytes v9 = good;
  v9[v9.size() - 4] = 9;
  EXPECT_EQ(SSTable::open(OwnedBytes::from_vector(v9), SSTableValueKind::Unit).error().message(),
            "Unsuported sstable version, expected one of [2, 3], found 9");
}

// The answer of a lookup as text, an error by its message.
template <class T>
std::string answer(const IoResult<std::optional<T>>& r) {
  // Three outcomes stay distinct: a failure, a successful search that found nothing, and a value.
  // An ordinal is printed as a number, a key as its bytes.
  if (!r) return "error: " + r.error().debug();
  if (!*r) return "none";
  if constexpr (std::is_same_v<T, uint64_t>) {
    return std::to_string(**r);
  } else {
    return std::string((*r)->begin(), (*r)->end());
  }
}

// Lookups through the block cache, the first in a block and those after, answer as a table
// without it does: on sound tables, with the cache smaller than the table, and on tables damaged
// anywhere (keys that do not increase, bad lengths, frames that do not decompress).
TEST(SSTableCacheTest, CachedLookupsAnswerAsUncachedOnes) {
  std::mt19937 rng(7);
  std::set<std::string> set;
  while (set.size() < 2500) {
    std::string k = "key" + std::to_string(rng() % 100000);
    // Some runs of random bytes, so that some blocks are stored plain.
    if (rng() % 3 == 0) {
      for (int i = 0; i < 30; ++i) k += static_cast<char>(rng());
    }
    set.insert(k);
  }
  const std::vector<std::string> keys(set.begin(), set.end());
  const Bytes good = write_unit(keys);
  std::vector<std::string> probes;
  for (size_t i = 0; i < keys.size(); i += 7) {
    probes.push_back(keys[i]);
    // A key with a byte appended sorts just after the original and one with its last byte removed
    // sorts before it, so misses fall close to stored keys.
    probes.push_back(keys[i] + "a");
    probes.push_back(keys[i].substr(0, keys[i].size() - 1));
  }
  probes.push_back("");
  probes.push_back("zzz");
  auto compare = [&](const Bytes& bytes, size_t cache_bytes) {
    // A cache size of 0 switches the cache off, which makes this table the reference.
    auto plain = SSTable::open(OwnedBytes::from_vector(bytes), SSTableValueKind::Unit, 0);
    auto cached = SSTable::open(OwnedBytes::from_vector(bytes), SSTableValueKind::Unit, cache_bytes);
    ASSERT_EQ(plain.has_value(), cached.has_value());
    if (!plain) return;
    // The second round repeats every lookup with whatever the first left in the cache, so hits are
    // compared as well as first reads.
    for (int round = 0; round < 2; ++round) {
      for (const auto& p : probes) {
        ASSERT_EQ(answer(cached->term_ord(p)), answer(plain->term_ord(p))) << p;
      }
      for (uint64_t ord = 0; ord <= keys.size(); ord += 3) {
        ASSERT_EQ(answer(cached->ord_to_term(ord)), answer(plain->ord_to_term(ord))) << ord;
      }
      EXPECT_LE(cached->cached_bytes(), cache_bytes);
    }
    EXPECT_EQ(plain->cached_bytes(), 0u);
  };
  compare(good, kSSTableBlockCacheBytes);
  compare(good, 20'000);  // a few blocks at a time
  for (int i = 0; i < 50; ++i) {
    Bytes bad = good;
    bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    compare(bad, kSSTableBlockCacheBytes);
  }
}

TEST(BlockReaderTest, FramesDeclaringHugeContentAreRefused) {
  // A real frame of 100 bytes, with its declared content size patched to 2^40.
  Bytes content(100, 'a');
  Bytes frame(ZSTD_compressBound(content.size()));
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // Pledging the size makes zstd record it in the frame header.
  ZSTD_CCtx_setPledgedSrcSize(cctx, content.size());
  size_t n = ZSTD_compress2(cctx, frame.data(), frame.size(), content.data(), content.size());
  ZSTD_freeCCtx(cctx);
  ASSERT_FALSE(ZSTD_isError(n));
  frame.resize(n);
  Bytes big_frame;
  {
    // Frame header: magic (4), descriptor (1), [window], content size field. Re-encode with an
    // 8-byte content size by building the header by hand.
    big_frame = {0x28, 0xB5, 0x2F, 0xFD, 0xE0 | 0x20};  // FCS 8 bytes, single segment
    append_u64_le(uint64_t{1} << 40, big_frame);
    // Skips the old header: 4 bytes of magic, the descriptor, a window byte when the
    // single-segment bit is clear, and the one-byte content size that is enough for 100.
    big_frame.insert(big_frame.end(), frame.begin() + 5 + (frame[4] & 0x20 ? 0 : 1) + 1, frame.end());
  }
  // Confirms that zstd itself reads 2^40 from the patched header, so the refusal below is about
  // the size and not an unreadable frame.
  ASSERT_EQ(ZSTD_getFrameContentSize(big_frame.data(), big_frame.size()), uint64_t{1} << 40);
  Bytes block;
  append_u32_le(static_cast<uint32_t>(big_frame.size() + 1), block);
  block.push_back(1);
  block.insert(block.end(), big_frame.begin(), big_frame.end());
  BlockReader reader(OwnedBytes::from_vector(block));
  auto r = reader.read_block();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("more than a block can hold"), std::string::npos);

  Bytes cut = {5, 0, 0};
  BlockReader short_len(OwnedBytes::from_vector(cut));
  EXPECT_EQ(short_len.read_block().error().message(), "failed to read block_len");
  // The length promises five bytes but only the flag and one byte follow.
  Bytes cut_content = {5, 0, 0, 0, 0, 'a'};
  BlockReader short_content(OwnedBytes::from_vector(cut_content));
  EXPECT_EQ(short_content.read_block().error().message(), "failed to read block content");
}

}  // namespace
}  // namespace quernix
