/*
 * Pins the exact text written for the index metadata, checks which texts the reader accepts or
 * refuses, and exercises saving and loading in temporary folders. Writer tests build an IndexMeta
 * in memory, register its segment records in an inventory and compare the resulting text byte for
 * byte. Reader tests start from a small hand-made JSON text whose pieces are swapped one at a
 * time. Save tests wrap the real directory in a recording one, which logs the calls and can be
 * told to fail chosen ones. Each test makes its own inventory and folder, so the tests can run in
 * any order.
 */
#include "quernix/index/index_meta.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "quernix/directory/mmap_directory.h"
#include "quernix/directory/test_directory.h"
#include "quernix/directory/test_support.h"
#include "tests/peer.h"

namespace quernix {
namespace {

// The golden texts spell out this schema field by field, so a changed option or field order here
// must be matched there.
Schema sample_schema() {
  SchemaBuilder b;
  b.add_field({"title", FieldType::str({TextFieldIndexing{RecordOption::Position, true, "default"},
                                        true, {}, false})});
  b.add_field({"ts", FieldType::date({true, true, true, false, DatePrecision::Seconds})});
  return std::move(b).build();
}

// Binary mode keeps line feeds and invalid bytes as given. The temporary stream is destroyed at
// the end of the statement, which flushes and closes the file before the caller reads it back.
void index_meta_write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened yields an empty string, not an error.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Shows which defaults are left out. An unset sort field, an unset payload and the
// dedicated-thread flag at its default of true are absent, while the compression and block size
// are written even at their defaults.
TEST(IndexMeta, NewIndexGoldenText) {
  IndexMeta meta;
  meta.schema = sample_schema();
  // The raw string opens directly at the brace and ends at the last one, because the writer
  // returns its text without the final line feed.
  const std::string golden = R"({
  "index_settings": {
    "docstore_compression": "lz4",
    "docstore_blocksize": 16384
  },
  "segments": [],
  "schema": [
    {
      "name": "title",
      "type": "text",
      "options": {
        "indexing": {
          "record": "position",
          "fieldnorms": true,
          "tokenizer": "default"
        },
        "stored": true,
        "fast": false
      }
    },
    {
      "name": "ts",
      "type": "date",
      "options": {
        "indexed": true,
        "fieldnorms": true,
        "fast": true,
        "stored": false,
        "precision": "seconds"
      }
    }
  ],
  "opstamp": 0
})";
  EXPECT_EQ(write_index_meta_json(meta), golden);
}

// Gives a non-default value to each setting except the block size, so the keys missing from the
// text of a new index appear here and their positions are fixed.
TEST(IndexMeta, FullRecordGoldenTextAndRoundTrip) {
  SegmentMetaInventory inventory;
  IndexMeta meta;
  meta.schema = sample_schema();
  meta.index_settings.sort_by_field = IndexSortByField{"ts", Order::Desc};
  meta.index_settings.docstore_compression = DocStoreCompression::None;
  meta.index_settings.docstore_compress_dedicated_thread = false;
  // The largest 64-bit value, 2^64 - 1. A path through a double would round it, and the text check
  // below would then fail.
  meta.opstamp = 18446744073709551615ull;
  // Mixes a line feed, quotes, a control byte, a slash and a two-byte UTF-8 character. The first
  // three must be escaped, and the last two must come out unchanged.
  meta.payload = "line\n\"q\" \x01 /\xc3\xa9";
  // Parsed from the plain 32-digit form but written with hyphens, as the expected text shows. The
  // inventory takes its record by value, so this local stays usable for the comparison after the
  // round trip.
  InnerSegmentMeta a{*SegmentId::parse("0123456789abcdef0123456789abcdef"), 10, DeleteMeta{3, 7}};
  // The highest max_doc a u32 can hold. The refusal test uses the next number, 4294967296, to show
  // the other side of the limit.
  InnerSegmentMeta b{*SegmentId::parse("ffffffff-0000-1111-2222-333333333333"), 4294967295u, std::nullopt};
  meta.segments.push_back(inventory.track(a));
  meta.segments.push_back(inventory.track(b));
  std::string text = write_index_meta_json(meta);
  // Stops at the opening of the schema array, since the golden text of a new index already covers
  // the layout of the same schema.
  const std::string head = R"({
  "index_settings": {
    "sort_by_field": {
      "field": "ts",
      "order": "Desc"
    },
    "docstore_compression": "none",
    "docstore_compress_dedicated_thread": false,
    "docstore_blocksize": 16384
  },
  "segments": [
    {
      "segment_id": "01234567-89ab-cdef-0123-456789abcdef",
      "max_doc": 10,
      "deletes": {
        "num_deleted_docs": 3,
        "opstamp": 7
      }
    },
    {
      "segment_id": "ffffffff-0000-1111-2222-333333333333",
      "max_doc": 4294967295,
      "deletes": null
    }
  ],
  "schema": [)";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_TRUE(text.ends_with("\n  \"opstamp\": 18446744073709551615,\n  \"payload\": \"line\\n\\\"q\\\" \\u0001 /\xc3\xa9\"\n}"))
      << text;
  auto back = parse_index_meta(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->index_settings, meta.index_settings);
  EXPECT_EQ(back->schema, meta.schema);
  EXPECT_EQ(back->payload, meta.payload);
  ASSERT_EQ(back->segments.size(), 2u);
  EXPECT_EQ(back->segments[0].deletes, a.deletes);
  EXPECT_EQ(back->segments[1].segment_id, b.segment_id);
}

// Python's json module writes the same bytes for the same key order (two-space indent, ": ",
// lowercase \u00xx, non-ASCII unchanged), which checks the layout and the escapes independently.
TEST(IndexMeta, LayoutMatchesPythonJsonDumps) {
  SORVEL_REQUIRE_PEER(std::filesystem::exists("/usr/bin/python3"), "/usr/bin/python3");
  SegmentMetaInventory inventory;
  IndexMeta meta;
  meta.schema = sample_schema();
  meta.payload = std::string("tab\t nl\n cr\r bs\b ff\f \x01\x1f quote\" back\\ /slash \xc3\xa9\xe2\x82\xac");
  // One segment with a deletes object and one with null, so both shapes go through the comparison.
  meta.segments.push_back(inventory.track(InnerSegmentMeta{SegmentId::generate(), 9, DeleteMeta{1, 2}}));
  meta.segments.push_back(inventory.track(InnerSegmentMeta{SegmentId::generate(), 0, std::nullopt}));
  // The writer leaves out the final line feed, and the Python command adds one to its own output,
  // so it is added here to make the files comparable.
  const std::string text = write_index_meta_json(meta) + "\n";
  testing::TempFolder folder;
  auto in = folder.path() / "in.json";
  auto out = folder.path() / "out.json";
  index_meta_write_file(in, text);
  std::string cmd = "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
                    "open(sys.argv[2],\"w\",encoding=\"utf-8\").write(json.dumps(d, indent=2, ensure_ascii=False) + \"\\n\")' " +
                    in.string() + " " + out.string();
  // If Python cannot parse the text it exits with a non-zero status, so invalid JSON stops the
  // test here, before the bytes are compared.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(out), text);
}

// A minimal meta.json with one segment, its pieces replaceable.
std::string meta_text(const std::string& segment_id = "\"0123456789abcdef0123456789abcdef\"",
                      const std::string& extra_top = "", const std::string& settings = "",
                      const std::string& max_doc = "5", const std::string& deletes = "null") {
  // The arguments are raw JSON pasted in place. A segment id therefore carries its own quotes, the
  // settings text must end with a comma, and the extra text must start with one: R"(, "payload":
  // 5)" lands right after the opstamp.
  return "{" + settings + R"("segments": [{"segment_id": )" + segment_id + R"(, "max_doc": )" + max_doc +
         R"(, "deletes": )" + deletes + R"(}], "schema": [], "opstamp": 1)" + extra_top + "}";
}

TEST(IndexMeta, ReaderAcceptsLenientForms) {
  auto defaults = parse_index_meta(meta_text());
  ASSERT_TRUE(defaults) << defaults.error().to_string();
  // The text has no settings object and no payload. The settings fall back to their defaults, and
  // the payload and the null deletes both read as empty optionals.
  EXPECT_EQ(defaults->index_settings, IndexSettings{});
  EXPECT_FALSE(defaults->payload);
  EXPECT_FALSE(defaults->segments[0].deletes);

  // Uppercase, braced, URN and mixed-case spellings of the same id. Each must read as the same 16
  // bytes, so the loop expects one lowercase hyphenated result.
  const std::string accepted[] = {
      meta_text("\"0123456789ABCDEF0123456789ABCDEF\""),
      meta_text("\"{01234567-89ab-cdef-0123-456789abcdef}\""),
      meta_text("\"urn:uuid:01234567-89ab-cdef-0123-456789abcdef\""),
      meta_text("\"01234567-89AB-cdef-0123-456789abcdef\""),
  };
  for (const auto& t : accepted) {
    auto m = parse_index_meta(t);
    ASSERT_TRUE(m) << t << ": " << m.error().to_string();
    EXPECT_EQ(m->segments[0].segment_id.uuid_string(), "01234567-89ab-cdef-0123-456789abcdef");
  }
  // A null payload counts as absent, and an unknown key is skipped whatever is nested in its
  // value.
  EXPECT_TRUE(parse_index_meta(meta_text("\"0123456789abcdef0123456789abcdef\"", R"(, "payload": null, "x": [[{"deep": 1}]])")));
  // Skipping an unknown top-level value has to cope with 500 nested arrays, whereas 130 levels
  // inside a schema entry are refused in the next test.
  EXPECT_TRUE(parse_index_meta(meta_text("\"0123456789abcdef0123456789abcdef\"", R"(, "x": )" + std::string(500, '[') + std::string(500, ']'))));
  EXPECT_TRUE(parse_index_meta(meta_text() + " \n\t\r\n"));
  // A variant may also be written as an object with the variant name as its single key and null as
  // the value.
  EXPECT_TRUE(parse_index_meta(meta_text("\"0123456789abcdef0123456789abcdef\"", "", R"("index_settings": {"sort_by_field": {"field": "x", "order": {"Asc": null}}}, )")));
  // Objects may also be given as arrays, with values matched by position: segments, settings,
  // schema, opstamp, payload. This differs from the written key order, which starts with the
  // settings. The deletes [0, 2] mean 0 deleted documents at opstamp 2, and the settings array may
  // stop early after its second value.
  auto array_form = parse_index_meta(
      R"([[["0123456789abcdef0123456789abcdef", 1, [0, 2]]], [null, "none"], [], 3, "p"])");
  ASSERT_TRUE(array_form) << array_form.error().to_string();
  EXPECT_EQ(array_form->index_settings.docstore_compression, DocStoreCompression::None);
  EXPECT_EQ(array_form->payload, "p");
  EXPECT_EQ(array_form->segments[0].deletes, (DeleteMeta{0, 2}));
}

TEST(IndexMeta, ReaderRefusals) {
  const std::string id = "\"0123456789abcdef0123456789abcdef\"";
  struct Case {
    std::string text;
    std::string error;
  };
  // Each case changes one thing in an otherwise acceptable text and names a piece of the expected
  // message. Braces are accepted only around the hyphenated id, and 6 deleted documents cannot fit
  // in a max_doc of 5. The second opstamp collides with the one meta_text already writes. The
  // three-element array ends before the required opstamp.
  const Case cases[] = {
      {meta_text("\"{0123456789abcdef0123456789abcdef}\""), "UUID parsing failed: "},
      {meta_text("\"0123456-789ab-cdef-0123-456789abcdef\""), "UUID parsing failed: "},
      {meta_text(id, "", "", "4294967296"), "expected u32"},
      {meta_text(id, "", "", "-1"), "expected u32"},
      {meta_text(id, "", "", "\"5\""), "expected u32"},
      {meta_text(id, "", "", "5.0"), "expected u32"},
      {meta_text(id, "", "", "5", R"({"num_deleted_docs": 6, "opstamp": 1})"), "above max_doc"},
      {meta_text(id, "", "", "5", R"({"num_deleted_docs": 1})"), "missing field `opstamp`"},
      {meta_text(id, "", R"("index_settings": {"docstore_compression": "zstd"}, )"),
       "unsupported variant `zstd`, please enable Quernix's `zstd-compression` feature"},
      {meta_text(id, "", R"("index_settings": {"docstore_compression": "ZSTD"}, )"), "unknown variant `ZSTD`"},
      {meta_text(id, "", R"("index_settings": {"docstore_compression": "gzip"}, )"),
       "unknown variant `gzip`, expected one of `none`, `lz4`"},
      {meta_text(id, "", R"("index_settings": null, )"), "invalid type: null"},
      {meta_text(id, "", R"("index_settings": {"sort_by_field": {"field": "x", "order": "asc"}}, )"),
       "unknown variant `asc`"},
      {meta_text(id, R"(, "opstamp": 2)"), "duplicate field `opstamp`"},
      {meta_text(id, R"(, "payload": 5)"), "expected a string"},
      {meta_text() + " x", "at line 1"},
      {R"({"segments": [], "schema": []})", "missing field `opstamp`"},
      {R"([[], {}, []])", "invalid length 3"},
      {R"({"segments": [], "opstamp": 1, "schema": [{"name": "f", "type": "facet", "options": {"stored": true}, "d": )" +
           std::string(130, '[') + std::string(130, ']') + "}]}",
       "recursion limit"},
  };
  for (const auto& c : cases) {
    auto got = parse_index_meta(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_NE(got.error().to_string().find(c.error), std::string::npos)
        << c.text << " gave: " << got.error().to_string();
  }
}

TEST(IndexMeta, LoadAndSaveThroughADirectory) {
  testing::TempFolder folder;
  auto dir = MmapDirectory::open(folder.path());
  ASSERT_TRUE(dir);
  SegmentMetaInventory inventory;

  auto missing = load_metas(*dir, inventory);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, QuernixError::Kind::OpenReadError);

  // The byte 0xff cannot occur in UTF-8, so the load must fail on the encoding before the broken
  // JSON matters.
  index_meta_write_file(folder.path() / "meta.json", "{\"segments\": \xff}");
  auto not_utf8 = load_metas(*dir, inventory);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().kind, QuernixError::Kind::DataCorruption);
  EXPECT_EQ(not_utf8.error().path, std::filesystem::path("meta.json"));
  EXPECT_EQ(not_utf8.error().text, "Meta file does not contain valid utf8 file.");

  // Valid UTF-8 but broken JSON. The error is again DataCorruption, now with the parser's reason
  // and the file content quoted and escaped in the message.
  index_meta_write_file(folder.path() / "meta.json", "{\"segments\": [}");
  auto bad = load_metas(*dir, inventory);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, QuernixError::Kind::DataCorruption);
  EXPECT_NE(bad.error().message().find("Meta file cannot be deserialized. "), std::string::npos);
  EXPECT_NE(bad.error().message().find(". Content: \"{\\\"segments\\\": [}\""), std::string::npos)
      << bad.error().message();

  index_meta_write_file(
      folder.path() / "meta.json",
      meta_text("\"0123456789abcdef0123456789abcdef\"", R"(, "payload": null, "unknown": 1)"));
  {
    // The loaded meta holds the only handle on the segment record. Leaving this block releases it,
    // which is why the live count is 1 inside and 0 after.
    auto loaded = load_metas(*dir, inventory);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(inventory.live_count(), 1u);
    ASSERT_TRUE(save_metas(*loaded, *dir));
  }
  EXPECT_EQ(inventory.live_count(), 0u);
  // Loading and saving normalises the text: the unknown key and the null payload disappear, the
  // null deletes stay, and the file ends with a line feed.
  std::string saved = read_file(folder.path() / "meta.json");
  EXPECT_TRUE(saved.ends_with("\"opstamp\": 1\n}\n")) << saved;
  EXPECT_EQ(saved.find("unknown"), std::string::npos);
  EXPECT_EQ(saved.find("payload"), std::string::npos);
  EXPECT_NE(saved.find("\"deletes\": null"), std::string::npos);

  testing::RecordingDirectory failing(dir->box_clone());
  // Fails the sync that comes before the replace, so the old file must survive. The opstamp of 99
  // would make an unwanted replacement visible in the comparison below.
  failing.shared()->fail = [](const std::string& call) { return call == "sync"; };
  IndexMeta other;
  other.opstamp = 99;
  auto refused = save_metas(other, failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, QuernixError::Kind::IoError);
  EXPECT_EQ(read_file(folder.path() / "meta.json"), saved);
}

// meta.json is only read back when it is UTF-8: a payload or field name that is not is
// refused before anything is written, so the index still opens with its last commit.
TEST(IndexMeta, SaveRefusesTextsThatAreNotUtf8) {
  testing::TempFolder folder;
  auto dir = MmapDirectory::open(folder.path());
  ASSERT_TRUE(dir);
  IndexMeta good;
  good.schema = sample_schema();
  ASSERT_TRUE(save_metas(good, *dir));
  const std::string saved = read_file(folder.path() / "meta.json");

  IndexMeta payload = good;
  payload.payload = "commit \xFF";
  SchemaBuilder b;
  // 0xC3 starts a two-byte sequence, but the letter t cannot continue it. The expected message
  // shows the bad byte as the replacement character U+FFFD.
  b.add_field({"ti\xC3tle", FieldType::str({})});
  IndexMeta field = good;
  field.schema = std::move(b).build();
  const std::pair<const IndexMeta*, std::string> cases[] = {
      {&payload, "meta.json cannot hold the commit payload: not valid UTF-8"},
      {&field, "meta.json cannot hold the field name \"ti\xEF\xBF\xBDtle\": not valid UTF-8"},
  };
  for (const auto& [meta, message] : cases) {
    auto r = save_metas(*meta, *dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, QuernixError::Kind::IoError);
    ASSERT_TRUE(r.error().io_error);
    EXPECT_EQ(r.error().io_error->message(), message);
    // Checked after each refusal, so a partial or replaced file from either case would be noticed.
    EXPECT_EQ(read_file(folder.path() / "meta.json"), saved);
  }
  SegmentMetaInventory inventory;
  EXPECT_TRUE(load_metas(*dir, inventory));
}

// The new meta.json is durable only once the folder is synced after the rename: success is
// reported after that sync, and a failing second sync is a failed save.
TEST(IndexMeta, SaveSyncsTheFolderAroundTheRename) {
  testing::TempFolder folder;
  auto dir = MmapDirectory::open(folder.path());
  ASSERT_TRUE(dir);
  testing::RecordingDirectory recording(dir->box_clone());
  IndexMeta meta;
  ASSERT_TRUE(save_metas(meta, recording));
  EXPECT_EQ(recording.calls(), (std::vector<std::string>{"sync", "atomic_write meta.json", "sync"}));

  int syncs = 0;
  // The counter goes up only on sync calls, because the name is compared first. It starts after
  // the successful save, so the second sync of the next save is the one that fails. The replace
  // comes before that sync, so this failure does not promise that the old text is still in place.
  recording.shared()->fail = [&](const std::string& call) { return call == "sync" && ++syncs == 2; };
  meta.opstamp = 5;
  EXPECT_FALSE(save_metas(meta, recording));
}

// Damaged metadata texts must give a value or an error, never a stop or an out-of-bounds read.
TEST(IndexMeta, DamagedTextsNeverCrash) {
  SegmentMetaInventory inventory;
  IndexMeta meta;
  meta.schema = sample_schema();
  meta.payload = "p";
  meta.segments.push_back(inventory.track(InnerSegmentMeta{SegmentId::generate(), 9, DeleteMeta{1, 2}}));
  const std::string text = write_index_meta_json(meta);
  // Mostly characters that mean something in JSON, so the damage often reaches deeper parser
  // states than random bytes would.
  const std::string alphabet = "{}[]\":,0123456789-.eEtrufalsn \\";
  // The fixed seed gives the same damaged texts on each run, so a crash can be reproduced.
  std::mt19937 rng(5);
  for (int round = 0; round < 1500; ++round) {
    std::string damaged = text;
    for (int e = 0; e < 3; ++e) {
      std::size_t at = rng() % damaged.size();
      if (rng() % 2) {
        damaged[at] = alphabet[rng() % alphabet.size()];
      } else {
        // Removes 1 to 8 bytes. erase cuts the count at the end of the string, so a position near
        // the end needs no check.
        damaged.erase(at, 1 + rng() % 8);
      }
      // The next edit takes a remainder by the text's size, which must not be zero.
      if (damaged.empty()) break;
    }
    (void)parse_index_meta(damaged);
  }
}

TEST(SegmentMetaInventory, TracksLiveRecordsAndPurges) {
  SegmentMetaInventory inventory;
  std::vector<SegmentMeta> kept;
  for (int i = 0; i < 10; ++i) {
    auto m = inventory.track(InnerSegmentMeta{SegmentId::generate(), 1, std::nullopt});
    // Keeps the records for i = 0, 3, 6 and 9. The other six lose their last handle when m goes
    // out of scope, so 4 of 10 stay live.
    if (i % 3 == 0) kept.push_back(m);
  }
  EXPECT_EQ(inventory.live_count(), kept.size());
  // The handles returned by all() are temporaries released at the end of the statement. Storing
  // them would keep the records alive and break the zero count below.
  EXPECT_EQ(inventory.all().size(), kept.size());
  EXPECT_EQ(kept[0].relative_path(SegmentComponent::Store), kept[0].id().hex() + ".store");
  // File names use the id without hyphens, and for a segment without deletes the number in the
  // deletes file name is 0.
  EXPECT_EQ(kept[0].relative_path(SegmentComponent::Delete), kept[0].id().hex() + ".0.del");
  EXPECT_NE(kept[0].id(), kept[1].id());
  kept.clear();
  EXPECT_EQ(inventory.live_count(), 0u);
  EXPECT_TRUE(inventory.all().empty());
}

}  // namespace
}  // namespace quernix
