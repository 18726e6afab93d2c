#include "app/import/vault_export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <cstdlib>

#include "app/import/zip_writer.h"
#include "app/pages/test_vault.h"
#include "core/util/json.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::page_text;
using testing::TempVault;

const std::vector<std::uint8_t> kVaultExportKey(32, 5);
const std::vector<std::uint8_t> kOtherKey(32, 6);

// Every entry of the archive as Python's zipfile reads it, with its content (opened by 7z
// when the archive is encrypted).
const char* kInspect =
    "import zipfile,json,struct,sys,subprocess\n"
    "z=zipfile.ZipFile(sys.argv[1]); out=[]\n"
    "for i in z.infolist():\n"
    "  ex=i.extra; ae=None\n"
    "  while len(ex)>=4:\n"
    "    h,n=struct.unpack('<HH',ex[:4])\n"
    "    if h==0x9901: v,vid,s,m=struct.unpack('<H2sBH',ex[4:4+n]); ae=[v,vid.decode(),s,m]\n"
    "    ex=ex[4+n:]\n"
    "  data=z.read(i).decode() if i.compress_type==8 else subprocess.run(['7z','x','-so','-p'+sys.argv[2],sys.argv[1],i.filename],capture_output=True).stdout.decode()\n"
    "  out.append({'name':i.filename,'method':i.compress_type,'crc':i.CRC,'mode':oct(i.external_attr>>16),'date':list(i.date_time),'sys':i.create_system,'utf8':bool(i.flag_bits&0x800),'ae':ae,'data':data})\n"
    "print(json.dumps(out))\n";

struct ExportVault {
  TempVault dir, out;
  ExportVault() {
    dir.write("work/plan.md",
              page_text("id-1", "Plan",
                        *seal_secret_blocks(":::secret[Bank]\npassword: hunter2\n:::\ntext",
                                            kVaultExportKey)));
    dir.write(
        "caf\u00e9.md",
        page_text("id-2", "Whole", *encrypt_enc_v1(":::secret[In]\nk: v\n:::", kVaultExportKey),
                  "encrypted: true\n"));
    dir.write("other.md", page_text("id-3", "Other", *seal_secret_blocks(":::secret[S]\na: b\n:::", kOtherKey)));
    for (const char* hidden : {".git/x.md", ".zuzovidodod/x.md", "_media/x.md", "work/_media/y.md"})
      dir.write(hidden, page_text("id-h", "Hidden", "h"));
    dir.write("notes.MD", page_text("id-4", "Caps", "c"));
    dir.write("notes.txt", "t");
    dir.write(".md", page_text("id-5", "Dot", "d"));
    dir.write("broken.md", "---\ntitle: [\n---\n");
  }
  std::string inspect(const fs::path& zip, const std::string& pass = "") {
    std::ofstream(out.root() / "inspect.py") << kInspect;
    return sorvel::testing::stdout_of("/usr/bin/python3 '" + (out.root() / "inspect.py").string() + "' '" + zip.string() + "' '" + pass + "'");
  }
};

TEST(VaultExport, BlocksOpenedAndPlaceholders) {
  EXPECT_EQ(
      decrypt_blocks_for_export(
          "a\r\n:::secret[S]\n" + std::string(kSealedPrefix) + "bad\n:::\nb\n", kVaultExportKey),
      "a\n:::secret[S]\n" + std::string(kSecretPlaceholder) + "\n:::\nb");
  EXPECT_EQ(decrypt_blocks_for_export("```\n:::secret[F]\nenc:v1:x\n:::\n```", kVaultExportKey),
            "```\n:::secret[F]\nenc:v1:x\n:::\n```");
  EXPECT_EQ(decrypt_blocks_for_export(":::secret[P]\nplain: v\n  :::  \nafter", kVaultExportKey),
            ":::secret[P]\nplain: v\n:::\nafter");
  EXPECT_EQ(decrypt_blocks_for_export(":::secret[U]\nnever closed\n", kVaultExportKey),
            ":::secret[U]\nnever closed");
  EXPECT_EQ(decrypt_body_for_export("not sealed", kVaultExportKey), kPagePlaceholder);
  EXPECT_EQ(kPagePlaceholder.size(), 78u);
  EXPECT_EQ(kSecretPlaceholder.size(), 75u);
}

TEST(VaultExport, PlainArchiveReadByPythonZipfile) {
  ExportVault v;
  const std::string target = (v.out.root() / "plain.zip").string();
  auto r = export_vault_archive(v.dir.root(), kVaultExportKey, target, "");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->to_json(), R"({"pages_exported":3,"secrets_exported":2,"file_path":")" + target + "\"}");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto entries = core::parse_json(v.inspect(target));
  ASSERT_TRUE(entries && entries->size() == 3) << v.inspect(target);
  std::map<std::string, nlohmann::json> by_name;
  for (const auto& e : *entries) by_name[e["name"]] = e;
  ASSERT_TRUE(by_name.contains("work/plan.md") && by_name.contains("caf\u00e9.md") && by_name.contains("other.md"));
  for (const auto& [name, e] : by_name) {
    EXPECT_EQ(e["method"], 8) << name;
    EXPECT_EQ(e["mode"], "0o100644") << name;
    EXPECT_EQ(e["date"], nlohmann::json::parse("[1980,1,1,0,0,0]")) << name;
    EXPECT_EQ(e["sys"], 3) << name;
    EXPECT_EQ(e["utf8"], name != "work/plan.md" && name != "other.md") << name;
  }
  const std::string plan = by_name["work/plan.md"]["data"];
  EXPECT_NE(plan.find(":::secret[Bank]\npassword: hunter2\n:::\ntext"), std::string::npos) << plan;
  const std::string whole = by_name["caf\u00e9.md"]["data"];
  EXPECT_NE(whole.find(":::secret[In]\nk: v\n:::"), std::string::npos) << whole;
  EXPECT_EQ(whole.find("encrypted: true"), std::string::npos) << whole;
  EXPECT_NE(std::string(by_name["other.md"]["data"]).find(kSecretPlaceholder), std::string::npos);
}

TEST(VaultExport, PasswordGivesAe2EntriesThatThePeerAccepts) {
  SORVEL_REQUIRE_PEER(sorvel::testing::have_program("7z"), "7z");
  ExportVault v;
  const std::string target = (v.out.root() / "aes.zip").string();
  v.out.write("aes.zip", "an older file at the target");
  auto r = export_vault_archive(v.dir.root(), kVaultExportKey, target, "pa55 w\u00f6rd");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(sorvel::testing::stdout_of("7z t '-ppa55 w\u00f6rd' '" + target + "' 2>&1").find("Everything is Ok"), std::string::npos);
  EXPECT_EQ(sorvel::testing::stdout_of("7z t -pwrong '" + target + "' 2>&1").find("Everything is Ok"), std::string::npos);
  auto entries = core::parse_json(v.inspect(target, "pa55 w\u00f6rd"));
  ASSERT_TRUE(entries && entries->size() == 3);
  for (const auto& e : *entries) {
    EXPECT_EQ(e["method"], 99);
    EXPECT_EQ(e["crc"], 0);
    EXPECT_EQ(e["ae"], nlohmann::json::parse(R"([2,"AE",3,8])"));
    if (e["name"] == "work/plan.md") {
      EXPECT_NE(std::string(e["data"]).find("hunter2"), std::string::npos);
    }
  }
  // Nothing of a page stands in the archive in clear.
  EXPECT_EQ(sorvel::testing::stdout_of("grep -c hunter2 '" + target + "'"), "0\n");
}

// Archives larger than the writer's buffer, with an entry larger than it too: the bytes reach
// the file in their order, which both peers check entry by entry.
TEST(VaultExport, ArchivesPastTheWriteBufferStayWhole) {
  SORVEL_REQUIRE_PEER(sorvel::testing::have_program("7z"), "7z");
  TempVault dir, out;
  std::uint64_t x = 88172645463325252ull;
  auto noise = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      s += "0123456789abcdef"[x & 15];
      if (i % 64 == 63) s += '\n';
    }
    return s;
  };
  for (int i = 0; i < 300; ++i) dir.write("f" + std::to_string(i % 7) + "/p" + std::to_string(i) + ".md", page_text("id", "P", noise(4000)));
  const std::string big = noise(1200 * 1024);
  dir.write("big.md", page_text("id-big", "Big", big));
  out.write("big.txt", big);
  const std::string plain = (out.root() / "plain.zip").string(), sealed = (out.root() / "sealed.zip").string();
  ASSERT_TRUE(export_vault_archive(dir.root(), kVaultExportKey, plain, ""));
  ASSERT_TRUE(export_vault_archive(dir.root(), kVaultExportKey, sealed, "long enough"));
  ASSERT_GT(fs::file_size(sealed), 4 * kZipWriteBuffer);
  EXPECT_EQ(sorvel::testing::stdout_of("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                                       "print(len(z.infolist()), z.testzip(), open(sys.argv[2]).read().rstrip() in z.read('big.md').decode())\" '" +
                                       plain + "' '" + (out.root() / "big.txt").string() + "'"),
            "301 None True\n");
  const std::string tested = sorvel::testing::stdout_of("7z t -p'long enough' '" + sealed + "' 2>&1");
  EXPECT_NE(tested.find("Everything is Ok"), std::string::npos) << tested;
  EXPECT_NE(tested.find("Files: 301"), std::string::npos) << tested;
}

TEST(VaultExport, TargetsInsideTheVaultAreRefused) {
  ExportVault v;
  fs::create_directory_symlink(v.dir.root() / "work", v.out.root() / "link");
  for (const fs::path& target : {v.out.root() / "link" / "x.zip", v.dir.root() / "new" / "deeper" / "x.zip"}) {
    auto r = export_vault_archive(v.dir.root(), kVaultExportKey, target.string(), "");
    ASSERT_FALSE(r) << target;
    EXPECT_TRUE(r.error().message().starts_with("crypto error: refusing to export secrets into the vault directory"));
  }
  EXPECT_FALSE(fs::exists(v.dir.root() / "work" / "x.zip"));
  EXPECT_FALSE(fs::exists(v.dir.root() / "new"));
}

TEST(VaultExport, AWriteFailureFailsAndRemovesTheFile) {
  ExportVault v;
  const std::string target = (v.out.root() / "small.zip").string();
  pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{200, 200};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto r = export_vault_archive(v.dir.root(), kVaultExportKey, target, "");
    bool ok = !r && r.error().message().starts_with("I/O error: zip finalize: ") && !fs::exists(target);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace sorvel
