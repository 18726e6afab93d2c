#include "app/utilities/health.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "core/util/json.h"

namespace sorvel {
namespace {

using nlohmann::json;
using testing::page_text;
using testing::TempVault;

const std::vector<std::uint8_t> kHealthKey(32, 9);
std::string health_sealed(const std::string& body) { return *seal_secret_blocks(body, kHealthKey); }

TEST(PasswordHealth, RatingsReuseAndSummary) {
  TempVault v;
  v.write("a.md", page_text("a", "Alpha", health_sealed(":::secret[one]\npassword: Shared#Value1\nsecret: Shared#Value1\n:::\n"
                                                 ":::secret[two]\npassword: Shared#Value1\n:::\n")));
  v.write("b.md", page_text("b", "Beta", health_sealed(":::secret[three]\npassword: Shared#Value1\n:::\n"
                                                ":::secret[case]\npwd: shared#value1\n:::\n"
                                                ":::secret[wifi]\naaaa\n:::\n"
                                                ":::secret[user only]\nusername: bob\n:::\n")));
  v.write("c.md", page_text("c", "No secrets", "plain text"));
  // A block sealed under another key stays sealed and yields nothing.
  v.write("d.md", page_text("d", "Foreign", *seal_secret_blocks(":::secret[x]\npassword: other\n:::\n",
                                                                std::vector<std::uint8_t>(32, 1))));
  auto scan = scan_password_health(v.root(), kHealthKey);
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->total, 6u);
  EXPECT_EQ(scan->reused_count, 4u);
  int reused = 0;
  for (const HealthEntry& e : scan->entries) {
    reused += e.reused;
    if (e.label == "case" || e.label == "wifi") {
      EXPECT_FALSE(e.reused) << e.label;
    }
  }
  EXPECT_EQ(reused, 4);
  const HealthEntry* wifi = nullptr;
  for (const HealthEntry& e : scan->entries) if (e.label == "wifi") wifi = &e;
  ASSERT_NE(wifi, nullptr);
  EXPECT_EQ(wifi->page_title, "Beta");
  EXPECT_EQ(wifi->score, 0);
  EXPECT_EQ(wifi->label_text, "Very Weak");
  std::uint64_t counted = 0;
  for (const auto& [score, n] : scan->by_score) counted += n;
  EXPECT_EQ(counted, 6u);

  const json j = json::parse(health_report_json(*scan));
  EXPECT_EQ(j["summary"]["total"], 6);
  EXPECT_EQ(j["summary"]["reused_count"], 4);
  EXPECT_TRUE(j["summary"]["by_score"].contains("0"));
  const std::string text = health_report_json(*scan);
  EXPECT_NE(text.find(R"({"page_title":"Alpha","page_path":"a.md","label":"one","score":)"), std::string::npos) << text;
  EXPECT_EQ(text.find("Shared#Value1"), std::string::npos);  // values never leave the scan
}

TEST(PasswordHealth, EmptyVault) {
  TempVault v;
  auto scan = scan_password_health(v.root(), kHealthKey);
  ASSERT_TRUE(scan);
  EXPECT_EQ(health_report_json(*scan), R"({"entries":[],"summary":{"total":0,"by_score":{},"reused_count":0}})");
  EXPECT_EQ(vault_stats_json(vault_stats(v.root())),
            R"({"total_pages":0,"total_folders":0,"total_secrets":0,"total_tags":0,"total_size_bytes":0,)"
            R"("pages_by_folder":{},"avg_secrets_per_page":0.0,"top_tags":[]})");
}

TEST(VaultStats, CountsFoldersTagsBlocksAndBytes) {
  TempVault v;
  v.write("w/a.md", page_text("a", "A", ":::secret[x]\nenc:v1:AA==\n:::\n:::secret[y]\nenc:v1:AA==\n:::\n",
                              "folder: work\ntags:\n- work\n- work\n- personal\n"));
  v.write("w/b.md", page_text("b", "B", "```\n:::secret[fenced]\n:::\n```\n:::secret[open]\n", "folder: work\n"));
  v.write("w/c.md", page_text("c", "C", "text", "folder: work\n"));
  v.write("h/d.md", page_text("d", "D", "text", "folder: home\n"));
  std::uint64_t bytes = 0;
  for (const Page& p : load_all_pages(v.root())) bytes += std::filesystem::file_size(v.root() / p.path);
  const VaultStatsReport r = vault_stats(v.root());
  EXPECT_EQ(r.total_pages, 4u);
  EXPECT_EQ(r.total_folders, 2u);
  EXPECT_EQ(r.pages_by_folder.at("work"), 3u);
  EXPECT_EQ(r.pages_by_folder.at("home"), 1u);
  EXPECT_EQ(r.total_secrets, 3u);  // two, and one opener without its closing line
  EXPECT_EQ(r.total_tags, 2u);
  EXPECT_DOUBLE_EQ(r.avg_secrets_per_page, 0.75);
  ASSERT_EQ(r.top_tags.size(), 2u);
  EXPECT_EQ(r.top_tags[0], (std::pair<std::string, std::uint64_t>{"work", 2}));
  EXPECT_EQ(r.total_size_bytes, bytes);
  EXPECT_TRUE(vault_stats_json(r).find(R"("top_tags":[["work",2],["personal",1]])") != std::string::npos);

  TempVault many;
  std::string tags = "tags:\n";
  for (int i = 0; i < 25; ++i) tags += "- t" + std::to_string(i) + "\n";
  many.write("p.md", page_text("p", "P", "x", tags + "- t3\n"));
  const VaultStatsReport m = vault_stats(many.root());
  ASSERT_EQ(m.top_tags.size(), 20u);
  EXPECT_EQ(m.top_tags[0].first, "t3");
  EXPECT_EQ(m.total_tags, 25u);
}

// The counts as the whole pages give them: every page of load_all_pages, the blocks that
// find_secret_blocks finds in its stored content and the size of its file, read by path.
struct LoadedCounts {
  std::uint64_t pages = 0, secrets = 0, bytes = 0;
  std::map<std::string, std::uint64_t> folders, tags;
};
LoadedCounts counts_of_loaded_pages(const std::filesystem::path& root) {
  LoadedCounts c;
  for (const Page& page : load_all_pages(root)) {
    ++c.pages;
    ++c.folders[page.meta.folder];
    for (const std::string& tag : page.meta.tags) ++c.tags[tag];
    c.secrets += find_secret_blocks(page.content).size();
    c.bytes += std::filesystem::file_size(root / page.path);
  }
  return c;
}

// The one walk counts exactly what the whole pages give, over every kind of block, front
// matter and file that a vault may hold.
TEST(VaultStats, OneWalkEqualsTheWholePages) {
  TempVault v;
  namespace fs = std::filesystem;
  // Blocks: sealed and in the clear, several on a page, an escaped label, fenced by backquotes
  // or tildes (not counted), an opener without its closing line, indented openers, look-alikes.
  v.write("blocks/sealed.md", page_text("s1", "Sealed", health_sealed(":::secret[one]\npassword: a\n:::\ntext\n:::secret[two]\nb\n:::\n"),
                                        "folder: blocks\ntags:\n- keys\n"));
  v.write("blocks/clear.md", page_text("s2", "Clear", ":::secret[lab\\]el]\nuser: x\n:::\n  :::secret[indented]\n:::\n"
                                                      ":::secretive\n::: secret[spaced]\n:::secret[]\n:::\n"));
  v.write("blocks/fenced.md", page_text("s3", "Fenced", "```\n:::secret[in code]\n:::\n```\n~~~md\n:::secret[tilde]\n~~~\n"
                                                       ":::secret[after]\n:::\n````\n```\n:::secret[still fenced]\n````\n"));
  v.write("blocks/open.md", page_text("s4", "Open", ":::secret[never closed]\npassword: x\n"));
  v.write("blocks/crlf.md", "---\r\nid: c1\r\ntitle: Crlf\r\ncreated_at: 2024-01-01T00:00:00Z\r\n"
                            "updated_at: 2024-01-01T00:00:00Z\r\nfolder: blocks\r\n---\r\n:::secret[w]\r\nx\r\n:::\r\n");
  // Front matter: quoted, flow and block lists, repeated and Unicode tags, an empty folder, an
  // encrypted page, white space before the opening line, the YAML reader's harder forms.
  v.write("fm/quoted.md", page_text("f1", "\"Quoted: title\"", "x", "folder: \"with space\"\ntags: [\"a b\", c, c]\n"));
  v.write("fm/unicode.md", page_text("f2", "Ünïcode", "x", "folder: 'Ordner ü'\ntags:\n  - ü\n  - c\n"));
  v.write("fm/empty-tags.md", page_text("f3", "No tags", "", "folder: ''\ntags: []\n"));
  v.write("fm/encrypted.md", page_text("f4", "Whole", "enc:v1:AAAA", "encrypted: true\nfolder: fm\n"));
  v.write("fm/lead.md", "\n  \n" + page_text("f5", "Leading", ":::secret[l]\n:::\n", "folder: fm\n"));
  v.write("fm/block-scalar.md", page_text("f6", "Block", "x", "folder: >-\n  folded\n  name\ntags:\n- |\n  literal\n"));
  v.write("fm/pinned.md", page_text("f7", "Pinned", "x", "pinned: true\nfolder: fm\ntags: [c]\n"));
  // Files that are no pages: no front matter, unreadable YAML, bad UTF-8, an unclosed front
  // matter, other extensions, hidden and media folders, an empty file.
  v.write("no/plain.md", ":::secret[x]\n:::\n");
  v.write("no/bad-yaml.md", "---\nid: [unclosed\n---\n:::secret[x]\n:::\n");
  v.write("no/bad-utf8.md", page_text("n1", "Bad \xff", ":::secret[x]\n:::\n"));
  v.write("no/unclosed.md", "---\nid: n2\ntitle: T\n");
  v.write("no/other.txt", page_text("n3", "Txt", ":::secret[x]\n:::\n"));
  v.write("no/UPPER.MD", page_text("n4", "Upper", ":::secret[x]\n:::\n"));
  v.write(".hidden/h.md", page_text("n5", "Hidden", ":::secret[x]\n:::\n"));
  v.write("_media/m.md", page_text("n6", "Media", ":::secret[x]\n:::\n"));
  v.write("no/empty.md", "");
  // Links: one to a page file counts with the size of its target; one to a folder is not
  // entered; a dangling one and a FIFO are passed over without waiting.
  fs::create_symlink(v.root() / "blocks/sealed.md", v.root() / "link-to-page.md");
  fs::create_directories(v.root() / "outside");
  v.write("outside/o.md", page_text("o1", "Out", ":::secret[o]\n:::\n", "folder: out\n"));
  fs::create_directory_symlink(v.root() / "outside", v.root() / "blocks/linked-folder");
  fs::create_symlink(v.root() / "missing.md", v.root() / "dangling.md");
  ASSERT_EQ(::mkfifo((v.root() / "no/fifo.md").c_str(), 0600), 0);

  const LoadedCounts want = counts_of_loaded_pages(v.root());
  const VaultStatsReport got = vault_stats(v.root());
  EXPECT_EQ(got.total_pages, want.pages);
  EXPECT_EQ(got.total_secrets, want.secrets);
  EXPECT_EQ(got.total_size_bytes, want.bytes);
  EXPECT_EQ(got.pages_by_folder, want.folders);
  EXPECT_EQ(got.total_folders, want.folders.size());
  EXPECT_EQ(got.total_tags, want.tags.size());
  ASSERT_EQ(got.top_tags.size(), want.tags.size());
  for (const auto& [tag, n] : got.top_tags) EXPECT_EQ(n, want.tags.at(tag)) << tag;
  EXPECT_DOUBLE_EQ(got.avg_secrets_per_page, static_cast<double>(want.secrets) / static_cast<double>(want.pages));
  // The fixture is what it says: its pages, blocks and tags are all there.
  EXPECT_EQ(want.pages, 14u);
  EXPECT_GE(want.secrets, 10u);
  EXPECT_EQ(want.tags.size(), 5u);
  EXPECT_EQ(want.folders.count("with space"), 1u);
}

}  // namespace
}  // namespace sorvel
