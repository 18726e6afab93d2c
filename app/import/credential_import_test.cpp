/*
 * Pins the exact text of an imported entry's block: label clean-up and escaping, dropped empty
 * fields, and notes.
 */
#include "app/import/credential_import.h"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

std::string body(std::string title, std::vector<ImportField> fields, std::string notes = "") {
  return imported_entry_body(ImportEntry{std::move(title), "imported", std::move(fields), std::move(notes)});
}

TEST(ImportedEntryBody, OneBlockOfTheEntry) {
  EXPECT_EQ(body("Forum", {{"Username", "octo"}, {"Account", "12345"}}),
            ":::secret[Forum]\nUsername: octo\nAccount: 12345\n:::\n");
  EXPECT_EQ(body("E", {{"Username", ""}}), ":::secret[E]\n:::\n");
  // Titles with nothing printable, including the two-byte control U+0085, fall back to the default
  // label; brackets and backslashes gain a backslash.
  const std::pair<std::string, std::string> labels[] = {
      {" \t ", "Imported Credentials"},
      {"\x01\x7f\xc2\x85", "Imported Credentials"},
      {"Bank\tof  Foo ", "Bank of Foo"},
      {"a]b\\c", "a\\]b\\\\c"},
  };
  for (const auto& [title, label] : labels) EXPECT_EQ(body(title, {}), ":::secret[" + label + "]\n:::\n") << title;
  EXPECT_EQ(body("V", {{"k:::", "x:::y"}}), ":::secret[V]\nk\\:\\:\\:: x\\:\\:\\:y\n:::\n");
  EXPECT_EQ(body("N", {}, "line1\r\nline2\n"), ":::secret[N]\n\nline1\nline2\n:::\n");
  EXPECT_EQ(body("N", {}, "  \n"), ":::secret[N]\n:::\n");
  // The first empty line is the separator, the second the notes' own; the escaped colons keep the
  // block open.
  EXPECT_EQ(body("N", {}, "\nfirst\n:::\n"), ":::secret[N]\n\n\nfirst\n\\:\\:\\:\n:::\n");
}

}  // namespace
}  // namespace sorvel
