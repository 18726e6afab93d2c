#include "app/pages/secret_guard.h"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

std::string kind_of(const std::string& line) {
  auto f = scan_plaintext_secrets(line);
  return f.empty() ? "" : f.at(0).kind;
}

TEST(PlaintextGuard, RulesByLine) {
  const std::string a36(36, 'a');
  std::pair<std::string, std::string> cases[] = {
      {"-----BEGIN OPENSSH PRIVATE KEY-----", "private-key-pem"},
      {"x-----BEGIN PRIVATE KEY-----", "private-key-pem"},
      {"id AKIAABCDEFGHIJKLMNOP here", "aws-access-key"},
      {"AKIAABCDEFGHIJKLMNO", ""},
      {"ghp_" + a36, "github-token"},
      {"github_pat_" + std::string(22, 'A'), "github-fine-grained-token"},
      {"sk_live_" + std::string(24, 'z'), "stripe-key"},
      {"sk-ant-" + std::string(32, 'q'), "anthropic-key"},
      {"sk-proj-" + std::string(32, 'q'), "openai-key"},
      {"xoxb-1234567890", "slack-token"},
      {"AIza" + std::string(35, 'k'), "google-api-key"},
      {"eyJhbGciOiJI.eyJzdWIiOiIx.abcdefgh", "jwt"},
      {"srvs_" + std::string(64, 'a'), "sorvel-api-token"},
      {"postgres://user:pw@host/db", "connection-string-with-password"},
      {"postgres://user@host/db", ""},
      {"password = Xk29!vQ7#mPz4$Lr", "credential-assignment"},
      {"API-KEY: \"Xk29!vQ7#mPz4$Lr\"", "credential-assignment"},
      {"Client_Secret=Xk29!vQ7#mPz4$Lr", "credential-assignment"},
      {"password: short1!", ""},
      {"password: <your-password-here>", ""},
      {"token: ${SECRET_TOKEN_VALUE}", ""},
      {"secret: ****************", ""},
      {"secret: xxxxxxxxxxxxxxxxxxx", ""},
      {"token = MY_SERVICE_API_TOKEN", ""},
      {"password: sorvel://vault/page/field", ""},
      {"password: op://vault/item/field12", ""},
      {"password: aaaaaaaaaaaaaaaaaaaaaa", ""},
      {"password: <x> token: Xk29!vQ7#mPz4$Lr", ""},
      {"password = ghp_" + a36, "github-token"},
  };
  for (const auto& [line, kind] : cases) EXPECT_EQ(kind_of(line), kind) << line;
}

TEST(PlaintextGuard, BlocksFencesAndLineNumbers) {
  EXPECT_TRUE(scan_plaintext_secrets("").empty());
  std::string key = "AKIAABCDEFGHIJKLMNOP";
  EXPECT_TRUE(scan_plaintext_secrets(":::secret[x]\n" + key + "\n:::").empty());
  EXPECT_EQ(scan_plaintext_secrets(":::secret[x]\nk: v\n:::\n" + key),
            (std::vector<PlaintextFinding>{{"aws-access-key", 4}}));
  // Fenced lines are scanned; an opener there starts no block.
  EXPECT_EQ(scan_plaintext_secrets("```\n" + key + "\n:::secret[x]\n" + key + "\n```"),
            (std::vector<PlaintextFinding>{{"aws-access-key", 2}, {"aws-access-key", 4}}));
  EXPECT_TRUE(scan_plaintext_secrets("a\n:::secret[u]\n" + key + "\n" + key).empty());
  EXPECT_TRUE(scan_plaintext_secrets(std::string("pass\xFF word: ") + key.substr(1)).empty());
}

}  // namespace
}  // namespace sorvel
