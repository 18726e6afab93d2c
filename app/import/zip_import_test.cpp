/*
 * Runs extract_zip_archive against archives made on the spot by python3, 7z, zip and our own
 * ZipWriter, and checks ImportTempDir at the end. Each test has its own TempVault, where it builds
 * the archive, extracts it, mostly into a folder beside it, and compares what is on disk with what
 * went in. Many refusals are checked by their message, so a changed error text breaks tests here
 * even when the behaviour holds.
 */
#include "app/import/zip_import.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/import/zip_writer.h"
#include "app/pages/test_vault.h"
#include "core/vault/atomic_write.h"
#include "tests/peer.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempVault;

// Runs a shell command in `dir`; true when it exits 0.
bool run_in(const fs::path& dir, const std::string& cmd) {
  // The && lets a failed cd fail the whole line. The command's output is dropped, so a missing
  // tool shows only as false.
  std::string full = "cd '" + dir.string() + "' && " + cmd + " >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

// Binary mode keeps the bytes as stored. A missing file reads as an empty string, so a comparison
// with non-empty text also proves that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Folders are left out and paths are relative to `dir`; the set makes the order of the directory
// walk irrelevant.
std::set<std::string> files_below(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.insert(e.path().lexically_relative(dir).string());
  return out;
}

TEST(ZipImport, UnsafeNamesArePassedOver) {
  TempVault work;
  ASSERT_TRUE(run_in(work.root(),
                     "/usr/bin/python3 -c 'import zipfile\n"
                     "z=zipfile.ZipFile(\"a.zip\",\"w\")\n"
                     "[z.writestr(n,\"x\") for n in [\"../x.md\",\"/etc/x.md\",\"a/../../x.md\",\"a/../top.md\",\"d/ok.md\",\"e/\"]]'"));
  fs::create_directory(work.root() / "out");
  auto r = extract_zip_archive(work.root() / "a.zip", std::nullopt, work.root() / "out");
  ASSERT_TRUE(r) << r.error().message();
  // a/../top.md stays inside `out` once resolved and lands as top.md, while the two names that
  // climb above it and the absolute one are skipped without failing the call.
  EXPECT_EQ(files_below(work.root() / "out"), (std::set<std::string>{"top.md", "d/ok.md"}));
  // files_below lists no folders, so the entry e/ needs a check of its own.
  EXPECT_TRUE(fs::is_directory(work.root() / "out/e"));
  // Both ../x.md and a/../../x.md would land here if they were followed from `out`.
  EXPECT_FALSE(fs::exists(work.root() / "x.md"));
  // Exactly 0600: the mask drops the set-id and sticky bits, and any right for group or others
  // fails the comparison.
  EXPECT_EQ(fs::status(work.root() / "out/top.md").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ZipImport, EncryptedArchivesFromThePeerPrograms) {
  SORVEL_REQUIRE_PEER(sorvel::testing::have_program("7z") && sorvel::testing::have_program("zip"), "7z and zip");
  TempVault work;
  // AES entries of 20 bytes or more are where a check of the CRC (0 in AE-2) starts.
  const std::string small = "# Note\nbody";
  // Comes to 7 + 40 * 52 = 2087 bytes against the 11 of `small`, so the two files lie on either
  // side of the 20 byte limit.
  std::string large = "# Note\n";
  for (int i = 0; i < 40; ++i) large += "a line of the note that is longer than twenty bytes\n";
  work.write("src/n.md", small);
  work.write("src/big.md", large);
  ASSERT_TRUE(run_in(work.root() / "src", "7z a -tzip -mem=AES256 -pS3cret ../aes.zip n.md big.md"));
  // -mx=0 stores the data undeflated, which tests decryption apart from inflating. The zip call
  // after it uses the older PKWARE cipher instead of AES.
  ASSERT_TRUE(run_in(work.root() / "src", "7z a -tzip -mx=0 -mem=AES128 -pS3cret ../aes-stored.zip n.md big.md"));
  ASSERT_TRUE(run_in(work.root() / "src", "zip -q -e -P S3cret ../pk.zip n.md big.md"));
  for (const char* name : {"aes.zip", "aes-stored.zip", "pk.zip"}) {
    SCOPED_TRACE(name);
    const fs::path out = work.root() / (std::string("out-") + name);
    fs::create_directory(out);
    auto ok = extract_zip_archive(work.root() / name, "S3cret", out);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(read_file(out / "n.md"), small);
    EXPECT_EQ(read_file(out / "big.md"), large);
    // No password, an empty one and a wrong one must all fail. `out` still holds the files of the
    // good run, so only the returned error tells these cases apart from success.
    for (std::optional<std::string_view> pass : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                                std::optional<std::string_view>("wrong")}) {
      auto bad = extract_zip_archive(work.root() / name, pass, out);
      ASSERT_FALSE(bad);
      // Only the prefix is compared. Both schemes hold a short password check (one byte in the
      // older cipher, two in AES) that a wrong password can pass by chance, and then the failure
      // comes at a later step.
      EXPECT_TRUE(bad.error().message().starts_with("I/O error: zip entry error: ")) << bad.error().message();
    }
  }
}

TEST(ZipImport, OwnAesArchivesOpenAndAlteredOnesAreRefused) {
  TempVault work;
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + " of a page that the archive deflates\n";
  // The first text is under 20 bytes, the second name has bytes above 0x7F and so sets the
  // writer's UTF-8 flag, and the last is big enough to have a ciphertext byte 100 to alter.
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"a.md", "short"}, {"dir/\u00e9t\u00e9.md", "# \u00c9t\u00e9\nmore than twenty bytes of text"}, {"big.md", big}};
  const fs::path archive = work.root() / "own.zip";
  {
    auto fd = core::create_private_temp(archive);
    ASSERT_TRUE(fd);
    // The writer does not own the descriptor, so `fd` is declared first and outlives it.
    ZipWriter zip(fd->get(), "pa55-word");
    for (const auto& [name, text] : pages) ASSERT_TRUE(zip.add(name, text));
    // Without finish the archive has no central directory, and bytes still buffered would be wiped
    // instead of written.
    ASSERT_TRUE(zip.finish());
  }
  fs::create_directory(work.root() / "out");
  auto ok = extract_zip_archive(archive, "pa55-word", work.root() / "out");
  ASSERT_TRUE(ok) << ok.error().message();
  for (const auto& [name, text] : pages) EXPECT_EQ(read_file(work.root() / "out" / name), text) << name;
  auto wrong = extract_zip_archive(archive, "pa55-wore", work.root() / "out");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "I/O error: zip entry error: Wrong password provided");
  // One byte of the last entry's ciphertext changed: its authentication code no longer holds.
  std::string bytes = read_file(archive);
  // find meets the local header first, as the central directory comes at the end. From there it
  // skips the name (6), the AES extra field (11), the salt (16) and the verifier (2), then goes
  // 100 bytes into the ciphertext.
  const std::size_t at = bytes.find("big.md") + 6 + 11 + 16 + 2 + 100;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  work.write("altered.zip", bytes);
  auto altered = extract_zip_archive(work.root() / "altered.zip", "pa55-word", work.root() / "out");
  ASSERT_FALSE(altered);
  EXPECT_TRUE(altered.error().message().starts_with("I/O error: zip entry error: ")) << altered.error().message();
}

TEST(ZipImport, BudgetHoldsAgainstDeclaredAndActualSizes) {
  TempVault work;
  // 300 MiB of zeros whose headers claim 10 bytes: the copy stops one byte past the budget.
  ASSERT_TRUE(run_in(work.root(),
                     "/usr/bin/python3 -c 'import zipfile,struct\n"
                     "z=zipfile.ZipFile(\"bomb.zip\",\"w\",zipfile.ZIP_DEFLATED)\n"
                     "w=z.open(\"big.md\",\"w\",force_zip64=False)\n"
                     "[w.write(bytes(1<<20)) for _ in range(300)]\n"
                     "w.close(); z.close()\n"
                     "d=bytearray(open(\"bomb.zip\",\"rb\").read())\n"
                     "d[22:26]=struct.pack(\"<I\",10)\n"
                     "c=d.rfind(b\"PK\\x01\\x02\"); d[c+24:c+28]=struct.pack(\"<I\",10)\n"
                     "open(\"bomb.zip\",\"wb\").write(d)'"));
  fs::create_directory(work.root() / "out");
  // The default budget applies: 300 MiB is 314572800 bytes, 46137344 more than the 268435456
  // allowed.
  auto r = extract_zip_archive(work.root() / "bomb.zip", std::nullopt, work.root() / "out");
  ASSERT_FALSE(r);
  // Either refusal passes, since the false size in the headers may stop the read before the budget
  // does.
  EXPECT_TRUE(r.error().message() == "I/O error: archive exceeds the 268435456 byte import limit" ||
              r.error().message().starts_with("I/O error: zip entry error: "))
      << r.error().message();
  // A declared size over what is left is refused before anything is written.
  ASSERT_TRUE(run_in(work.root(), "/usr/bin/python3 -c 'import zipfile\n"
                                  "z=zipfile.ZipFile(\"two.zip\",\"w\")\n"
                                  "z.writestr(\"a.md\",\"x\"*60); z.writestr(\"b.md\",\"y\"*50)'"));
  fs::create_directory(work.root() / "out2");
  // With 100 bytes allowed, a.md takes 60 and leaves 40, so b.md with 50 is refused. The entry
  // already extracted stays on disk.
  auto over = extract_zip_archive(work.root() / "two.zip", std::nullopt, work.root() / "out2", 100);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "I/O error: archive exceeds the 268435456 byte import limit");
  EXPECT_EQ(files_below(work.root() / "out2"), std::set<std::string>{"a.md"});
  // The budget is inclusive: 60 + 50 = 110 just fits. The a.md left by the refused run does not
  // get in the way.
  EXPECT_TRUE(extract_zip_archive(work.root() / "two.zip", std::nullopt, work.root() / "out2", 110));
}

TEST(ZipImport, NotAnArchiveAndTempFolders) {
  TempVault work;
  work.write("x.zip", "not a zip at all");
  auto r = extract_zip_archive(work.root() / "x.zip", std::nullopt, work.root());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("I/O error: invalid zip: ")) << r.error().message();
  EXPECT_FALSE(extract_zip_archive(work.root() / "none.zip", std::nullopt, work.root()));
  fs::path made;
  {
    auto t = ImportTempDir::create(work.root());
    ASSERT_TRUE(t);
    made = t->path();
    EXPECT_TRUE(made.filename().string().starts_with("import-"));
    // "import-" has 7 characters, which leaves 6 that vary.
    EXPECT_EQ(made.filename().string().size(), 13u);
    EXPECT_EQ(fs::status(made.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_directory(made));
  }
  // The folder goes when its ImportTempDir leaves the block above.
  EXPECT_FALSE(fs::exists(made));
}

}  // namespace
}  // namespace sorvel
