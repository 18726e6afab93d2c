/*
 * Exercises the doc store end to end on files held in memory: DocStoreWriter writes through a
 * MemoryWrite sink, and the bytes left in the shared MemoryFile are checked directly or reopened
 * with StoreReader. The tests pin down the byte layout, the rule that closes a block, caching,
 * stacking, and the errors that follow from a failing sink or damaged bytes. Some are repeated
 * with and without compression and the compressor thread. Random data comes from fixed seeds, so a
 * failure can be reproduced.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "quernix/store/block_codec.h"
#include "quernix/store/doc_store_writer.h"
#include "quernix/store/store_reader.h"

namespace quernix {
namespace {

using Bytes = std::vector<uint8_t>;

// A file in memory. `fail_after` bytes are accepted, then writes fail (or throw).
struct MemoryFile {
  Bytes bytes;
  bool terminated = false;
  // The limit applies to the total after a write, and a write that would pass it stores nothing.
  // The default never triggers; 0 refuses the first non-empty write.
  size_t fail_after = SIZE_MAX;
  bool throw_on_fail = false;
};

// The sink belongs to the writer and goes away with it, so the file is shared with the test, which
// reads the bytes and the terminated flag afterwards.
class MemoryWrite final : public TerminatingWrite {
 public:
  explicit MemoryWrite(std::shared_ptr<MemoryFile> file) : file_(std::move(file)) {}
  IoResult<size_t> write(std::span<const uint8_t> b) override {
    if (file_->bytes.size() + b.size() > file_->fail_after) {
      if (file_->throw_on_fail) throw std::runtime_error("disk on fire");
      return std::unexpected(IoError::custom(IoErrorKind::Other, "disk full"));
    }
    file_->bytes.insert(file_->bytes.end(), b.begin(), b.end());
    return b.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override {
    file_->terminated = true;
    return {};
  }

 private:
  std::shared_ptr<MemoryFile> file_;
};

DocStoreWriter make_writer(const std::shared_ptr<MemoryFile>& file, DocStoreCompression c, size_t block_size,
                           bool thread) {
  auto w = DocStoreWriter::create(WritePtr(std::make_unique<MemoryWrite>(file), 16), c, block_size, thread);
  EXPECT_TRUE(w);
  return std::move(*w);
}

StoreReader doc_store_open_store(const Bytes& bytes, size_t cache = 1) {
  auto r = StoreReader::open(FileSlice(OwnedBytes::from_vector(bytes)), cache);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return std::move(*r);
}

// Lists the bottom layer of the skip index, one checkpoint per block of the store. A decoding
// error ends the list just as the end of the layer does, so it shows only as a short list.
std::vector<Checkpoint> checkpoints(const StoreReader& reader) {
  std::vector<Checkpoint> out;
  LayerCursor cursor = reader.block_checkpoints();
  while (auto c = cursor.next()) {
    if (!*c) break;
    out.push_back(**c);
  }
  return out;
}

Bytes doc_store_record(size_t len, uint8_t fill) { return Bytes(len, fill); }

Bytes as_bytes(const OwnedBytes& b) { return b.to_vector(); }

struct Mode {
  DocStoreCompression compression;
  bool thread;
};
const Mode kModes[] = {{DocStoreCompression::None, false},
                       {DocStoreCompression::Lz4, false},
                       {DocStoreCompression::None, true},
                       {DocStoreCompression::Lz4, true}};

// Without a block to hand over, the thread is never started, so the four modes differ only in the
// compression byte.
TEST(DocStore, EmptyStoreIsOneByteAndTheFooter) {
  for (const Mode& m : kModes) {
    auto file = std::make_shared<MemoryFile>();
    DocStoreWriter w = make_writer(file, m.compression, 16384, m.thread);
    ASSERT_TRUE(w.close());
    // No documents means no layers: the index is the single byte 0x80, a variable-length 0. The
    // footer follows with version 1 in 4 bytes, the index offset 0 in 8 and the compression code;
    // its remaining 15 bytes are zero.
    Bytes expected{0x80, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(m.compression)};
    expected.resize(1 + 28, 0);
    EXPECT_EQ(file->bytes, expected);
    EXPECT_TRUE(file->terminated);
    StoreReader reader = doc_store_open_store(file->bytes);
    auto missing = reader.get_document_bytes(0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "An invalid argument was passed: 'Failed to lookup Doc #0.'");
    EXPECT_FALSE(reader.iter_alive_documents().next());
  }
}

TEST(DocStore, UncompressedBlockLayout) {
  auto file = std::make_shared<MemoryFile>();
  DocStoreWriter w = make_writer(file, DocStoreCompression::None, 16384, false);
  ASSERT_TRUE(w.store_bytes(Bytes{0xAA, 0xBB}));
  ASSERT_TRUE(w.store_bytes(Bytes{0xCC}));
  ASSERT_TRUE(w.close());
  // Records AA BB and CC, then their starts 0 and 2, then the count 2, each number in 4
  // little-endian bytes: 3 + 4 + 4 + 4 = 15.
  const Bytes block{0xAA, 0xBB, 0xCC, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
  ASSERT_GE(file->bytes.size(), block.size());
  EXPECT_EQ(Bytes(file->bytes.begin(), file->bytes.begin() + 15), block);
  // One layer of one checkpoint: docs 0..2, bytes 0..15.
  const Bytes skip{0x81, 0x85, 0x81, 0x80, 0x80, 0x82, 0x8F};
  // The high bit marks the last byte of each integer: 0x81 is one layer, 0x85 its end at 5, then
  // come one checkpoint, first document 0, first byte 0, 2 documents and 15 bytes (0x8F).
  EXPECT_EQ(Bytes(file->bytes.begin() + 15, file->bytes.begin() + 22), skip);
  EXPECT_EQ(load_u64_le(file->bytes.data() + 22 + 4), 15u);

  auto lz4_file = std::make_shared<MemoryFile>();
  DocStoreWriter lz = make_writer(lz4_file, DocStoreCompression::Lz4, 16384, false);
  ASSERT_TRUE(lz.store_bytes(Bytes{0xAA, 0xBB}));
  ASSERT_TRUE(lz.store_bytes(Bytes{0xCC}));
  ASSERT_TRUE(lz.close());
  EXPECT_EQ(load_u32_le(lz4_file->bytes.data()), 15u);  // the uncompressed length comes first
}

TEST(DocStore, BlocksCloseWhenLengthPlusEightPerDocumentPassesTheSize) {
  struct Case {
    std::vector<size_t> sizes;
    std::vector<uint32_t> docs_per_block;
  };
  // Block size 100.
  const Case cases[] = {
      {{30, 30, 30, 30}, {3, 1}},     // 30+8, 60+16, 90+24 > 100
      {{46, 46}, {2}},                // 46+8 = 54; 92+16 = 108 > 100 closes it with both
      {{42, 42, 5}, {3}},             // 84+16 = 100 is not above; the third doc closes it
      {{500}, {1}},                   // larger than the block: a block of its own
      {{10, 500, 10}, {2, 1}},        // a large document ends the block it joins
  };
  for (const Case& c : cases) {
    auto file = std::make_shared<MemoryFile>();
    DocStoreWriter w = make_writer(file, DocStoreCompression::None, 100, false);
    for (size_t s : c.sizes) ASSERT_TRUE(w.store_bytes(doc_store_record(s, 1)));
    ASSERT_TRUE(w.close());
    std::vector<uint32_t> got;
    for (const Checkpoint& cp : checkpoints(doc_store_open_store(file->bytes)))
      got.push_back(cp.doc_end - cp.doc_start);
    EXPECT_EQ(got, c.docs_per_block) << c.sizes.size();
  }
}

// Random records through every writer mode, read back by id and by iteration, against the list
// of what was written.
TEST(DocStore, RoundTripAgainstTheWrittenRecords) {
  std::mt19937 rng(5);
  for (const Mode& m : kModes) {
    for (size_t block_size : {size_t{64}, size_t{1000}, size_t{16384}}) {
      auto file = std::make_shared<MemoryFile>();
      DocStoreWriter w = make_writer(file, m.compression, block_size, m.thread);
      std::vector<Bytes> model;
      const int n = 300;
      for (int i = 0; i < n; ++i) {
        // About one record in eight has up to 2999 bytes and may be empty; the others have 1 to
        // 60. Blocks therefore close both on many small records and on a single large one.
        size_t len = rng() % 8 == 0 ? rng() % 3000 : 1 + rng() % 60;
        Bytes r(len);
        for (auto& b : r) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 'a' + rng() % 3);
        model.push_back(r);
        ASSERT_TRUE(w.store_bytes(r));
      }
      ASSERT_TRUE(w.close());
      StoreReader reader = doc_store_open_store(file->bytes, 2);
      if (block_size == 64) {
        // Eight checkpoints make one entry in the layer above, so a third layer takes 64 blocks.
        // The smallest block size gets there because a block holds only a few records.
        EXPECT_GE(reader.skip_index().layer_count(), 3u);
      }
      for (int k = 0; k < 2 * n; ++k) {
        uint32_t doc = static_cast<uint32_t>(rng() % n);
        auto got = reader.get_document_bytes(doc);
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_EQ(as_bytes(*got), model[doc]) << doc;
      }
      auto beyond = reader.get_document_bytes(n);
      ASSERT_FALSE(beyond);
      EXPECT_EQ(beyond.error().text, "Failed to lookup Doc #300.");

      std::vector<bool> alive(n);
      // vector<bool> hands out proxy objects by value, which auto&& can bind and auto& cannot.
      for (auto&& a : alive) a = rng() % 3 != 0;
      auto it = reader.iter_alive_documents([&](uint32_t d) { return static_cast<bool>(alive[d]); });
      for (int d = 0; d < n; ++d) {
        if (!alive[d]) continue;
        auto item = it.next();
        ASSERT_TRUE(item && *item);
        ASSERT_EQ(as_bytes(**item), model[d]) << d;
      }
      EXPECT_FALSE(it.next());
    }
  }
}

// With a limit of 30, two records of 10 bytes give 20 + 16 = 36 and close the block. The filter
// rejects all of block 0 and the first document of block 2, so the iterator has to get past a
// block with nothing alive and start in the middle of another.
TEST(DocStore, IteratorSkipsABlockOfDeletedDocuments) {
  auto file = std::make_shared<MemoryFile>();
  DocStoreWriter w = make_writer(file, DocStoreCompression::Lz4, 30, false);
  for (uint8_t i = 0; i < 6; ++i)
    ASSERT_TRUE(w.store_bytes(doc_store_record(10, i)));  // blocks of 2
  ASSERT_TRUE(w.close());
  StoreReader reader = doc_store_open_store(file->bytes);
  ASSERT_EQ(checkpoints(reader).size(), 3u);
  auto it = reader.iter_alive_documents([](uint32_t d) { return d >= 2 && d != 4; });
  std::vector<Bytes> got;
  while (auto item = it.next()) got.push_back(as_bytes(**item));
  EXPECT_EQ(got, (std::vector<Bytes>{doc_store_record(10, 2), doc_store_record(10, 3),
                                     doc_store_record(10, 5)}));
  EXPECT_EQ(reader.cache_stats().cache_misses, 3u);  // every block read once
}

// Blocks hold 2 records, so documents 0 and 1 share block 0 and document 2 is in block 1. With
// room for one block, the lookups 0, 1, 2, 0 go miss, hit, miss, miss.
TEST(DocStore, CacheHitsAndEviction) {
  auto file = std::make_shared<MemoryFile>();
  DocStoreWriter w = make_writer(file, DocStoreCompression::Lz4, 30, false);
  for (uint8_t i = 0; i < 6; ++i) ASSERT_TRUE(w.store_bytes(doc_store_record(10, i)));
  ASSERT_TRUE(w.close());

  StoreReader one = doc_store_open_store(file->bytes, 1);
  ASSERT_TRUE(one.get_document_bytes(0));
  ASSERT_TRUE(one.get_document_bytes(1));  // same block
  EXPECT_EQ(one.cache_stats().cache_hits, 1u);
  ASSERT_TRUE(one.get_document_bytes(2));  // evicts block 0
  ASSERT_TRUE(one.get_document_bytes(0));
  auto stats = one.cache_stats();
  EXPECT_EQ(stats.cache_hits, 1u);
  EXPECT_EQ(stats.cache_misses, 3u);
  EXPECT_EQ(stats.num_entries, 1u);

  // Capacity 0 turns caching off: the same block is loaded twice and no entry stays.
  StoreReader none = doc_store_open_store(file->bytes, 0);
  ASSERT_TRUE(none.get_document_bytes(0));
  ASSERT_TRUE(none.get_document_bytes(0));
  EXPECT_EQ(none.cache_stats().cache_misses, 2u);
  EXPECT_EQ(none.cache_stats().num_entries, 0u);
}

// Stacked blocks keep their boundaries; only their document and byte ranges move by what was
// written before them. With 5 earlier documents, the source's documents 0 to 5 become 5 to 10, and
// its byte ranges move by the length of the first block.
TEST(DocStore, StackingShiftsCheckpoints) {
  // A source of 10 documents in blocks of 6 and 4.
  auto source_file = std::make_shared<MemoryFile>();
  DocStoreWriter source = make_writer(source_file, DocStoreCompression::Lz4, 107, false);  // 60 + 48 > 107
  for (uint8_t i = 0; i < 10; ++i) ASSERT_TRUE(source.store_bytes(doc_store_record(10, 100 + i)));
  ASSERT_TRUE(source.close());
  StoreReader src = doc_store_open_store(source_file->bytes);
  const std::vector<Checkpoint> src_cps = checkpoints(src);
  ASSERT_EQ(src_cps.size(), 2u);
  ASSERT_EQ(src_cps[0].doc_end, 6u);

  for (bool thread : {false, true}) {
    // 0 stacks into an empty writer, where there is no open block to close; 5 leaves an open block
    // that stack has to close first to keep the documents in order.
    for (int before : {0, 5}) {
      auto file = std::make_shared<MemoryFile>();
      DocStoreWriter w = make_writer(file, DocStoreCompression::Lz4, 16384, thread);
      for (int i = 0; i < before; ++i)
        ASSERT_TRUE(w.store_bytes(doc_store_record(7, static_cast<uint8_t>(i))));
      ASSERT_TRUE(w.stack(doc_store_open_store(source_file->bytes)));
      ASSERT_TRUE(w.store_bytes(doc_store_record(3, 9)));
      ASSERT_TRUE(w.close());
      StoreReader reader = doc_store_open_store(file->bytes);
      const std::vector<Checkpoint> cps = checkpoints(reader);
      const size_t base = before > 0 ? 1 : 0;
      ASSERT_EQ(cps.size(), base + 3);
      const uint64_t shift = before > 0 ? cps[0].byte_end : 0;
      for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(cps[base + k].doc_start, src_cps[k].doc_start + before);
        EXPECT_EQ(cps[base + k].doc_end, src_cps[k].doc_end + before);
        EXPECT_EQ(cps[base + k].byte_start, src_cps[k].byte_start + shift);
        EXPECT_EQ(cps[base + k].byte_end, src_cps[k].byte_end + shift);
      }
      for (int i = 0; i < before; ++i)
        EXPECT_EQ(as_bytes(*reader.get_document_bytes(i)), doc_store_record(7, i));
      for (int i = 0; i < 10; ++i)
        EXPECT_EQ(as_bytes(*reader.get_document_bytes(before + i)), doc_store_record(10, 100 + i));
      EXPECT_EQ(as_bytes(*reader.get_document_bytes(before + 10)), doc_store_record(3, 9));
    }
  }
}

// A record of 20 bytes is above the limit of 10 by itself, so each store_bytes call closes a block
// and tries to hand it over.
TEST(DocStore, CompressorThreadErrors) {
  // A write error on the thread: the next send returns it, a later close has nothing to join.
  {
    auto file = std::make_shared<MemoryFile>();
    file->fail_after = 0;
    DocStoreWriter w = make_writer(file, DocStoreCompression::None, 10, true);
    IoResult<void> r;
    // Which call reports the error depends on timing. The channel holds only 3 messages and the
    // thread refuses more once it has failed, so 20 tries are enough to see it.
    for (int i = 0; i < 20 && r; ++i) r = w.store_bytes(doc_store_record(20, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "disk full");
    // The failed send already joined the thread and used up its result.
    auto closed = w.close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(), "Thread already joined.");
  }
  // An exception on the thread is a panic of the thread.
  {
    auto file = std::make_shared<MemoryFile>();
    file->fail_after = 0;
    file->throw_on_fail = true;
    DocStoreWriter w = make_writer(file, DocStoreCompression::Lz4, 10, true);
    IoResult<void> r;
    for (int i = 0; i < 20 && r; ++i) r = w.store_bytes(doc_store_record(20, 1));
    if (r) r = w.close();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Compressing thread panicked.");
  }
  // The same error inline comes straight from the call.
  {
    auto file = std::make_shared<MemoryFile>();
    file->fail_after = 0;
    DocStoreWriter w = make_writer(file, DocStoreCompression::None, 10, false);
    auto r = w.store_bytes(doc_store_record(20, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "disk full");
  }
}

// The limit of 50 closes a block at every second record (40 + 16 = 56), so all 20 records have
// been sent when the writer goes. Dropping it ends the channel; the thread works off the queue and
// then closes the compressor.
TEST(DocStore, DroppingAWriterJoinsItsThreadWhichFinishesTheFile) {
  auto file = std::make_shared<MemoryFile>();
  {
    DocStoreWriter w = make_writer(file, DocStoreCompression::Lz4, 50, true);
    for (uint8_t i = 0; i < 20; ++i) ASSERT_TRUE(w.store_bytes(doc_store_record(20, i)));
  }
  // Nothing runs any more once the writer is gone; what was handed over is complete.
  EXPECT_TRUE(file->terminated);
  StoreReader reader = doc_store_open_store(file->bytes);
  auto last = checkpoints(reader).back();
  ASSERT_GT(last.doc_end, 0u);
  // Bounded by the last checkpoint and not by 20, because dropping a writer does not close its
  // open block.
  for (uint32_t d = 0; d < last.doc_end; ++d)
    EXPECT_EQ(as_bytes(*reader.get_document_bytes(d)), doc_store_record(20, d));
}

TEST(DocStore, OpenRefusesBadFooters) {
  auto file = std::make_shared<MemoryFile>();
  DocStoreWriter w = make_writer(file, DocStoreCompression::Lz4, 16384, false);
  ASSERT_TRUE(w.store_bytes(doc_store_record(5, 1)));
  ASSERT_TRUE(w.close());
  const Bytes good = file->bytes;
  // The footer is the last 28 bytes: the version is at f, the index offset at f + 4 and the
  // compression code at f + 12.
  const size_t f = good.size() - 28;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
    std::string message;
  };
  const Case cases[] = {
      {"27 bytes", [](Bytes& b) { b.resize(27); },
       "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=27)."},
      {"version 2", [&](Bytes& b) { b[f] = 2; }, "actual doc store version: 2, expected: 1"},
      {"compressor 2", [&](Bytes& b) { b[f + 12] = 2; }, "unknown compressor id 2"},
      {"offset beyond", [&](Bytes& b) { b[f + 4] = 0xFF; },
       "doc store skip index offset 255 lies beyond the store (len=" + std::to_string(good.size()) + ")"},
  };
  // Each case damages a fresh copy, so edits do not add up. Writing 0xFF over the low byte of the
  // offset yields 255, as the higher bytes are zero in so small a store.
  for (const Case& c : cases) {
    Bytes bad = good;
    c.edit(bad);
    auto r = StoreReader::open(FileSlice(OwnedBytes::from_vector(bad)), 1);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
  }
}

TEST(DocStore, Lz4LengthPrefixCannotAskForMoreThanTheBlockCanHold) {
  // The first 4 bytes read as the length 0xF0FFFFFF, about 4 GB, while only one byte of data
  // follows.
  Bytes bomb{0xFF, 0xFF, 0xFF, 0xF0, 0x00};
  auto r = decompress_block(DocStoreCompression::Lz4, bomb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
  Bytes packed;
  ASSERT_TRUE(compress_block(DocStoreCompression::Lz4, Bytes(100, 7), packed));
  packed[0] = 99;  // one byte short of what the block decodes to
  auto short_len = decompress_block(DocStoreCompression::Lz4, packed);
  ASSERT_FALSE(short_len);
  EXPECT_EQ(short_len.error().kind(), IoErrorKind::InvalidData);
}

// Damaged stores of every shape: opening, reading and iterating return values or errors, never
// a crash or a read outside the bytes (ASan watches).
TEST(DocStore, DamagedStoresNeverCrash) {
  std::mt19937 rng(17);
  std::vector<Bytes> stores;
  for (DocStoreCompression c : {DocStoreCompression::None, DocStoreCompression::Lz4}) {
    auto file = std::make_shared<MemoryFile>();
    DocStoreWriter w = make_writer(file, c, 40, false);
    for (int i = 0; i < 80; ++i)
      ASSERT_TRUE(w.store_bytes(doc_store_record(1 + i % 13, static_cast<uint8_t>(i))));
    ASSERT_TRUE(w.close());
    stores.push_back(file->bytes);
  }
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = stores[round % 2];
    // One to three edits per round, either a changed byte or a cut. A cut at 0 empties the file,
    // and the loop must then stop before taking a remainder by zero.
    for (int e = 1 + static_cast<int>(rng() % 3); e > 0 && !damaged.empty(); --e) {
      size_t at = rng() % damaged.size();
      if (rng() % 4 == 0) damaged.resize(at);
      else damaged[at] = static_cast<uint8_t>(rng());
    }
    auto reader = StoreReader::open(FileSlice(OwnedBytes::from_vector(damaged)), 1);
    if (!reader) continue;
    for (uint32_t d = 0; d < 82; d += 7) (void)reader->get_document_bytes(d);
    auto it = reader->iter_alive_documents();
    // An error item does not end the loop. Damaged counts could stretch the iteration, so it is
    // capped at 100, above the 80 documents written.
    for (int k = 0; k < 100; ++k)
      if (!it.next()) break;
  }
}

}  // namespace
}  // namespace quernix
