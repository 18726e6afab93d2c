#include "app/utilities/password_candidates.h"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

std::vector<std::pair<std::string, std::string>> pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const PasswordCandidate& c : collect_password_candidates(text)) out.emplace_back(c.label, std::string(c.value.view()));
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(PasswordCandidates, KeysLinesFencesAndBlocks) {
  struct Case {
    std::string text;
    Pairs want;
  };
  const Case cases[] = {
      {":::secret[Wifi]\n  hunter2  \n:::\n", {{"Wifi", "hunter2"}}},  // one line without a colon
      {":::secret[A]\npwd: only-this\n:::\n", {{"A", "only-this"}}},
      {":::secret[A]\nPASSWORD: x1\n  Pass  : x2\nApi_Key: x3\napi-key: x4\napikey:x5\n:::\n",
       {{"A", "x1"}, {"A", "x2"}, {"A", "x3"}, {"A", "x4"}, {"A", "x5"}}},
      {":::secret[A]\npass word: no\nAPI Key: no\nusername: no\ntoken:   \nsecret: yes\n:::\n",
       {{"A", "yes"}}},
      {":::secret[Köln]\nKEY: k\r\n:::\r\n", {{"Köln", "k"}}},
      {":::secret[]\nnot a field\nanother\n:::\n", {}},  // two lines, no key
      {"```\n:::secret[F]\npassword: fenced\n:::\n```\n", {}},
      {"~~~md\n:::secret[F]\npassword: fenced\n:::\n~~~\n:::secret[G]\npassword: after\n:::\n",
       {{"G", "after"}}},
      // A fence line inside a block is body text: the block closes at its next ":::", as
      // sealing closes it.
      {":::secret[H]\npassword: a\n```\n:::\n```\n:::\n", {{"H", "a"}}},
      // A tilde fence is not closed by a backtick line: the block after both is fenced.
      {"~~~\n```js\n~~~\n:::secret[x]\npassword: sealed-too\n:::\n", {{"x", "sealed-too"}}},
      {":::secret[U]\npassword: unclosed\n", {}},
      {":::secret[S]\nenc:v1:QUJDREVGRw==\n:::\n", {}},  // left sealed: key "enc"
      // An opener inside a block is body text of that block, sealed with it.
      {":::secret[Old]\npassword: one\n:::secret[New]\npassword: two\n:::\n",
       {{"Old", "one"}, {"Old", "two"}}},
      {"  :::secret[ spaced ] trailing\n\tpassword: v\n  :::  \n", {{" spaced ", "v"}}},
      {":::secret[a]b]\npassword: v\n:::\n", {{"a", "v"}}},
      {":::secret[no bracket\npassword: v\n:::\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pairs(c.text), c.want);
  }
}

TEST(PasswordCandidates, LowerKeyFoldsUnicode) {
  EXPECT_EQ(lower_key("  PassWord "), "password");
  EXPECT_EQ(lower_key("ÄPI"), "äpi");
  EXPECT_EQ(lower_key("\xE2\x80\x83Token"), "token");  // an em space is white space too
}

}  // namespace
}  // namespace sorvel
