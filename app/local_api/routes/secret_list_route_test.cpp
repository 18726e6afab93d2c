/*
 * Checks the secret listing against a slower way to the same answer: parse every page, scan its
 * blocks, dump the entries through the JSON library, and compare the two strings byte for byte.
 * One test does this without a watch over a fixed vault of awkward files; the other changes a
 * vault step by step and lists it with a tree watch after each step. The listing keeps its index
 * in a static shared by both tests, so a call may answer from what an earlier call read, until a
 * call names another root.
 */
#include "app/local_api/routes/secret_list_route.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "app/local_api/routes/secret_reference.h"
#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "app/pages/tree_watch.h"
#include "core/util/json.h"
#include "core/util/time.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::page_text;
using testing::TempVault;

// The listing as it was built before files were skipped by a byte scan: every page read as
// UTF-8 and parsed, then its blocks looked for. The listing must answer exactly this.
std::string listing_of_every_parsed_page(const fs::path& root,
                                         const std::optional<std::string>& needle,
                                         bool with_sealed) {
  // Dereferences `needle` unchecked, so a use must first make sure there is one, as the conditions
  // below do by short-circuit.
  auto holds = [&](std::string_view text) {
    return unicode_lowercase(text).find(*needle) != std::string::npos;
  };
  // The results are compared as strings, so member order counts: ordered_json keeps the order of
  // insertion, where plain nlohmann::json would sort the keys.
  ordered_json out = ordered_json::array();
  walk_pages(root, root, PageWalkSkip::HiddenAndMedia, [&](std::string rel, SplitPage page) {
    const PageMeta& m = page.meta;
    for (const SecretBlockHeader& h : scan_secret_block_headers(page.body)) {
      // A match on title, folder or tag keeps all blocks of the page, a match on a label only that
      // block. In work/two.md "work" keeps both blocks through the folder, while "git]" keeps
      // "Git]Hub" and drops "Indented".
      bool kept = !needle || holds(h.label) || holds(m.title) || holds(m.folder);
      for (const std::string& tag : m.tags) kept = kept || (needle && holds(tag));
      if (!kept) continue;
      ordered_json e = {{"label", h.label}};
      // Set before the update that appends the page's members, so that "encrypted" stands right
      // after "label", where the listing writes it.
      if (with_sealed) e["encrypted"] = h.sealed;
      e.update(ordered_json{{"page_title", m.title},
                            {"page_path", rel},
                            {"folder", m.folder},
                            {"tags", m.tags},
                            {"created_at", core::format_rfc3339(m.created_at)},
                            {"reference_prefix", build_secret_reference(rel, h.label, "")}});
      out.push_back(std::move(e));
    }
  });
  return core::dump_compact(out);
}

// Files with the opener's bytes that hold no block, that cannot be read as pages, or that the
// walk skips sit beside pages with sealed, open, unclosed, indented and several blocks.
TEST(SecretListing, SameAsParsingEveryPage) {
  TempVault v;
  v.write("plain.md", page_text("p1", "Plain", "no blocks here\n"));
  v.write("work/sealed.md", page_text("p2", "Sealed", ":::secret[Bank]\nenc:v1:abc\n:::\n",
                                      "tags:\n- Travel\nfolder: work\n"));
  // The backslash escapes the bracket inside the first label, which is therefore expected as
  // "Git]Hub"; the second opener is indented by two spaces and still counts.
  v.write("work/two.md", page_text("p3", "Two", "a\n:::secret[Git\\]Hub]\nk: v\n:::\n  :::secret[Indented]\nx: y\n:::\n",
                                   "folder: work\n"));
  v.write("unclosed.md", page_text("p4", "Unclosed", ":::secret[Open]\nk: v\n"));
  v.write("fenced.md", page_text("p5", "Fenced", "```\n:::secret[Example]\nk: v\n:::\n```\n"));
  // The opener's bytes are in the title only. Blocks are looked for in the body, so this page
  // gives no entry.
  v.write("in-meta.md", page_text("p6", ":::secret[Meta]", "body\n"));
  // 0xFF occurs nowhere in UTF-8, so the whole page is dropped although its opener is well formed.
  v.write("not-utf8.md", page_text("p7", "Bad", ":::secret[X]\nk: \xFF\n:::\n"));
  v.write("no-front.md", ":::secret[Loose]\nk: v\n:::\n");
  v.write(".hidden/h.md", page_text("p8", "Hidden", ":::secret[H]\nk: v\n:::\n"));
  v.write("_media/m.md", page_text("p9", "Media", ":::secret[M]\nk: v\n:::\n"));
  v.write("notes.txt", page_text("p10", "Text", ":::secret[T]\nk: v\n:::\n"));
  v.write("crlf.md", page_text("p11", "Crlf", ":::secret[Crlf]\r\nk: v\r\n:::\r\n"));
  // Texts that the JSON must escape: quotes, a backslash, a tab; and text beyond ASCII.
  v.write("quoted.md", page_text("p12", "Say \"hi\" \\ now", ":::secret[Say \"x\"\tnow]\nk: v\n:::\n",
                                 "tags:\n- Reise \u00fc\nfolder: w\u00f6rk\n"));
  fs::create_symlink(v.root() / "work" / "sealed.md", v.root() / "link.md");

  const std::string all = secret_listing_json(v.root(), std::nullopt, true);
  std::multiset<std::string> labels;
  for (const auto& e : nlohmann::json::parse(all)) labels.insert(e["label"].get<std::string>());
  // "Bank" stands twice, for work/sealed.md and for link.md, which points to it and is listed
  // under its own path; a plain set would hide the second. The labels Example, Meta, X, Loose, H,
  // M and T must be absent.
  EXPECT_EQ(labels, (std::multiset<std::string>{"Bank", "Bank", "Git]Hub", "Indented", "Open",
                                                "Crlf", "Say \"x\"\tnow"}))
      << all;
  // Needles go in already lowercased, as the listing expects: "travel" finds the tag "Travel".
  // "zz" matches nothing and must give an empty array. No watch is passed, so the stamps alone
  // decide what is read again.
  for (const auto& needle : std::vector<std::optional<std::string>>{
           std::nullopt, "bank", "travel", "work", "git]", "zz", "\u00fc", "say"})
    for (bool with_sealed : {true, false})
      EXPECT_EQ(secret_listing_json(v.root(), needle, with_sealed),
                listing_of_every_parsed_page(v.root(), needle, with_sealed))
          << needle.value_or("(none)") << " " << with_sealed;
}

// With the vault's tree watch the listing keeps what it read and reads again only what changed:
// after each change made behind it, as other programs make them, it still answers as parsing
// every page does, in the walk's order.
TEST(SecretListing, KeptPagesAnswerAsParsingEveryPageAfterEachChange) {
  TempVault v;
  // A sibling of the vault root: outside the walked tree, yet next to it, because the rename and
  // the hard link below work only within one file system.
  const fs::path outside = v.root().string() + "-outside";
  fs::create_directories(outside);
  // The shared tag lets the needle "tag" keep every page made here, while "alph" can match by
  // label only.
  auto block_page = [](const std::string& id, const std::string& label) {
    return page_text(id, "T " + id, ":::secret[" + label + "]\nk: v\n:::\n", "tags:\n- Tag\n");
  };
  v.write("a.md", block_page("a", "Alpha"));
  v.write("work/b.md", block_page("b", "Beta"));
  v.write("plain.md", page_text("p", "Plain", "no blocks\n"));
  auto watch = std::make_shared<PageTreeWatch>(v.root());
  // Truncates and rewrites the existing file instead of replacing it, so its other hard links see
  // the new text. The stream is a temporary, closed at the end of the statement and so before the
  // next listing.
  auto write_file = [](const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  };
  // The steps run in this order on one vault and build on each other: c.md is added before it is
  // removed. "nothing" comes first because its listing fills the index that later steps are
  // answered from.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"nothing", [] {}},
      {"a page with a block added", [&] { v.write("work/c.md", block_page("c", "Gamma")); }},
      {"a block added to a plain page", [&] { v.write("plain.md", block_page("p", "Plain")); }},
      {"a label changed in place twice at once, the size kept",
       [&] {
         // Alpha, Alphx and Alphz have the same length, so the size gives nothing away; if the
         // stamp stays equal too, only the watch's naming of a.md gets it read again.
         write_file(v.root() / "a.md", block_page("a", "Alphx"));
         write_file(v.root() / "a.md", block_page("a", "Alphz"));
       }},
      {"a page moved to another folder",
       [&] { fs::rename(v.root() / "work/b.md", v.root() / "moved-b.md"); }},
      {"a page removed", [&] { fs::remove(v.root() / "work/c.md"); }},
      {"a folder of pages moved in from outside",
       [&] {
         // The page is written before its folder enters the vault by a single rename. The listing
         // still reads it, since the walk meets a path the index does not hold.
         fs::create_directories(outside / "batch");
         write_file(outside / "batch/d.md", block_page("d", "Delta"));
         fs::rename(outside / "batch", v.root() / "batch");
       }},
      {"a page written through a second name outside the vault",
       [&] {
         // Both names are one file, so the write outside changes a.md without touching it by its
         // vault name; the stamp has to show it. "Other" is as long as "Alphz", so the size stays
         // the same.
         fs::create_hard_link(v.root() / "a.md", outside / "second.md");
         write_file(outside / "second.md", block_page("a", "Other"));
       }},
      {"a page reached through a link out of the vault, its target rewritten",
       [&] {
         write_file(outside / "target.md", block_page("t", "Theta"));
         fs::create_symlink(outside / "target.md", v.root() / "link.md");
         (void)secret_listing_json(v.root(), std::nullopt, true, watch.get());
         // The listing just before has kept link.md as "Theta". Without that call the link would
         // be new to the index and read in any case, and this rewrite would test nothing.
         write_file(outside / "target.md", block_page("t", "Thetb"));
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    // The first listing after a change does the rereading; the next two, with a needle, filter
    // what it kept.
    for (const auto& needle : std::vector<std::optional<std::string>>{std::nullopt, "alph", "tag"})
      EXPECT_EQ(secret_listing_json(v.root(), needle, true, watch.get()),
                listing_of_every_parsed_page(v.root(), needle, true))
          << needle.value_or("(none)");
  }
  // EXPECT_EQ does not leave the function on a mismatch, so the folder is removed after a failed
  // comparison too.
  fs::remove_all(outside);
}

}  // namespace
}  // namespace sorvel
