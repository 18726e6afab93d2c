/*
 * Tests the consolidation plan from its parts upwards: cutting a host out of a URL, scanning
 * opened text for blocks, then planning over a temporary vault and passing the plan through JSON
 * and back. The vault's pages are sealed with the same key that the planner is given. JSON and
 * error texts are compared literally, so a change in field order, date form or wording fails here.
 */
#include "app/utilities/consolidate_plan.h"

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

const std::vector<std::uint8_t> kKey(32, 3);
std::string sealed(const std::string& body) { return *seal_secret_blocks(body, kKey); }

TEST(ConsolidationDomain, HostCuts) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "other"},
      {"HTTPS://Login.Shop.TEST:8443/path", "login.shop.test"},
      {"shop.test/login", "shop.test"},
      {"  www.shop.test  ", "www.shop.test"},
      {"ftp://files.shop.test/", "ftp"},
      {"mailto:a@b.test", "mailto"},
      {"https://", "other"},
      {"//shop.test", "other"},
      {"http://user@host.test.", "user@host.test."},
  };
  for (const auto& [url, domain] : cases) EXPECT_EQ(consolidation_domain(url), domain) << url.value_or("none");
}

TEST(ConsolidationBlocks, ScanRules) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::optional<std::string>>> want;
  };
  // Each row pairs an opened text with the label and URL expected per block. An opener inside an
  // open block is body text, so the row with "one" and "two" yields a single block. Openers in a
  // fence outside any block, and blocks that are never closed, yield nothing.
  const Case cases[] = {
      {":::secret[a]\ndomain: a.test\nurl: b.test\n:::\n", {{"a", "a.test"}}},
      {":::secret[a]\nurl:   \nsite: s.test\n:::\n", {{"a", "s.test"}}},
      {":::secret[a]\nurl:x.test\n:::\n", {{"a", std::nullopt}}},
      {":::secret[a]\nWebsite : w.test\n:::\n", {{"a", "w.test"}}},
      {"```\n:::secret[f]\n```\n", {}},
      // The blocks sealing seals: a fence line in a body is text, a block ends at its first
      // ":::", and an unclosed block is none.
      {":::secret[a]\n```\n:::\n```\nurl: late.test\n:::\n", {{"a", std::nullopt}}},
      {":::secret[last]\nurl: u.test\n", {}},
      {":::secret[wifi\\]home]\n:::\n", {{"wifi]home", std::nullopt}}},
      {":::secret[a\\\\b]\n:::\n", {{"a\\b", std::nullopt}}},
      {":::secret[one]\nuser: x\n:::secret[two]\n:::\n", {{"one", std::nullopt}}},
      {":::secret[open\nurl: o.test\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::pair<std::string, std::optional<std::string>>> got;
    // Copied into pairs because ConsolidationBlock has no equality operator of its own.
    for (auto& b : scan_consolidation_blocks(c.text)) got.emplace_back(b.label, b.url);
    EXPECT_EQ(got, c.want);
  }
}

TEST(ConsolidatePlanTest, GroupsFoldersAndOrder) {
  TempVault v;
  v.write("w/a.md", page_text("a", "A", sealed(":::secret[z1]\nurl: https://zeta.test/x\n:::\n"
                                               ":::secret[o1]\nusername: u\npassword: p\n:::\n"
                                               ":::secret[a1]\nsite: alpha.test\n:::\n"
                                               ":::secret[a2]\nurl: http://alpha.test:80\n:::\n"),
                              "folder: work\n", "2024-05-01T08:30:00Z"));
  // Holds no block, yet raises the scanned count for "work" to 2.
  v.write("w/b.md", page_text("b", "B", "no blocks", "folder: work\n"));
  // Its folder "work/sub" is not "work", so the first plan leaves this page out. The fraction in
  // its time checks that milliseconds survive formatting.
  v.write("w/sub/c.md", page_text("c", "C", sealed(":::secret[c]\nurl: c.test\n:::\n"), "folder: work/sub\n",
                                  "2024-05-01T08:30:00.250Z"));
  const auto pages = load_all_pages(v.root());
  const ConsolidatePlan work = plan_consolidation(pages, kKey, {"work"});
  EXPECT_EQ(work.total_pages_scanned, 2u);
  EXPECT_EQ(work.total_secrets, 4u);
  // An assertion that stops the test, since the lines below index into the groups.
  ASSERT_EQ(work.groups.size(), 3u);
  EXPECT_EQ(work.groups[0].domain, "alpha.test");
  EXPECT_EQ(work.groups[1].domain, "zeta.test");
  EXPECT_EQ(work.groups[2].domain, "other");
  ASSERT_EQ(work.groups[0].entries.size(), 2u);
  // Within a group the entries keep the order of the blocks in the page.
  EXPECT_EQ(work.groups[0].entries[0].label, "a1");
  EXPECT_EQ(work.groups[0].entries[1].label, "a2");
  EXPECT_EQ(work.groups[0].entries[0].updated_at, "2024-05-01T08:30:00+00:00");

  const ConsolidatePlan all = plan_consolidation(pages, kKey, {});
  EXPECT_EQ(all.total_pages_scanned, 3u);
  // With all three pages c.test sorts between alpha.test and zeta.test and so takes index 1.
  EXPECT_EQ(all.groups[1].domain, "c.test");
  EXPECT_EQ(all.groups[1].entries[0].updated_at, "2024-05-01T08:30:00.250+00:00");
  // A folder that matches no page gives an empty plan, unlike an empty folder list, which selects
  // all pages.
  const ConsolidatePlan none = plan_consolidation(pages, kKey, {"nowhere"});
  EXPECT_TRUE(none.groups.empty());
  EXPECT_EQ(none.total_pages_scanned, 0u);

  const std::string text = consolidate_plan_json(work);
  EXPECT_TRUE(text.starts_with(R"({"groups":[{"domain":"alpha.test","entries":[{"page_title":"A","page_path":"w/a.md","label":"a1","domain":"alpha.test","updated_at":"2024-05-01T08:30:00+00:00"})"))
      << text;
  EXPECT_TRUE(text.ends_with(R"("total_secrets":4,"total_pages_scanned":2})"));
  // json keeps object keys sorted, not in written order, so this read relies on field names and
  // not on positions.
  auto back = read_consolidate_plan(json::parse(text));
  ASSERT_TRUE(back) << back.error();
  // Writing the plan again and comparing texts covers each field without comparing the structs one
  // by one.
  EXPECT_EQ(consolidate_plan_json(*back), text);
}

TEST(ConsolidatePlanTest, ReaderRules) {
  // The array form nests by position: the plan is groups and two totals, a group is domain and
  // entries, and an entry is five strings, of which the second is page_path.
  auto arrays = read_consolidate_plan(json::parse(R"([[["d.test", [["t", "p.md", "l", "d.test", "x"]]]], 1, 1])"));
  ASSERT_TRUE(arrays) << arrays.error();
  EXPECT_EQ(arrays->groups[0].entries[0].page_path, "p.md");
  // The rows cover a field missing at the top and inside a group, a negative total, wrong types,
  // and arrays one element too short and one too long. The last two give different messages: 2
  // elements name the 3 expected, 4 ask for fewer.
  const std::pair<json, std::string> refused[] = {
      {json{{"groups", json::array()}, {"total_secrets", 0}}, "missing field `total_pages_scanned`"},
      {json{{"groups", json::array({{{"domain", "d"}}})}, {"total_secrets", 0}, {"total_pages_scanned", 0}},
       "missing field `entries`"},
      {json{{"groups", json::array()}, {"total_secrets", -1}, {"total_pages_scanned", 0}},
       "invalid value: integer `-1`, expected u64"},
      {json{{"groups", "x"}, {"total_secrets", 0}, {"total_pages_scanned", 0}},
       "invalid type: string \"x\", expected a sequence"},
      {json(3), "invalid type: integer `3`, expected struct ConsolidatePlan"},
      {json::array({json::array(), 0}), "invalid length 2, expected struct ConsolidatePlan with 3 elements"},
      {json::array({json::array(), 0, 0, 0}), "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& [v, text] : refused) {
    SCOPED_TRACE(v.dump());
    auto r = read_consolidate_plan(v);
    // Has to stop the test on success, because error() may only be called on a result that holds
    // an error.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text);
  }
}

}  // namespace
}  // namespace sorvel
