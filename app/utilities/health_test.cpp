#include "app/utilities/health.h"

#include <gtest/gtest.h>

#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "core/util/json.h"

namespace sorvel {
namespace {

using nlohmann::json;
using testing::page_text;
using testing::TempVault;

const std::vector<std::uint8_t> kKey(32, 9);
std::string sealed(const std::string& body) { return *seal_secret_blocks(body, kKey); }

TEST(PasswordHealth, RatingsReuseAndSummary) {
  TempVault v;
  v.write("a.md", page_text("a", "Alpha", sealed(":::secret[one]\npassword: Shared#Value1\nsecret: Shared#Value1\n:::\n"
                                                 ":::secret[two]\npassword: Shared#Value1\n:::\n")));
  v.write("b.md", page_text("b", "Beta", sealed(":::secret[three]\npassword: Shared#Value1\n:::\n"
                                                ":::secret[case]\npwd: shared#value1\n:::\n"
                                                ":::secret[wifi]\naaaa\n:::\n"
                                                ":::secret[user only]\nusername: bob\n:::\n")));
  v.write("c.md", page_text("c", "No secrets", "plain text"));
  // A block sealed under another key stays sealed and yields nothing.
  v.write("d.md", page_text("d", "Foreign", *seal_secret_blocks(":::secret[x]\npassword: other\n:::\n",
                                                                std::vector<std::uint8_t>(32, 1))));
  auto scan = scan_password_health(v.root(), kKey);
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
  auto scan = scan_password_health(v.root(), kKey);
  ASSERT_TRUE(scan);
  EXPECT_EQ(health_report_json(*scan), R"({"entries":[],"summary":{"total":0,"by_score":{},"reused_count":0}})");
  EXPECT_EQ(vault_stats_json(vault_stats(v.root(), {})),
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
  auto pages = load_all_pages(v.root());
  std::uint64_t bytes = 0;
  for (const Page& p : pages) bytes += std::filesystem::file_size(v.root() / p.path);
  std::filesystem::remove(v.root() / "h/d.md");  // gone after loading: still a page, 0 bytes
  const VaultStatsReport r = vault_stats(v.root(), pages);
  EXPECT_EQ(r.total_pages, 4u);
  EXPECT_EQ(r.total_folders, 2u);
  EXPECT_EQ(r.pages_by_folder.at("work"), 3u);
  EXPECT_EQ(r.pages_by_folder.at("home"), 1u);
  EXPECT_EQ(r.total_secrets, 3u);  // two, and one opener without its closing line
  EXPECT_EQ(r.total_tags, 2u);
  EXPECT_DOUBLE_EQ(r.avg_secrets_per_page, 0.75);
  ASSERT_EQ(r.top_tags.size(), 2u);
  EXPECT_EQ(r.top_tags[0], (std::pair<std::string, std::uint64_t>{"work", 2}));
  EXPECT_LT(r.total_size_bytes, bytes);
  EXPECT_GT(r.total_size_bytes, 0u);
  EXPECT_TRUE(vault_stats_json(r).find(R"("top_tags":[["work",2],["personal",1]])") != std::string::npos);

  TempVault many;
  std::string tags = "tags:\n";
  for (int i = 0; i < 25; ++i) tags += "- t" + std::to_string(i) + "\n";
  many.write("p.md", page_text("p", "P", "x", tags + "- t3\n"));
  const VaultStatsReport m = vault_stats(many.root(), load_all_pages(many.root()));
  ASSERT_EQ(m.top_tags.size(), 20u);
  EXPECT_EQ(m.top_tags[0].first, "t3");
  EXPECT_EQ(m.total_tags, 25u);
}

}  // namespace
}  // namespace sorvel
