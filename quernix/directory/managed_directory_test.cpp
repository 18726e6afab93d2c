/*
 * Tests the managed directory against real files in a temporary folder, comparing what its methods
 * return with the raw bytes on disk. A forwarding directory counts folder syncs and atomic writes,
 * which shows when the list is really saved. Helpers that bypass the directory read footers as
 * stored and plant damaged files or lists. Calling make() again on the same folder stands for
 * reopening the index, as the new instance knows only what the list on disk says.
 */
#include "quernix/directory/managed_directory.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>

#include "quernix/common/log.h"
#include "quernix/directory/footer.h"
#include "quernix/directory/mmap_directory.h"
#include "quernix/directory/test_support.h"
#include "tests/peer.h"

namespace quernix {
namespace {

namespace fs = std::filesystem;

// Forwards to a memory-mapped directory and counts the calls that matter here.
class CountingDirectory final : public Directory {
 public:
  // Held by shared_ptr because the directory itself is moved into the ManagedDirectory; the test
  // keeps its own pointer to read the numbers, and clones add to the same ones.
  struct Counts {
    int syncs = 0;
    int atomic_writes = 0;
  };
  CountingDirectory(MmapDirectory inner, std::shared_ptr<Counts> counts)
      : inner_(std::move(inner)), counts_(std::move(counts)) {}
  std::unique_ptr<Directory> box_clone() const override {
    return std::make_unique<CountingDirectory>(inner_, counts_);
  }
  std::string debug() const override { return inner_.debug(); }
  std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const fs::path& p) const override {
    return inner_.get_file_handle(p);
  }
  std::expected<void, DeleteFileError> delete_file(const fs::path& p) const override {
    return inner_.delete_file(p);
  }
  std::expected<bool, OpenReadError> exists(const fs::path& p) const override {
    return inner_.exists(p);
  }
  std::expected<WritePtr, OpenWriteError> open_write(const fs::path& p) const override {
    return inner_.open_write(p);
  }
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(
      const fs::path& p) const override {
    return inner_.atomic_read(p);
  }
  IoResult<void> atomic_write(const fs::path& p, std::span<const uint8_t> b) const override {
    // Counted before forwarding, so failed calls are included. Saves of the list and writes of
    // ordinary atomic files both land here.
    counts_->atomic_writes++;
    return inner_.atomic_write(p, b);
  }
  IoResult<void> sync_directory() const override {
    counts_->syncs++;
    return inner_.sync_directory();
  }
  std::expected<std::unique_ptr<LockGuard>, AcquireLockError> acquire_lock(
      const LockSpec& s) const override {
    return inner_.acquire_lock(s);
  }
  Result<WatchRegistration> watch(ChangeCallback cb) const override {
    return inner_.watch(std::move(cb));
  }

 private:
  MmapDirectory inner_;
  std::shared_ptr<Counts> counts_;
};

// Reads the stored bytes, footer included. A file that cannot be opened gives an empty string, not
// an error.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Bypasses the directory: the file gets no footer beyond what the caller supplies and is not
// recorded in the list.
void write_raw(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

class ManagedDirectoryTest : public ::testing::Test {
 protected:
  // Each call wraps the same folder afresh and loads the list from disk, while counts go on adding
  // up across instances.
  ManagedDirectory make() {
    return ManagedDirectory::wrap(std::make_unique<CountingDirectory>(
                                      MmapDirectory::open(tmp.path()).value(), counts))
        .value();
  }
  // The footer is written by terminate(), so a file is readable through open_read only after it.
  // The ASSERT macros leave this helper only, not the calling test.
  void write_file(const ManagedDirectory& dir, const fs::path& p, std::string_view body) {
    auto w = dir.open_write(p).value();
    ASSERT_TRUE(w.write_all(body));
    ASSERT_TRUE(w.terminate());
  }
  testing::TempFolder tmp;
  std::shared_ptr<CountingDirectory::Counts> counts =
      std::make_shared<CountingDirectory::Counts>();
};

TEST_F(ManagedDirectoryTest, RecordsCreatedFilesOnceAndSkipsDotFiles) {
  auto dir = make();
  EXPECT_FALSE(fs::exists(tmp.path() / ".managed.json"));
  // Goes through open_write like any other file, yet registration adds nothing for a dot path and
  // returns before saving, so the list file still does not exist.
  write_file(dir, ".quernix-writer.lock", "");
  EXPECT_FALSE(fs::exists(tmp.path() / ".managed.json"));
  write_file(dir, "a.idx", "x");
  EXPECT_EQ(read_all(tmp.path() / ".managed.json"), "[\"a.idx\"]\n");
  EXPECT_EQ(counts->syncs, 1);
  // The path is already in the set, so nothing is saved: the single atomic write counted below is
  // the one made when "a.idx" was opened.
  ASSERT_TRUE(dir.register_file_as_managed("a.idx"));
  EXPECT_EQ(counts->atomic_writes, 1);
  ASSERT_TRUE(dir.atomic_write("meta.json", std::vector<uint8_t>{'{', '}'}));
  EXPECT_EQ(read_all(tmp.path() / ".managed.json"), "[\"a.idx\",\"meta.json\"]\n");
  EXPECT_EQ(counts->syncs, 1);  // only the first recorded file syncs the folder
  EXPECT_EQ(read_all(tmp.path() / "meta.json"), "{}");  // no footer on atomic writes

  // Proves that the names come back from disk, not from the memory of the first instance.
  auto reopened = make();
  EXPECT_EQ(reopened.managed_paths(), (std::set<fs::path>{"a.idx", "meta.json"}));
}

TEST_F(ManagedDirectoryTest, FooterLayoutAndChecksum) {
  auto dir = make();
  write_file(dir, "ten", "0123456789");
  write_file(dir, "empty", "");
  const std::string ten = read_all(tmp.path() / "ten");
  // The expected text is built by hand, so it pins key order and the absence of spaces as well as
  // the values. A stored file is the body, this JSON, its length and a magic number.
  const std::string json =
      R"({"version":{"major":0,"minor":22,"patch":1,"index_format_version":6},"crc":)" +
      std::to_string(crc32(0, reinterpret_cast<const Bytef*>("0123456789"), 10)) + "}";
  // Both trailing numbers are 4 bytes, lowest first: 0x39 0x05 0 0 is 0x0539, or 1337. The length
  // fits in one byte here because the JSON is shorter than 256. The explicit string lengths are
  // needed since a plain literal would end at its first zero byte.
  EXPECT_EQ(ten, "0123456789" + json + std::string(1, char(json.size())) + std::string("\0\0\0", 3) +
                     std::string("\x39\x05\0\0", 4));
  // CRC-32 of no bytes is 0, so an empty body still gets a complete footer.
  EXPECT_NE(read_all(tmp.path() / "empty").find("\"crc\":0}"), std::string::npos);
  EXPECT_EQ(dir.open_read("ten")->read_bytes()->as_string_view(), "0123456789");
  EXPECT_EQ(dir.get_file_handle("empty").value()->len(), 0u);

  // An independent CRC-32 of the body, from python3.
  FILE* py = ::popen("/usr/bin/python3 -c \"import zlib;print(zlib.crc32(b'0123456789'))\" 2>/dev/null", "r");
  char buf[32] = {0};
  // When the interpreter is missing, the command prints nothing and fgets returns null;
  // peers_required() then decides whether that fails the test. Otherwise stoul reads the number
  // and stops at the newline.
  if (py && std::fgets(buf, sizeof buf, py)) {
    EXPECT_NE(json.find(std::string("\"crc\":") + std::to_string(std::stoul(buf))), std::string::npos);
  } else if (::sorvel::testing::peers_required()) {
    ADD_FAILURE() << "/usr/bin/python3 is missing (CI=true: the test set-up installs every peer)";
  }
  if (py) ::pclose(py);
}

// Accepts at most 3 bytes per call.
class ManagedDirectoryTrickleWriter final : public TerminatingWrite {
 public:
  // Keeps a reference, so the string must outlive the writer; this lets the test inspect the
  // output while FooterWriter owns the writer.
  explicit ManagedDirectoryTrickleWriter(std::string& out) : out_(out) {}
  IoResult<size_t> write(std::span<const uint8_t> b) override {
    size_t n = std::min<size_t>(3, b.size());
    out_.append(reinterpret_cast<const char*>(b.data()), n);
    return n;
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override { return {}; }

 private:
  std::string& out_;
};

// Offers 10 bytes, of which 3 are taken, then sends the other 7, which the inner writer accepts as
// 3, 3 and 1. Hashing what was offered instead of what was accepted would count some bytes twice
// and give a different crc.
TEST_F(ManagedDirectoryTest, PartialWritesHashOnlyAcceptedBytes) {
  std::string out;
  FooterWriter w(std::make_unique<ManagedDirectoryTrickleWriter>(out));
  const std::string body = "abcdefghij";
  auto n = w.write(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  EXPECT_EQ(*n, 3u);
  ASSERT_TRUE(w.write_all(std::span(reinterpret_cast<const uint8_t*>(body.data()) + 3, 7)));
  ASSERT_TRUE(w.terminate_ref());
  auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), 10);
  EXPECT_NE(out.find("\"crc\":" + std::to_string(crc) + "}"), std::string::npos);
  // The footer may be written only once; a second call panics instead of appending another.
  EXPECT_THROW(w.terminate_ref(), Panic);
}

TEST_F(ManagedDirectoryTest, DamagedFootersAreErrorsAtEveryLength) {
  auto dir = make();
  write_file(dir, "f", "some body bytes");
  const std::string good = read_all(tmp.path() / "f");
  // Tries every proper prefix, from the empty file to one lacking just the last byte. Any cut
  // shifts or shortens the trailing length and magic, so none may open.
  for (size_t len = 0; len < good.size(); ++len) {
    write_raw(tmp.path() / "cut", good.substr(0, len));
    EXPECT_FALSE(dir.open_read("cut")) << len;
  }
  // Starts at 15, the length of "some body bytes", which is the first byte of the footer. XOR with
  // a nonzero value changes the byte every time.
  for (size_t i = 15; i < good.size(); ++i) {  // flips in the footer; the body is not checked
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x5A);
    write_raw(tmp.path() / "flip", bad);
    auto r = dir.open_read("flip");
    // Acceptance is allowed, but the body must keep its 15 bytes: a damaged footer must not move
    // the point where the body ends.
    if (r) {
      EXPECT_EQ(r->len(), 15u) << i;  // a flip inside a number may still parse
    }
  }
}

TEST_F(ManagedDirectoryTest, FooterRefusalTexts) {
  auto dir = make();
  // Builds a file with the body "body" and a footer whose length and magic are given separately,
  // so that they can contradict the JSON. Shifting by 8 * i stores the lowest byte first, as the
  // real footer does.
  auto footer = [](std::string json, uint32_t len, uint32_t magic) {
    std::string s = "body" + json;
    for (int i = 0; i < 4; ++i) s += static_cast<char>(len >> (8 * i));
    for (int i = 0; i < 4; ++i) s += static_cast<char>(magic >> (8 * i));
    return s;
  };
  // Formats 3 and 7 lie just outside the accepted range of 4 to 6. The footers are otherwise well
  // formed, so only the version can be the reason for refusal.
  const std::string v3 = R"({"version":{"major":0,"minor":21,"patch":0,"index_format_version":3},"crc":0})";
  const std::string v7 = R"({"version":{"major":0,"minor":23,"patch":0,"index_format_version":7},"crc":0})";
  const std::string twice = R"({"version":[0,22,1,6],"crc":1,"crc":1})";
  using K = IoErrorKind;
  struct Case {
    std::string bytes;
    std::optional<K> kind;  // none: the incompatible-index error
    std::string message;
  };
  // The order of the checks shows in the results. Seven bytes cannot hold the two 4-byte numbers
  // at the end. A length of 50001 is refused as implausible before it is compared with the file,
  // whereas 1000 passes that test and then fails because 1000 + 8 = 1008 bytes are needed. The
  // text {"nope":1} is exactly 10 bytes, so its length is right and the error comes from the
  // missing field.
  const Case cases[] = {
      {"abc", K::UnexpectedEof, "File corrupted. The file is smaller than 4 bytes (len=3)."},
      {"", K::UnexpectedEof, "File corrupted. The file is smaller than 4 bytes (len=0)."},
      {"abcdefg", K::UnexpectedEof, "(len=7)"},
      {footer(v3, uint32_t(v3.size()), 1336), K::InvalidData, "Footer magic byte mismatch."},
      {footer(v3, 50'001, 1337), K::InvalidData,
       "Footer seems invalid as it suggests a footer len of 50001."},
      {footer(v3, 1000, 1337), K::UnexpectedEof,
       "File corrupted. The file is smaller than it's footer bytes (len=1008)."},
      {footer("{\"nope\":1}", 10, 1337), K::InvalidData, "missing field `version`"},
      {footer(twice, uint32_t(twice.size()), 1337), K::InvalidData, "duplicate field `crc`"},
      {footer(v3, uint32_t(v3.size()), 1337), std::nullopt,
       "IncompatibleIndex(Library version: 6, index version: 3."},
      {footer(v7, uint32_t(v7.size()), 1337), std::nullopt, "index version: 7"},
  };
  for (const Case& c : cases) {
    write_raw(tmp.path() / "x", c.bytes);
    auto r = dir.open_read("x");
    ASSERT_FALSE(r) << c.message;
    // Looks for a fragment of the debug text, so the cases need not repeat the path and wrapping
    // around it.
    EXPECT_NE(r.error().debug().find(c.message), std::string::npos) << r.error().debug();
    if (c.kind) {
      ASSERT_EQ(r.error().kind, OpenReadError::Kind::IoError) << c.message;
      EXPECT_EQ(r.error().io_error->kind(), *c.kind) << c.message;
    } else {
      EXPECT_EQ(r.error().kind, OpenReadError::Kind::IncompatibleIndex);
    }
  }
  // The footer record may also come in its array form, as every engine record can.
  const std::string array_form = R"({"crc":1,"version":[0,22,1,5]})";
  write_raw(tmp.path() / "array", footer(array_form, uint32_t(array_form.size()), 1337));
  // Format 5 is older than the library's 6 but still accepted. The crc of 1 is arbitrary and does
  // no harm, because open_read does not compare the body with it.
  auto body = dir.open_read("array");
  ASSERT_TRUE(body) << body.error().debug();
  EXPECT_EQ(body->read_bytes()->as_string_view(), "body");

  write_raw(tmp.path() / "x", footer(v3, uint32_t(v3.size()), 1337));
  // Checks the full text a user sees after conversion to the general error. The suggested 0.21.x
  // comes from the major and minor version in the footer, not from the library.
  auto e = QuernixError::from(dir.open_read("x").error());
  EXPECT_EQ(e.kind, QuernixError::Kind::OpenReadError);
  EXPECT_EQ(e.message(),
            "Failed to open file for read: 'IncompatibleIndex(Library version: 6, index version: "
            "3. Change quernix to a version compatible with index format 3 (e.g. 0.21.x) and "
            "rebuild your project.)'");
}

TEST(Footer, VersionAndCompatibility) {
  auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // Covers both edges of the accepted range: 4, 5 and 6 pass, 3 and 7 do not. Version 9.9.9 is
  // made up, so that the "9.9.x" in the message can only come from the footer read. The crc is
  // 2^32 - 1, the largest that fits in 32 bits.
  for (std::uint32_t format : {3u, 4u, 5u, 6u, 7u}) {
    auto f = read_footer_version(bytes(
        R"({"version":{"major":9,"minor":9,"patch":9,"index_format_version":)" + std::to_string(format) + R"(},"crc":4294967295})"));
    ASSERT_TRUE(f) << f.error().to_string();
    EXPECT_EQ(f->crc, 4294967295u);
    auto incompatible = check_footer_compatibility(*f);
    EXPECT_EQ(incompatible.has_value(), format < 4 || format > 6);
    if (incompatible) {
      EXPECT_EQ(incompatible->message(),
                "Library version: 6, index version: " + std::to_string(format) +
                    ". Change quernix to a version compatible with index format " +
                    std::to_string(format) + " (e.g. 9.9.x) and rebuild your project.");
    }
  }
  // Whitespace and key order are free, and the version may be an array. The three refusals after
  // it are a version without its format number, a crc of 2^32, which is one too large for 32 bits,
  // and a repeated key.
  EXPECT_TRUE(read_footer_version(bytes(R"({"crc": 1, "version": [0, 22, 1, 6]})")));
  EXPECT_FALSE(read_footer_version(bytes(R"({"version":{"major":0,"minor":22,"patch":1},"crc":1})")));
  EXPECT_FALSE(read_footer_version(bytes(R"({"version":[0,22,1,6],"crc":4294967296})")));
  EXPECT_FALSE(read_footer_version(bytes(R"({"version":[0,22,1,6],"crc":1,"crc":1})")));
}

TEST_F(ManagedDirectoryTest, WrapRefusesDamagedListFile) {
  // Valid JSON but an object, so this reaches the check for an array rather than a syntax error.
  write_raw(tmp.path() / ".managed.json", "{\"a\":1}");
  auto r = ManagedDirectory::wrap(MmapDirectory::open(tmp.path())->box_clone());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, QuernixError::Kind::DataCorruption);
  EXPECT_NE(r.error().message().find("Managed file cannot be deserialized: "), std::string::npos);
  // The byte 0xFF is never valid in UTF-8. Reading replaces it with U+FFFD, stored as EF BF BD,
  // instead of refusing the list, so the name loaded differs from the name written.
  write_raw(tmp.path() / ".managed.json", " [\"a\", \"b\xff\"]\n");
  auto ok = ManagedDirectory::wrap(MmapDirectory::open(tmp.path())->box_clone());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->managed_paths(), (std::set<fs::path>{"a", "b\xEF\xBF\xBD"}));
}

TEST_F(ManagedDirectoryTest, InvalidUtf8PathCannotBeSaved) {
  auto dir = make();
  auto r = dir.register_file_as_managed("bad\xff");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
  // The refused path is not kept, so it does not make every later save fail.
  ASSERT_TRUE(dir.register_file_as_managed("good.idx"));
  EXPECT_EQ(dir.managed_paths(), (std::set<fs::path>{"good.idx"}));
  // One bad name fails the whole batch. "a.pos" and "a.term" are rolled back with it, although
  // each could have been saved alone, while "good.idx" from the earlier call remains.
  const std::vector<fs::path> batch{"a.pos", "bad\xff", "a.term"};
  ASSERT_FALSE(dir.register_files_as_managed(batch));
  EXPECT_EQ(dir.managed_paths(), (std::set<fs::path>{"good.idx"}));
}

TEST_F(ManagedDirectoryTest, GarbageCollectionKeepsLivingAndUnrecordedFiles) {
  auto dir = make();
  for (const char* f : {"keep.idx", "old.idx", "gone.idx"}) write_file(dir, f, "x");
  ASSERT_TRUE(dir.atomic_write("meta.json", std::vector<uint8_t>{'{', '}'}));
  // Present in the folder but never recorded, so collection must leave it alone even though it is
  // not in the living set.
  write_raw(tmp.path() / "foreign", "not ours");
  // Removed behind the directory's back. Its name is still recorded, and collection must report it
  // as deleted so that it leaves the list.
  fs::remove(tmp.path() / "gone.idx");
  // Held during the collection, which takes the meta lock and so is not blocked by it. The lock
  // file passes through acquire_lock without being recorded.
  auto lock = dir.acquire_lock(writer_lock_spec()).value();

  auto outcome = dir.collect_garbage([] { return std::set<fs::path>{"keep.idx", "meta.json"}; });
  ASSERT_TRUE(outcome);
  std::set<fs::path> deleted(outcome->deleted.begin(), outcome->deleted.end());
  EXPECT_EQ(deleted, (std::set<fs::path>{"old.idx", "gone.idx"}));
  EXPECT_TRUE(outcome->failed.empty());
  EXPECT_TRUE(fs::exists(tmp.path() / "keep.idx"));
  EXPECT_TRUE(fs::exists(tmp.path() / "foreign"));
  EXPECT_TRUE(fs::exists(tmp.path() / ".quernix-writer.lock"));
  EXPECT_FALSE(fs::exists(tmp.path() / "old.idx"));
  // The list on disk has shrunk to the survivors, in the sorted order of the set.
  EXPECT_EQ(read_all(tmp.path() / ".managed.json"), "[\"keep.idx\",\"meta.json\"]\n");

  // A damaged list naming files outside the folder or lock files deletes none of them.
  write_raw(tmp.path() / ".managed.json", R"(["../outside", ".quernix-writer.lock", "keep.idx"])");
  write_raw(tmp.path().parent_path() / "outside", "");
  auto again = ManagedDirectory::wrap(MmapDirectory::open(tmp.path())->box_clone()).value();
  auto o2 = again.collect_garbage([] { return std::set<fs::path>{"keep.idx"}; });
  ASSERT_TRUE(o2);
  EXPECT_TRUE(fs::exists(tmp.path().parent_path() / "outside"));
  EXPECT_TRUE(fs::exists(tmp.path() / ".quernix-writer.lock"));
  EXPECT_TRUE(o2->deleted.empty());
  // This file lies beside the temporary folder, not in it, so the test removes it itself.
  fs::remove(tmp.path().parent_path() / "outside");
}

// The body is compared with the footer's checksum where the file is read whole anyway (below
// 64 KiB), and for a mapped file when asked; a mismatch is DataCorruption naming the file. A
// sound file is not hashed again while its bytes stay open; read anew, it is hashed anew.
TEST_F(ManagedDirectoryTest, ChecksumsOfFilesReadWholeOrReadThrough) {
  auto dir = make();
  // The sizes fall on either side of the 64 KiB limit: 1000 bytes are read whole, 102400 are
  // mapped.
  const std::string small(1000, 's'), large(100 * 1024, 'l');
  write_file(dir, "small", small);
  write_file(dir, "large", large);
  // Damages one byte of a stored file; 's' XOR 0x20 becomes 'S'. The old file is removed first so
  // that the new bytes go into a new file: truncating in place would change the bytes under a
  // mapping that is still open.
  auto flip = [&](const char* name, size_t at) {
    std::string bytes = read_all(tmp.path() / name);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    fs::remove(tmp.path() / name);
    write_raw(tmp.path() / name, bytes);
  };
  for (auto when : {ChecksumCheck::InMemory, ChecksumCheck::Always}) {
    EXPECT_EQ(dir.open_read_verified("small", when).value().len(), small.size());
    EXPECT_EQ(dir.open_read_verified("large", when).value().len(), large.size());
  }
  {
    // Held open, the sound bytes stay what this directory reads, and are not checked again.
    FileSlice held = dir.open_read_verified("small", ChecksumCheck::Always).value();
    flip("small", 500);
    // Byte 500 is already wrong on disk, but the open slice keeps the sound bytes in use, so even
    // Always succeeds.
    EXPECT_TRUE(dir.open_read_verified("small", ChecksumCheck::Always));
  }
  // The held slice ended with the block, so the file is read anew and the flip is found. InMemory
  // is enough because the file is small.
  auto small_damaged = dir.open_read_verified("small", ChecksumCheck::InMemory);
  ASSERT_FALSE(small_damaged);
  EXPECT_EQ(small_damaged.error().kind, QuernixError::Kind::DataCorruption);
  EXPECT_EQ(small_damaged.error().path, fs::path("small"));
  EXPECT_NE(small_damaged.error().message().find("is not the " + std::to_string(
                crc32(0, reinterpret_cast<const Bytef*>(small.data()), 1000)) + " of its footer"),
            std::string::npos)
      << small_damaged.error().message();

  // Offset 71680 is within the 102400-byte body, so the footer stays intact and only a comparison
  // of the whole body can notice the change.
  flip("large", 70 * 1024);
  EXPECT_TRUE(dir.open_read_verified("large", ChecksumCheck::InMemory)) << "a mapped file stays lazy";
  auto large_damaged = dir.open_read_verified("large", ChecksumCheck::Always);
  ASSERT_FALSE(large_damaged);
  EXPECT_EQ(large_damaged.error().kind, QuernixError::Kind::DataCorruption);
  // The structural checks of the trailer come first, as in open_read.
  write_raw(tmp.path() / "cut", "abc");
  // A file too short for a footer and a file that does not exist both give an open error;
  // DataCorruption is kept for a body that disagrees with a readable footer.
  EXPECT_EQ(dir.open_read_verified("cut", ChecksumCheck::Always).error().kind, QuernixError::Kind::OpenReadError);
  EXPECT_EQ(dir.open_read_verified("none", ChecksumCheck::Always).error().kind, QuernixError::Kind::OpenReadError);
}

// Recorded paths that leave the folder name no file of the index: they are dropped when the list
// is read, with one warning, so collection never tries them, and the next save leaves them out.
TEST_F(ManagedDirectoryTest, PathsOutsideTheFolderAreDroppedWhenTheListIsRead) {
  // One entry for each way out of the folder: a leading "..", an absolute path, and ".." parts
  // further in. "sub/ok.idx" shows that a subfolder alone is no reason to drop a path.
  write_raw(tmp.path() / ".managed.json",
            R"(["../outside", "/etc/hostname", "a/../../b", "keep.idx", "sub/ok.idx"])");
  std::vector<std::string> logged;
  // Keeps warnings and errors only, since collection also logs at info level and would disturb the
  // count.
  log::set_sink([&](log::Level level, std::string_view, std::string_view message) {
    if (level >= log::Level::Warn) logged.emplace_back(message);
  });
  auto dir = make();
  EXPECT_EQ(dir.managed_paths(), (std::set<fs::path>{"keep.idx", "sub/ok.idx"}));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0],
            "Ignoring recorded paths outside the index folder: \"../outside\", \"/etc/hostname\", "
            "\"a/../../b\"");
  // Both remaining names are living, so collection has nothing to delete and does not rewrite the
  // list. The dropped names must cause neither failures nor a further warning.
  auto outcome = dir.collect_garbage([] { return std::set<fs::path>{"keep.idx", "sub/ok.idx"}; });
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->deleted.empty());
  EXPECT_TRUE(outcome->failed.empty());
  EXPECT_EQ(logged.size(), 1u) << logged.back();
  // The first new file triggers a save of the whole set, and that is what removes the three
  // dropped names from disk.
  write_file(dir, "new.idx", "x");
  // The sink refers to the local vector, so it has to be cleared before the test returns.
  log::set_sink({});
  EXPECT_EQ(read_all(tmp.path() / ".managed.json"), "[\"keep.idx\",\"new.idx\",\"sub/ok.idx\"]\n");
}

}  // namespace
}  // namespace quernix
