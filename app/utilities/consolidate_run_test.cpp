/*
 * Runs consolidations in temporary vaults and checks three outcomes against each other: the
 * returned counts, the files left on disk and what the hooks reported. Source pages are sealed
 * under one fixed key, and the groups are built by hand, so the planner takes no part. A Recorder
 * turns the hooks into lists and can change a page between its copying and its deletion. Several
 * tests aim at what must survive a run: pages with notes, pages edited meanwhile, Markdown that
 * was not copied, and folders behind links.
 */
#include "app/utilities/consolidate_run.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::page_text;
using testing::TempVault;

// Sealing the fixtures, the run itself and opening the merged pages must share this key; under
// another one the run could not open the source blocks.
const std::vector<std::uint8_t> kConsolidateRunKey(32, 6);
// Gives a body the form it has in a stored page: labels readable, block contents encrypted.
std::string consolidate_run_sealed(const std::string& body) {
  return *seal_secret_blocks(body, kConsolidateRunKey);
}

// Only the path and the domain matter here. The "t" and "l" are fillers: section headings come out
// as "From: Shop A", the source page's own title, not as "From: t".
ConsolidateEntry at(std::string path, std::string domain) { return {"t", std::move(path), "l", std::move(domain), ""}; }

// Collects what a run reports through its hooks, in the order it arrives.
struct Recorder {
  std::vector<ConsolidateProgress> events;
  std::vector<std::string> indexed, unindexed;
  std::function<void()> after_write;  // runs when a consolidated page was written
  // The lambdas hold a pointer to this recorder, so it must stay alive and in place while the
  // returned hooks are in use. before_removal is left unset; a test that needs it adds it to the
  // returned copy.
  ConsolidateHooks hooks() {
    ConsolidateHooks h;
    h.progress = [this](const ConsolidateProgress& p) { events.push_back(p); };
    // The paths are noted before after_write runs, so an edit made there cannot alter what was
    // recorded.
    h.index_pages = [this](const std::vector<Page>& pages) {
      for (const Page& p : pages) indexed.push_back(p.path);
      if (after_write) after_write();
    };
    h.unindex_page = [this](std::string_view id) { unindexed.emplace_back(id); };
    return h;
  }
};

// A page of secret blocks only, in `folder`.
void secret_page(const TempVault& v, const std::string& rel, const std::string& id, const std::string& title,
                 const std::string& folder, const std::string& block, const std::string& extra_body = "") {
  // extra_body is added after sealing and so stays plain text outside the blocks. The folder goes
  // into the front matter separately from the path in rel; the two have to agree for a page to be
  // found by its folder.
  v.write(rel, page_text(id, title, consolidate_run_sealed(block) + extra_body,
                         "folder: " + folder + "\n"));
}

// Picks pages by the folder in their metadata, not by the directory they lie in, so it also shows
// that the run wrote the right front matter.
std::vector<Page> pages_in(const TempVault& v, std::string_view folder) {
  std::vector<Page> out;
  for (Page& p : load_all_pages(v.root()))
    if (p.meta.folder == folder) out.push_back(std::move(p));
  return out;
}

TEST(ConsolidateRun, NewDomainPageFromSecretOnlySources) {
  TempVault v;
  secret_page(v, "old/a.md", "a", "Shop A", "old", ":::secret[one]\nurl: shop.test\npassword: p1\n:::\n");
  // Neither extra line counts as a note, so b.md is still removable, yet the text is expected in
  // the merged page further down.
  secret_page(v, "old/b.md", "b", "Shop B", "old", ":::secret[two]\nurl: shop.test\npassword: p2\n:::\n",
              "\nImported from elsewhere\nfav: 1\n");
  Recorder run;
  const std::vector<ConsolidateGroup> groups = {{"shop.test", {at("old/a.md", "shop.test"), at("old/b.md", "shop.test")}}};
  // The empty target falls back to "credentials", which is why that folder is reported as created.
  auto r =
      run_consolidation(v.root(), kConsolidateRunKey, groups, {"", {"old"}, false, 0}, run.hooks());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->pages_created, 1u);
  EXPECT_EQ(r->secrets_moved, 2u);
  EXPECT_EQ(r->folders_created, std::vector<std::string>{"credentials"});
  EXPECT_EQ(r->source_folders_deleted, std::vector<std::string>{"old"});  // emptied by the group's deletions
  // Both pages are gone, but the group's own deletions took them; this counter covers the closing
  // sweep alone.
  EXPECT_EQ(r->source_pages_deleted, 0u);
  EXPECT_FALSE(v.exists("old"));
  const auto made = pages_in(v, "credentials");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].meta.title, "shop.test");
  EXPECT_EQ(made[0].meta.tags, std::vector<std::string>{"consolidated"});
  // The label stays readable while the block's contents start with the sealed marker. Each source
  // gets its own heading, and a rule separates one source from the next.
  EXPECT_TRUE(made[0].content.starts_with("Credentials for **shop.test**.\n\n### From: Shop A\n\n:::secret[one]\nenc:v1:"))
      << made[0].content;
  EXPECT_NE(made[0].content.find("\n---\n\n### From: Shop B\n\n:::secret[two]\nenc:v1:"), std::string::npos);
  // Sealed again. The value's line is looked for, not the value: "p1" alone turns up in the
  // base64 of a ciphertext now and then.
  EXPECT_EQ(made[0].content.find("password: p1"), std::string::npos);
  const std::string opened = decrypt_secret_blocks(made[0].content, kConsolidateRunKey);
  EXPECT_NE(opened.find("password: p1"), std::string::npos);
  EXPECT_NE(opened.find("Imported from elsewhere"), std::string::npos);
  // Written pages reach the index, deleted ones leave it.
  EXPECT_EQ(run.indexed, std::vector<std::string>{made[0].path});
  EXPECT_EQ(run.unindexed.size(), 2u);
  // One group gives two events: one before its work, with the counts still at 0, and the closing
  // one with the totals.
  ASSERT_EQ(run.events.size(), 2u);
  EXPECT_EQ(run.events[0].current, 1u);
  EXPECT_EQ(run.events[0].current_domain, "shop.test");
  EXPECT_EQ(run.events[0].pages_created, 0u);
  EXPECT_EQ(run.events[1].current_domain, "Done");
  EXPECT_EQ(run.events[1].pages_created, 1u);
  EXPECT_EQ(run.events[1].secrets_moved, 2u);
}

TEST(ConsolidateRun, MergesIntoTheDomainPageAndKeepsNotes) {
  TempVault v;
  // The title differs from the domain in letter case only, so this page must be taken as the
  // domain page and appended to, not joined by a second one.
  v.write("vault/shop.md", page_text("s", "Shop.TEST", "Existing notes\n\n", "folder: vault\n"));
  secret_page(v, "old/a.md", "a", "A", "old", ":::secret[one]\nurl: shop.test\n:::\n", "\nA note worth keeping\n");
  secret_page(v, "old/b.md", "b", "B", "old", ":::secret[two]\nurl: shop.test\n:::\n:::secret[three]\nurl: shop.test\n:::\n");
  Recorder run;
  const std::vector<ConsolidateGroup> groups = {
      {"shop.test", {at("old/a.md", "shop.test"), at("old/b.md", "shop.test"), at("old/b.md", "shop.test")}}};
  // The target "vault" is also listed as a source, to show that the sweep passes it over.
  auto r = run_consolidation(v.root(), kConsolidateRunKey, groups,
                             {"vault", {"old", "vault"}, false, 0}, run.hooks());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->pages_merged, 1u);
  EXPECT_EQ(r->pages_created, 0u);
  // One block from a.md and two from b.md. The page b.md is named by two entries but must not be
  // copied or counted twice.
  EXPECT_EQ(r->secrets_moved, 3u);
  EXPECT_TRUE(r->folders_created.empty());
  const std::string merged = read_page_file(v.root(), "vault/shop.md")->content;
  // The notes come first and unchanged, with a single blank line between them and the rule,
  // although the fixture ended in more line breaks.
  EXPECT_TRUE(merged.starts_with("Existing notes\n\n---\n\n### From: A\n\n")) << merged;
  // Two section headings of three signs each make the six.
  EXPECT_EQ(std::count(merged.begin(), merged.end(), '#') >= 6, true);
  std::size_t from_b = 0;
  // Stepping one past each hit keeps the search from finding the same heading forever.
  for (std::size_t at = 0; (at = merged.find("### From: B", at)) != std::string::npos; ++at) ++from_b;
  EXPECT_EQ(from_b, 1u);  // two entries of one page: its text once
  EXPECT_TRUE(v.exists("old/a.md"));   // holds notes: copied, not deleted
  EXPECT_FALSE(v.exists("old/b.md"));
  EXPECT_TRUE(v.exists("vault/shop.md"));  // the target folder is never swept
  // The folder "old" still holds a.md, so it is not empty and must stay.
  EXPECT_TRUE(r->source_folders_deleted.empty());
}

// The domain page itself may end inside a fence or a block: what is appended after it is
// still read as its own blocks, and a title's line break does not start a line of its own.
TEST(ConsolidateRun, AppendedSectionsStandOutsideTheDomainPagesLastFence) {
  TempVault v;
  // The fence is opened and not closed. Text appended straight after it would be read as part of
  // the code sample.
  v.write("vault/shop.md", page_text("s", "shop.test", "Existing notes\n```\nleft open\n", "folder: vault\n"));
  // In the double-quoted YAML title, \n is a real line break followed by a fence marker. Copied as
  // it is, the heading would open a new fence just above the block.
  secret_page(v, "old/a.md", "a", R"("A\n```")", "old", ":::secret[one]\nurl: shop.test\npassword: Merged-Value-5\n:::\n");
  auto r = run_consolidation(v.root(), kConsolidateRunKey, {{"shop.test", {at("old/a.md", "shop.test")}}},
                             {"vault", {"old"}, false, 0});
  ASSERT_TRUE(r) << r.error().message();
  const std::string merged = read_page_file(v.root(), "vault/shop.md")->content;
  // A block inside a fence is ordinary text and would not be sealed, so the password standing
  // readable here would mean that the fence had reached the new section.
  EXPECT_EQ(merged.find("Merged-Value-5"), std::string::npos) << merged;
  EXPECT_NE(decrypt_secret_blocks(merged, kConsolidateRunKey).find("password: Merged-Value-5"), std::string::npos)
      << merged;
  // The line break has become a space, which keeps the title on its heading line.
  EXPECT_NE(merged.find("### From: A ```\n"), std::string::npos) << merged;
}

// Covers groups that have nothing to move: a domain page that is its own only source, a page that
// does not exist, named twice, and a group without entries. None may create a page or fail the
// run.
TEST(ConsolidateRun, SelfGroupUnreadablePagesAndEmptyPlans) {
  TempVault v;
  v.write("credentials/x.md",
          page_text("x", "x.test", consolidate_run_sealed(":::secret[k]\nurl: x.test\n:::\n"),
                    "folder: credentials\n"));
  fs::create_directories(v.root() / "keep/sub");
  fs::create_directories(v.root() / "empty");
  Recorder run;
  const std::vector<ConsolidateGroup> groups = {
      {"x.test", {at("credentials/x.md", "x.test")}},
      {"gone.test", {at("nowhere/a.md", "gone.test"), at("nowhere/a.md", "gone.test")}},
      {"none.test", {}},
  };
  // Of the sources, "keep" has a subfolder and stays, "empty" goes, "credentials" is the target,
  // and the path leading out of the vault is passed over without an error.
  auto r = run_consolidation(v.root(), kConsolidateRunKey, groups,
                             {"", {"keep", "empty", "credentials", "../outside"}, false, 0},
                             run.hooks());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->pages_created + r->pages_merged + r->secrets_moved, 0u);
  EXPECT_TRUE(v.exists("credentials/x.md"));
  EXPECT_EQ(r->source_folders_deleted, std::vector<std::string>{"empty"});
  EXPECT_TRUE(v.exists("keep/sub"));
  EXPECT_EQ(run.events.size(), 4u);  // every group's event, the unreadable one too, then "Done"

  Recorder empty;
  auto none =
      run_consolidation(v.root(), kConsolidateRunKey, {}, {"fresh", {}, false, 0}, empty.hooks());
  ASSERT_TRUE(none);
  // The target folder is made even when the plan has no groups.
  EXPECT_EQ(none->folders_created, std::vector<std::string>{"fresh"});
  ASSERT_EQ(empty.events.size(), 1u);
  EXPECT_EQ(empty.events[0].total, 0u);
  EXPECT_EQ(empty.events[0].current_domain, "Done");

  // A target outside the vault, unlike such a source, fails the whole run. Comparing rfind at
  // position 0 with 0 tests for a prefix, leaving the rest of the message open.
  EXPECT_EQ(run_consolidation(v.root(), kConsolidateRunKey, {}, {"../up", {}, false, 0})
                .error()
                .message()
                .rfind("invalid folder name", 0),
            0u);
}

// Five groups with a limit of 2: two pages are written, and the events count to 2, not 5. The
// requested target must not appear, since test mode writes to its own folder.
TEST(ConsolidateRun, TestModeLimitsAndDeletesNothing) {
  TempVault v;
  std::vector<ConsolidateGroup> groups;
  for (int i = 0; i < 5; ++i) {
    const std::string d = "d" + std::to_string(i) + ".test";
    secret_page(v, "old/p" + std::to_string(i) + ".md", "p" + std::to_string(i), "P", "old",
                ":::secret[k]\nurl: " + d + "\n:::\n");
    groups.push_back({d, {at("old/p" + std::to_string(i) + ".md", d)}});
  }
  Recorder run;
  auto r = run_consolidation(v.root(), kConsolidateRunKey, groups, {"ignored", {"old"}, true, 2},
                             run.hooks());
  ASSERT_TRUE(r);
  EXPECT_EQ(pages_in(v, "_consolidate-test").size(), 2u);
  EXPECT_EQ(r->folders_created, std::vector<std::string>{"_consolidate-test"});
  EXPECT_EQ(r->source_pages_deleted, 0u);
  EXPECT_TRUE(r->source_folders_deleted.empty());
  EXPECT_EQ(run.events.back().total, 2u);
  // The two copied sources stay as well, not just the three beyond the limit.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(v.exists("old/p" + std::to_string(i) + ".md"));
  EXPECT_FALSE(v.exists("ignored"));
  // A second test run starts from an empty scratch folder; no limit processes every group.
  auto again = run_consolidation(v.root(), kConsolidateRunKey, groups, {"", {"old"}, true, 0});
  ASSERT_TRUE(again);
  EXPECT_EQ(pages_in(v, "_consolidate-test").size(), 5u);
}

// A Markdown file without front matter is no page: never gathered, so the sweep leaves it.
TEST(ConsolidateRun, SweepDeletesOnlyWhatItCopied) {
  TempVault v;
  secret_page(v, "old/a.md", "a", "A", "old", ":::secret[k]\nurl: a.test\n:::\n");
  // This file lies in a subfolder of the source and holds only a secret block, so its content
  // alone would make it look removable.
  v.write("old/deep/raw.md", ":::secret[raw]\npassword: never copied anywhere\n:::\n");
  auto r = run_consolidation(v.root(), kConsolidateRunKey, {{"a.test", {at("old/a.md", "a.test")}}},
                             {"", {"old"}, false, 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(v.read("old/deep/raw.md"), ":::secret[raw]\npassword: never copied anywhere\n:::\n");
  // a.md was deleted with its group, so the sweep has nothing to count, and raw.md keeps both
  // "deep" and "old" from being empty.
  EXPECT_EQ(r->source_pages_deleted, 0u);
  EXPECT_TRUE(r->source_folders_deleted.empty());
  EXPECT_FALSE(v.exists("old/a.md"));
}

// A page changed after it was copied keeps its change: it is not deleted.
TEST(ConsolidateRun, EditedAfterGatheringIsKept) {
  TempVault v;
  secret_page(v, "old/a.md", "a", "A", "old", ":::secret[k]\nurl: a.test\n:::\n");
  // The edited page is still nothing but a secret block with the same id and title. Only a
  // comparison with the copied text can save it; the check for notes would let it go.
  const std::string edited = page_text(
      "a", "A",
      consolidate_run_sealed(":::secret[k]\nurl: a.test\npassword: changed meanwhile\n:::\n"),
      "folder: old\n");
  Recorder run;
  // index_pages is called once the merged page is written and before the sources are removed, so
  // the edit falls exactly between the two.
  run.after_write = [&] { v.write("old/a.md", edited); };
  auto r = run_consolidation(v.root(), kConsolidateRunKey, {{"a.test", {at("old/a.md", "a.test")}}},
                             {"", {"old"}, false, 0}, run.hooks());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pages_created, 1u);
  EXPECT_EQ(v.read("old/a.md"), edited);
  EXPECT_TRUE(run.unindexed.empty());
}

// Saved by another program after the run judged it removable, right before its removal: the
// page stays with that save, and the index keeps it.
TEST(ConsolidateRun, SavedRightBeforeItsRemovalIsKept) {
  TempVault v;
  secret_page(v, "old/a.md", "a", "A", "old", ":::secret[k]\nurl: a.test\n:::\n");
  const std::string edited = page_text(
      "a", "A", consolidate_run_sealed(":::secret[k]\nurl: a.test\npassword: saved late\n:::\n"),
      "folder: old\n");
  Recorder run;
  // A copy of the recorder's hooks, so that before_removal can be added while the other hooks
  // still report to run.
  ConsolidateHooks hooks = run.hooks();
  int judged = 0;
  hooks.before_removal = [&](const std::string& path) {
    ++judged;
    v.write(path, edited);
  };
  auto r = run_consolidation(v.root(), kConsolidateRunKey, {{"a.test", {at("old/a.md", "a.test")}}},
                             {"", {"old"}, false, 0}, hooks);
  ASSERT_TRUE(r);
  // Shows that the run did get as far as removing the page; without this, a run that did not try
  // would pass too. The sweep afterwards does not judge the page again.
  EXPECT_EQ(judged, 1);
  EXPECT_EQ(r->pages_created, 1u);
  EXPECT_EQ(v.read("old/a.md"), edited);
  EXPECT_TRUE(run.unindexed.empty());
  EXPECT_EQ(r->source_pages_deleted, 0u);
}

// Links are never followed: the scratch link goes itself, a linked source folder is passed over.
TEST(ConsolidateRun, LinksAreNotFollowed) {
  TempVault v, outside;
  outside.write("precious.md", ":::secret[x]\n:::\n");
  outside.write("sub/more.txt", "keep");
  // The scratch folder is a link to another vault. Clearing it through the link would delete
  // precious.md and sub/more.txt there.
  fs::create_directory_symlink(outside.root(), v.root() / "_consolidate-test");
  auto r = run_consolidation(v.root(), kConsolidateRunKey, {}, {"", {}, true, 0});
  ASSERT_TRUE(r);
  EXPECT_TRUE(outside.exists("precious.md"));
  EXPECT_TRUE(outside.exists("sub/more.txt"));
  // symlink_status looks at the entry itself; a plain status would follow a link and accept it as
  // a folder.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(v.root() / "_consolidate-test")));  // made anew, a real folder

  fs::create_directories(v.root() / "empty");
  // The link leads to an empty folder, so following it would make "linked" look like an empty
  // source fit for removal.
  fs::create_directory_symlink(v.root() / "empty", v.root() / "linked");
  auto swept = run_consolidation(v.root(), kConsolidateRunKey, {}, {"", {"linked"}, false, 0});
  ASSERT_TRUE(swept);
  EXPECT_TRUE(swept->source_folders_deleted.empty());
  EXPECT_TRUE(fs::is_symlink(v.root() / "linked"));
}

// The function decides whether a source page may be deleted, so in each case "true" means that the
// page is kept.
TEST(ConsolidateRun, HasNonSecretContent) {
  EXPECT_FALSE(has_non_secret_content(""));
  EXPECT_FALSE(has_non_secret_content("\n  \n:::secret[a]\nanything: here\n:::\nfav: 1\nImported from X\n"));
  EXPECT_TRUE(has_non_secret_content(":::secret[a]\n:::\nok"));
  // Inside a fence the block is only a sample, so it counts as text.
  EXPECT_TRUE(has_non_secret_content("```\n:::secret[a]\n:::\n```\n"));
  // Front matter gets no special treatment: the function expects a page's body, not the whole
  // file.
  EXPECT_TRUE(has_non_secret_content("---\ntitle: x\n---\n"));
  // No opener without its "]": the text is plain and the page keeps it.
  EXPECT_TRUE(has_non_secret_content(":::secret[open\nstill text\n"));
  // Without a closing line the block runs to the end of the text, so the line after the opener
  // belongs to it and is no note.
  EXPECT_FALSE(has_non_secret_content(":::secret[open]\nstill in the block\n"));
}

}  // namespace
}  // namespace sorvel
