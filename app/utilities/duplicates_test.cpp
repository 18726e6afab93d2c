/*
 * Checks the duplicate finder step by step: the similarity score against worked values and a
 * Python library, the grouping rules on hand-made entries, the host extraction on awkward
 * addresses, and the collecting of entries from sealed pages in a temporary vault. The example
 * labels recur on purpose: their scores in the first test explain which of them group in the later
 * ones.
 */
#include "app/utilities/duplicates.h"

#include <gtest/gtest.h>

#include <random>

#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "core/util/json.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel {
namespace {

using nlohmann::json;
using testing::page_text;
using testing::TempVault;

// The pages are sealed and opened with this key; one page below uses a different key to stay
// closed.
const std::vector<std::uint8_t> kDuplicatesKey(32, 4);
std::string duplicates_sealed(const std::string& body) {
  return *seal_secret_blocks(body, kDuplicatesKey);
}

// The examples lie on both sides of the grouping limits: 0.867 is enough alone (0.85), 0.836 needs
// a shared user name (0.7), and 0.685 is too low even with one.
TEST(JaroWinkler, ExamplesOfTheFinder) {
  EXPECT_NEAR(jaro_winkler("bank", "bank account"), 0.867, 0.001);
  // Five matches in lengths 8 and 9 give (5/8 + 5/9 + 1) / 3 = 0.727, and the four-letter
  // beginning adds 0.4 * 0.273.
  EXPECT_NEAR(jaro_winkler("work vpn", "work mail"), 0.836, 0.001);
  EXPECT_NEAR(jaro_winkler("bank login", "bank card"), 0.685, 0.001);
  // Eight matches, the last being the "o" found two places further on, give 0.867 before the bonus
  // and 0.920 after it.
  EXPECT_NEAR(jaro_winkler("portal one", "portal two"), 0.920, 0.001);
  EXPECT_EQ(jaro_winkler("", ""), 1.0);
  EXPECT_EQ(jaro_winkler("", "a"), 0.0);
  EXPECT_EQ(jaro_winkler("abc", "xyz"), 0.0);
  EXPECT_EQ(jaro_winkler("same", "same"), 1.0);
}

// The same similarity as python3-jellyfish 0.8.9 for random non-empty pairs, Unicode included.
TEST(JaroWinkler, AgreesWithJellyfish) {
  SORVEL_REQUIRE_PEER(testing::python_has("jellyfish"), "python3-jellyfish");
  // The fixed seed yields the same pairs on each run, so a mismatch can be repeated.
  std::mt19937 rng(99);
  // So few letters make repeats and swapped matches frequent. The two- and three-byte characters
  // would expose a comparison made by bytes.
  const std::vector<std::string> alphabet = {"a", "b", "c", "d", "e", " ", "\xC3\xA9", "\xE2\x82\xAC", "x"};
  json pairs = json::array();
  for (int i = 0; i < 300; ++i) {
    auto word = [&] {
      std::string w;
      // One to twelve characters, so no word is empty.
      const int n = 1 + static_cast<int>(rng() % 12);
      for (int k = 0; k < n; ++k) w += alphabet[rng() % alphabet.size()];
      return w;
    };
    pairs.push_back(json::array({word(), word()}));
  }
  TempVault dir;
  // The words travel in a file, which spares them the shell's quoting; only the path is on the
  // command line.
  dir.write("pairs.json", pairs.dump());
  const std::string out = testing::stdout_of(std::string(testing::kPython) +
      " -W ignore -c 'import json, sys, jellyfish\n"
      "pairs = json.load(open(sys.argv[1], encoding=\"utf-8\"))\n"
      "print(json.dumps([jellyfish.jaro_winkler_similarity(a, b) for a, b in pairs]))' " +
      (dir.root() / "pairs.json").string());
  const json theirs = json::parse(out);
  ASSERT_EQ(theirs.size(), pairs.size());
  // The tolerance allows for rounding alone, so details such as how an odd number of swapped
  // letters is halved must agree too.
  for (std::size_t i = 0; i < pairs.size(); ++i)
    EXPECT_NEAR(jaro_winkler(pairs[i][0].get<std::string>(), pairs[i][1].get<std::string>()),
                theirs[i].get<double>(), 1e-12)
        << pairs[i].dump();
}

// Title and path are the same throughout, because grouping does not look at them.
DuplicateEntry duplicates_entry(std::string label, std::optional<std::string> user = {},
                                std::optional<std::string> url = {}) {
  return {"T", "p.md", std::move(label), std::move(user), std::move(url)};
}

// Reduces groups to their labels, keeping the order of the groups and of their members, so that a
// whole result can be compared at once.
std::vector<std::vector<std::string>> labels(const std::vector<DuplicateGroup>& groups) {
  std::vector<std::vector<std::string>> out;
  for (const auto& g : groups) {
    out.emplace_back();
    for (const auto& e : g.entries) out.back().push_back(e.label);
  }
  return out;
}

TEST(GroupDuplicates, RulesAndTheFirstEntryOnly) {
  using L = std::vector<std::vector<std::string>>;
  EXPECT_EQ(labels(group_duplicates({duplicates_entry("Bank"), duplicates_entry("bank account")})),
            (L{{"Bank", "bank account"}}));
  // At 0.836 the labels alone fall short, and there is no user name to help.
  EXPECT_EQ(labels(group_duplicates({duplicates_entry("work vpn"), duplicates_entry("work mail")})),
            L{});
  // The same labels now group, because the user names agree once letter case is ignored.
  EXPECT_EQ(labels(group_duplicates(
                {duplicates_entry("work vpn", "Ann"), duplicates_entry("work mail", "ann")})),
            (L{{"work vpn", "work mail"}}));
  // A shared user name does not rescue labels that score below 0.7.
  EXPECT_EQ(labels(group_duplicates(
                {duplicates_entry("bank login", "ann"), duplicates_entry("bank card", "ann")})),
            L{});
  // The labels have no letter in common; the equal host decides, with or without a scheme and
  // whatever the path.
  EXPECT_EQ(labels(group_duplicates({duplicates_entry("x", {}, "https://portal.test/one"),
                                     duplicates_entry("zzz", {}, "portal.test/two")})),
            (L{{"x", "zzz"}}));
  // Two empty texts score 1, so entries without a label group together.
  EXPECT_EQ(labels(group_duplicates({duplicates_entry(""), duplicates_entry("")})), (L{{"", ""}}));
  EXPECT_EQ(labels(group_duplicates({duplicates_entry("only")})), L{});
  // A matches B and C: one group. A matches B, B would match C, A does not: C stays out.
  EXPECT_EQ(labels(group_duplicates({duplicates_entry("github"), duplicates_entry("github work"),
                                     duplicates_entry("github home")})),
            (L{{"github", "github work", "github home"}}));
  // The first and second score 0.9, and so do the second and third, but the first and third only
  // 0.667. Comparing with the group's first entry alone leaves the third out, and a group of one
  // is not reported.
  EXPECT_EQ(labels(group_duplicates({duplicates_entry("abcdefgh"), duplicates_entry("abcdefxy"),
                                     duplicates_entry("abcdxyzw")})),
            (L{{"abcdefgh", "abcdefxy"}}));
  auto g = group_duplicates({duplicates_entry("Mail", "x"), duplicates_entry("mail")});
  ASSERT_EQ(g.size(), 1u);
  // The key keeps the first label's own spelling, although the comparison was made in lower case.
  EXPECT_EQ(g[0].key, "Mail");
}

TEST(GroupDuplicates, SitesMatchByTheirHostAlone) {
  // Includes a port and a password with their own colons, an IPv6 literal, an address inside a
  // query, and "wwwx", which must not lose its beginning. A scheme with nothing after it leaves an
  // empty host.
  const std::pair<std::string_view, std::string_view> hosts[] = {
      {"https://www.Example.com:8443/login?next=1#top", "example.com"},
      {"http://user:pw@Mail.Example.com/", "mail.example.com"},
      {"shop.test/login", "shop.test"},
      {"  HTTPS://WWW.SHOP.TEST  ", "shop.test"},
      {"https://[::1]:8080/admin", "[::1]"},
      {"example.com/go?to=https://other.test", "example.com"},
      {"wwwx.test", "wwwx.test"},
      {"https://", ""},
      {"", ""},
  };
  for (auto [site, host] : hosts) EXPECT_EQ(site_host(site), host) << site;

  // Labels that share nothing and no user names: only the sites decide.
  struct Pair {
    std::string_view a, b;
    bool grouped;
  };
  // In the last pair both addresses are equal but have no host. An empty host matches nothing, so
  // even they stay apart.
  const Pair pairs[] = {
      {"https://forum.example.com/login", "https://mail.example.com/", false},
      {"https://accounts.example.org/signin", "https://accounts.example.net/signin", false},
      {"https://shop.example.net/account", "https://vpn.example.io/", false},
      {"https://www.shop.test/cart", "shop.test", true},
      {"https://bob@shop.test:443/", "http://shop.test/login?x", true},
      {"https://", "https://", false},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(std::string(p.a) + " / " + std::string(p.b));
    auto groups = group_duplicates({duplicates_entry("alpha", {}, std::string(p.a)),
                                    duplicates_entry("zzz", {}, std::string(p.b))});
    EXPECT_EQ(groups.size(), p.grouped ? 1u : 0u);
  }
  // The first two were alike enough as whole addresses.
  EXPECT_GE(jaro_winkler(pairs[0].a, pairs[0].b), 0.85);
  EXPECT_GE(jaro_winkler(pairs[1].a, pairs[1].b), 0.85);
}

TEST(DuplicateCandidates, ThePasswordHistoryTakesNoPart) {
  TempVault v;
  // The same block goes into the three pages, so only the folder of h1.md and the tag of h2.md can
  // explain why they are left out.
  const std::string record = ":::secret[no site \u2014 19 Dec 10:00:01]\npassword: Gk7#pQ2$vL9\nurl_match: never\n:::\n";
  v.write("h1.md", page_text("h1", "Generated passwords", duplicates_sealed(record + "\n" + record),
                             "folder: Generated password history\n"));
  v.write("h2.md", page_text("h2", "Elsewhere", duplicates_sealed(record), "tags:\n- generated-password-history\n"));
  v.write("l.md", page_text("l", "Login", duplicates_sealed(record)));
  auto entries = collect_duplicate_candidates(load_all_pages(v.root()), kDuplicatesKey);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].page_path, "l.md");
}

TEST(DuplicateCandidates, FieldsFromOpenedBlocks) {
  TempVault v;
  // "Username" wins over "user" by preference, not by position, while "URL: two" replaces "url:
  // one" because it is the same key coming later. The block without fields still makes an entry.
  v.write("a.md",
          page_text("a", "A",
                    duplicates_sealed(
                        ":::secret[Mail]\nUsername: first\nuser: second\nurl: one\nURL: two\n:::\n"
                        ":::secret[Mail 2]\nEmail: ANN@X.TEST\n:::\n"
                        ":::secret[plain]\njust a line\n:::\n")));
  v.write("b.md",
          page_text("b", "B",
                    duplicates_sealed(":::secret[Mail 3]\nusername: ann@x.test\nsite: s\n:::\n")));
  // Sealed under another key, so its user name cannot be read.
  v.write("c.md", page_text("c", "C", *seal_secret_blocks(":::secret[Foreign]\nusername: z\n:::\n",
                                                          std::vector<std::uint8_t>(32, 1))));
  auto entries = collect_duplicate_candidates(load_all_pages(v.root()), kDuplicatesKey);
  // Three blocks from a.md and one each from b.md and c.md.
  ASSERT_EQ(entries.size(), 5u);
  std::map<std::string, DuplicateEntry> by_label;
  // The labels are distinct, so the map loses no entry. The entries are copied, since the
  // originals are still needed for the report.
  for (auto& e : entries) by_label[e.label] = e;
  EXPECT_EQ(by_label["Mail"].username, "first");
  EXPECT_EQ(by_label["Mail"].url, "two");
  EXPECT_EQ(by_label["Mail 2"].username, "ANN@X.TEST");
  EXPECT_FALSE(by_label["plain"].username || by_label["plain"].url);
  EXPECT_FALSE(by_label["Foreign"].username);  // left sealed: its label alone
  EXPECT_EQ(by_label["Mail 3"].url, "s");
  const std::string report = duplicate_report_json(group_duplicates(std::move(entries)));
  EXPECT_TRUE(report.starts_with(R"({"groups":[{"key":")")) << report;
  EXPECT_NE(report.find(R"({"page_title":"A","page_path":"a.md","label":"Mail","username":"first","url":"two"})"),
            std::string::npos) << report;
  // Compares the whole text, which fixes the order of the keys and shows missing values as null.
  EXPECT_EQ(
      duplicate_report_json(group_duplicates({duplicates_entry("a"), duplicates_entry("a")})),
      R"({"groups":[{"key":"a","entries":[{"page_title":"T","page_path":"p.md","label":"a","username":null,)"
      R"("url":null},{"page_title":"T","page_path":"p.md","label":"a","username":null,"url":null}]}]})");
  EXPECT_EQ(duplicate_report_json({}), R"({"groups":[]})");
}

}  // namespace
}  // namespace sorvel
