#include "app/pages/secret_ages.h"

#include <gtest/gtest.h>

#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

using testing::page_text;
using testing::TempVault;

const std::vector<std::uint8_t> kKey(32, 5);
const core::UtcTime kNow{1741357530, 0};  // 2025-03-07T14:25:30Z

std::string sealed(const std::string& body) { return *seal_secret_blocks(body, kKey); }

TEST(SecretAges, DatesFromHistoryOrPage) {
  TempVault v;
  v.write("Generated password history/h1.md",
          page_text("h1", "History", sealed(":::secret[g1]\npassword: GenPw1\ngenerated: 2024-02-01T14:00:00Z\nurl_match: never\n:::\n"
                                             ":::secret[g2]\npassword: Twice\ngenerated: 2023-01-01T00:00:00Z\n:::\n"
                                             ":::secret[g3]\npassword: BadDate\ngenerated: yesterday\n:::\n"),
                    "folder: Generated password history\n", "2024-12-01T00:00:00Z"));
  v.write("misc/h2.md", page_text("h2", "History 2",
                                  sealed(":::secret[g]\npassword: Twice\ngenerated: 2024-06-01 00:00:00+00:00\n:::\n"),
                                  "tags:\n- generated-password-history\n"));
  v.write("creds/a.md",
          page_text("a", "Accounts",
                    sealed(":::secret[Mail]\nuser: x\nPassword: GenPw1\nAPI_KEY: Twice\napi key: k\npassphrase: p\ntoken:   \n:::\n"
                           ":::secret[Skip]\nurl_match:  NEVER \npassword: zzz\n:::\n"
                           ":::secret[Other]\nApi-Key: BadDate\nurl_match: always\nkey: plain\n:::\n"),
                    "", "2025-03-06T14:25:30Z"));
  v.write("creds/b.md", page_text("b", "Future", ":::secret[F]\npwd: f\n:::\n", "",
                                  "2026-01-01T00:00:00Z"));
  auto ages = scan_secret_ages(v.root(), kKey, 1, kNow);
  ASSERT_TRUE(ages) << ages.error().message();
  ASSERT_EQ(ages->size(), 4u);
  EXPECT_EQ((*ages)[0].field, "Password");
  EXPECT_EQ((*ages)[0].basis, "generated");
  EXPECT_EQ((*ages)[0].age_days, 400);
  EXPECT_EQ((*ages)[1].field, "API_KEY");
  EXPECT_EQ((*ages)[1].age_days, 279);  // the later of the two history dates
  EXPECT_EQ((*ages)[2].field, "Api-Key");
  EXPECT_EQ((*ages)[2].basis, "generated");  // dated by its history page's updated_at
  EXPECT_EQ((*ages)[2].age_days, 96);
  EXPECT_EQ((*ages)[3].basis, "page_updated");
  EXPECT_EQ((*ages)[3].label, "Other");
  EXPECT_EQ((*ages)[3].age_days, 1);
  EXPECT_EQ((*ages)[3].page_path, "creds/a.md");
  EXPECT_NE((*ages)[0].to_json().find("\"since\":\"2024-02-01T14:00:00Z\",\"age_days\":400"),
            std::string::npos);
  EXPECT_TRUE(scan_secret_ages(v.root(), kKey, 0, kNow)->empty());
}

}  // namespace
}  // namespace sorvel
