/*
 * Checks the wildcard matcher on its own, then whole policies from TOML text to verdict, including
 * the wording of faults. The policies are given as string literals; the one file path used does
 * not exist and serves to check the read error.
 */
#include "app/serve/policy.h"

#include <gtest/gtest.h>

#include "app/local_api/clients.h"

namespace sorvel::serve {
namespace {

// The rows pin down that matching is case-sensitive, that `?` and brackets are literal, and that
// the pattern must cover the whole text: "a*b" rejects "abx".
TEST(ServePolicy, WildcardTable) {
  struct Case {
    std::string pattern, text;
    bool match;
  };
  const Case cases[] = {
      {"page.*", "page.read", true},     {"page.*", "page.delete", true}, {"page.*", "secret.read", false},
      {"*.read", "memory.read", true},   {"page*", "page.list", true},    {"Page.read", "page.read", false},
      {"*", "", true},                   {"", "", true},                  {"", "a", false},
      {"a*b", "ab", true},               {"a*b", "axxb", true},           {"a*b", "abx", false},
      {"a?[b]", "a?[b]", true},          {"ü*", "üx", true},              {"?", "ü", false},
      {"*a*a*", "banana", true},         {"**", "x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

// Sets only the two members that check_policy compares and reports.
ClientToken client(std::string id, std::string name) {
  ClientToken c;
  c.id = std::move(id);
  c.name = std::move(name);
  return c;
}

TEST(ServePolicy, ReadingAndDeciding) {
  // `rule_b` follows the second [[rule]] header, so TOML makes it a key of that rule. It is
  // ignored like `extra` and `other`, which is why two rules are expected, not three.
  auto rules = parse_policy_text(R"(
other = 1
[[rule]]
client = "deploy"
actions = ["page.*"]
targets = ["notes/*"]
[[rule]]
client = "id-2"
actions = ["secret.read"]
targets = ["*"]
extra = true
rule_b = ["*", ["ssh.sign"], ["*"]]
)");
  ASSERT_TRUE(rules) << rules.error();
  ASSERT_EQ(rules->size(), 2u);
  // "deploy" is matched by name, while the second client is matched by its id, its name being
  // "other".
  auto deploy = client("id-1", "deploy"), other = client("id-2", "other");
  EXPECT_EQ(check_policy(*rules, deploy, "page.read", "notes/a.md").kind, PolicyVerdict::Kind::Allow);
  EXPECT_EQ(check_policy(*rules, other, "secret.read", "x").kind, PolicyVerdict::Kind::Allow);
  // Neither rule fits: the first covers only page actions, and the second belongs to another
  // client.
  auto denied = check_policy(*rules, deploy, "secret.read", "notes/a.md");
  EXPECT_EQ(denied.kind, PolicyVerdict::Kind::Deny);
  EXPECT_EQ(denied.message, "policy does not allow secret.read on notes/a.md for client 'deploy'");
  EXPECT_EQ(check_policy({}, deploy, "status", "/api/status").kind, PolicyVerdict::Kind::Deny);

  // The same rule form written as nested arrays, read by position.
  auto arrays = parse_policy_text("rule = [[\"*\", [\"*\"], [\"*\"]]]\n");
  ASSERT_TRUE(arrays) << arrays.error();
  EXPECT_EQ(check_policy(*arrays, client("ssh-agent", "SSH agent"), "ssh.sign", "k").kind, PolicyVerdict::Kind::Allow);
  EXPECT_TRUE(parse_policy_text("")->empty());

  struct Bad {
    std::string text, starts;
  };
  // Expected texts are prefixes, since many messages end with a line and column. The quoted and
  // the bare `actions` are one TOML key and count as a duplicate. In the last row the first two
  // rules are sound, so the number 3 shows that counting starts at 1.
  const Bad bad[] = {
      {"[[rule]]\nclient = \"a\"\nactions = [\"x\"]\n", "policy file: missing field `targets`"},
      {"[[rule]]\nclient = 1\nactions = [\"x\"]\ntargets = [\"y\"]\n", "policy file: invalid type: integer `1`, expected a string"},
      {"rule = [[\"*\", [\"*\"]]]\n", "policy file: invalid length 2, expected struct Rule with 3 elements"},
      {"[[rule]]\nclient = \"a\"\nclient = \"b\"\n", "policy file: duplicate field `client` at line 3"},
      {"[[rule]]\nclient = \"a\"\n\"actions\" = []\n actions  = [\"x\"]\n", "policy file: duplicate field `actions` at line 4"},
      {"[[rule", "policy file: "},
      {"[[rule]]\nclient = \"  \"\nactions = [\"x\"]\ntargets = [\"y\"]\n", "policy rule 1 has an empty client"},
      {"rule = [[\"a\", [\"x\"], [\"y\"]], [\"b\", [\"x\"], [\"y\"]], [\"c\", [\"x\"], []]]\n",
       "policy rule 3 for 'c' needs at least one action and one target"},
  };
  for (const auto& b : bad) {
    auto r = parse_policy_text(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_TRUE(r.error().starts_with(b.starts)) << r.error();
  }
  auto missing = read_serve_policy("/nonexistent/policy.toml");
  EXPECT_EQ(missing.error(), "cannot read policy /nonexistent/policy.toml: No such file or directory");
}

}  // namespace
}  // namespace sorvel::serve
