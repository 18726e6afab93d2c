// Every reader of secret blocks against what sealing seals, on one table of texts: the readers
// that act on blocks find exactly the blocks the sealer seals, and the readers that hide text
// hide at least those, and the blocks inside code fences too.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/import/secrets_export.h"
#include "app/pages/listing.h"
#include "app/pages/memory_pages.h"
#include "app/pages/secret.h"
#include "app/pages/secret_guard.h"
#include "app/search/search_doc.h"
#include "app/share/share_content.h"
#include "app/utilities/consolidate_plan.h"
#include "app/utilities/password_candidates.h"
#include "core/pages/text.h"

namespace sorvel {
namespace {

const std::vector<std::uint8_t> kKey(32, 9);

// Each block's label is its number; its body holds the value "Qz8cb8fd10e6364cd2a<number>",
// which the guard takes for a credential wherever it is scanned.
std::string value(int n) { return "Qz8cb8fd10e6364cd2a" + std::to_string(n); }

struct Row {
  const char* name;
  std::string text;
  std::set<int> sealed;  // the blocks sealing seals, by label
  std::set<int> values;  // the values inside them
  std::set<int> fenced;  // blocks written inside a code fence: hidden, never sealed
};

std::string block(int n, const std::string& lead = "", const std::string& eol = "\n") {
  return lead + ":::secret[" + std::to_string(n) + "]" + eol + lead + "password: " + value(n) +
         eol + lead + ":::" + eol;
}

std::vector<Row> rows() {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80";
  return {
      {"plain", "intro\n" + block(1) + "outro\n", {1}, {1}, {}},
      {"indented", block(1, "    ") + block(2, "  ") + "end", {1, 2}, {1, 2}, {}},
      {"led by a tab", block(1, "\t"), {1}, {1}, {}},
      {"led by U+00A0", block(1, nbsp), {1}, {1}, {}},
      {"led by U+3000", block(1, ideographic), {1}, {1}, {}},
      {"CRLF lines", "a\r\n" + block(1, "", "\r\n") + "b\r\n", {1}, {1}, {}},
      {"lone CR lines", "a\r" + block(1, "", "\r") + "b", {1}, {1}, {}},
      {"in a backtick fence", "```\n" + block(1) + "```\n" + block(2), {2}, {2}, {1}},
      {"in a tilde fence", "~~~ any `text\n" + block(1) + "~~~\n" + block(2), {2}, {2}, {1}},
      {"a backtick line closes no tilde fence", "~~~\n```js\n~~~\n" + block(1), {1}, {1}, {}},
      {"a shorter run closes no fence",
       "````\n```\n" + block(1) + "````\n" + block(2),
       {2},
       {2},
       {1}},
      {"text after a run closes nothing",
       "```\n``` x\n" + block(1) + "```\n" + block(2),
       {2},
       {2},
       {1}},
      {"a fence line in a body is body text",
       ":::secret[1]\npassword: " + value(1) + "\n```\n:::\n" + block(2) + "```\n",
       {1, 2},
       {1, 2},
       {}},
      {"an opener in a body is body text",
       ":::secret[1]\npassword: " + value(1) + "\n:::secret[2]\npassword: " + value(2) + "\n:::\n",
       {1},
       {1, 2},
       {}},
      {"a line like :::note is body text",
       "a\n:::secret[1]\n:::note\npassword: " + value(1) + "\n:::\nb\n",
       {1},
       {1},
       {}},
      {"unclosed", block(1) + ":::secret[2]\npassword: " + value(2) + "\n", {1}, {1}, {}},
  };
}

std::set<int> numbered(const std::vector<std::string>& labels) {
  std::set<int> out;
  for (const auto& l : labels)
    if (!l.empty() && l.find_first_not_of("0123456789") == std::string::npos)
      out.insert(std::stoi(l));
  return out;
}

std::set<int> values_in(std::string_view text, int up_to) {
  std::set<int> out;
  for (int n = 1; n <= up_to; ++n)
    if (text.find(value(n)) != std::string_view::npos) out.insert(n);
  return out;
}

TEST(SecretBlockReaders, EveryReaderFindsTheBlocksTheSealerSeals) {
  constexpr int kMost = 2;
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const std::string& text = row.text;
    const std::set<int>& sealed = row.sealed;
    auto stored = seal_secret_blocks(text, kKey);
    ASSERT_TRUE(stored);
    std::set<int> left = values_in(text, kMost);
    for (int n : values_in(*stored, kMost)) left.erase(n);
    EXPECT_EQ(left, row.values) << "sealing";
    // Opening gives back what sealing took, byte for byte, but for the closing line of a sealed
    // block, which sealing writes as ":::" alone.
    std::string closers_unindented;
    for (const core::TextLine& l : core::split_lines_with_ends(text))
      closers_unindented +=
          std::string(core::trim_unicode(l.text) == ":::" ? ":::" : l.text) + std::string(l.end);
    EXPECT_EQ(decrypt_secret_blocks(*stored, kKey), closers_unindented);

    // The audit's scan, the password scan, consolidation, the secrets export and sharing.
    std::vector<std::string> closed;
    for (const auto& h : scan_secret_block_headers(text))
      if (h.closed) closed.push_back(h.label);
    EXPECT_EQ(numbered(closed), sealed) << "audit";
    std::set<int> scanned;
    for (const auto& c : collect_password_candidates(text))
      scanned.merge(values_in(c.value.view(), kMost));
    EXPECT_EQ(scanned, row.values) << "password scan";
    std::vector<std::string> planned;
    for (const auto& b : scan_consolidation_blocks(text)) planned.push_back(b.label);
    EXPECT_EQ(numbered(planned), sealed) << "consolidation";
    std::vector<std::string> exported;
    for (const auto& r : secret_rows(text, PageMeta{})) exported.push_back(r.label);
    EXPECT_EQ(numbered(exported), sealed) << "secrets export";
    std::set<int> shared;
    for (int n = 1; n <= kMost; ++n)
      if (auto body = find_secret_block_body(text, std::to_string(n));
          body && body->find(value(n)) != std::string::npos)
        shared.insert(n);
    for (int n : sealed) EXPECT_TRUE(shared.contains(n)) << "sharing finds " << n;
    for (int n : row.fenced) EXPECT_FALSE(shared.contains(n)) << "sharing takes fenced " << n;

    // Memory compaction never cuts a block: each sealed value stays in the section of its
    // opener, even with a heading line in its body.
    for (int n : row.values) {
      std::string with_heading = text;
      const std::string line = "password: " + value(n);
      with_heading.replace(with_heading.find(line), line.size(), "## heading\n" + line);
      const auto sections = split_memory_sections(with_heading);
      std::vector<std::string> pieces{sections.preamble};
      pieces.insert(pieces.end(), sections.sections.begin(), sections.sections.end());
      for (const std::string& piece : pieces) {
        if (piece.find(value(n)) == std::string::npos) continue;
        EXPECT_NE(piece.find(":::secret[" + std::to_string(n) + "]"), std::string::npos)
            << "compaction cut block " << n;
      }
    }

    // The guard never reports a line of a sealed block.
    for (const auto& finding : scan_plaintext_secrets(text)) {
      const auto lines = core::split_lines(text);
      for (int n : row.values)
        EXPECT_EQ(lines[finding.line - 1].find(value(n)), std::string_view::npos)
            << "guard reports block " << n;
    }

    // The readers that hide text hide every sealed block, and the fenced ones too.
    std::set<int> hidden = row.values;
    hidden.insert(row.fenced.begin(), row.fenced.end());
    for (const auto& [reader, shown] :
         {std::pair<const char*, std::string>{"Notes read", redact_secret_blocks(text)},
          {"snippet", page_snippet(text)},
          {"index", content_without_secret_blocks(text)}})
      for (int n : hidden)
        EXPECT_EQ(shown.find(value(n)), std::string::npos) << reader << " shows block " << n;
  }
}

}  // namespace
}  // namespace sorvel
