/*
 * Checks autofill_warnings against a table of field lists and the exact texts expected for them.
 * Small helpers build the texts that vary by key, and constants hold the two about a missing half.
 * The expected lists are ordered, so a change in the order of findings fails as surely as a change
 * in wording.
 */
#include "app/local_api/routes/secret_store_route.h"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

using core::SecretField;

struct WarningCase {
  const char* name;
  std::vector<SecretField> fields;  // in key order
  std::vector<std::string> want;
};

// Must match the route's wording to the letter, as must the other expected texts here.
const std::string kIdentityBox =
    "there is a password but no `username` or `email` field, so autofill has nothing to put in "
    "the identity box";
const std::string kPasswordBox =
    "there is a username but no `password` field, so autofill has nothing to put in the "
    "password box";

// The key goes between the quotes unescaped, so a key with quotes in it has to be passed already
// escaped, as the "quoted_key" case does.
std::string lookalike(const std::string& key, const std::string& name) {
  return "the field \"" + key +
         "\" looks like a credential field but is not one autofill looks for; rename it to `" +
         name + "` and move any explanation into a `notes` field";
}

std::string combined(const std::string& key) {
  return "the field \"" + key +
         "\" holds an identity and a secret in one value; split it into separate `username` "
         "and `password` fields";
}

TEST(AutofillWarnings, Table) {
  // In "login_and_password", "login" maps to "username" but does not count as an identity, so both
  // the rename advice and the missing identity are expected.
  const std::vector<WarningCase> cases = {
      {"identity_and_password", {{"password", "p"}, {"username", "u"}}, {}},
      {"password_alone", {{"password", "p"}}, {kIdentityBox}},
      {"login_and_password", {{"login", "u"}, {"password", "p"}},
       {lookalike("login", "username"), kIdentityBox}},
      {"user_with_username", {{"user", "u"}, {"username", "x"}}, {kPasswordBox}},
      {"creds_combined", {{"creds", "alice / s3cret"}}, {combined("creds")}},
      {"url_key_not_combined", {{"url", "alice / s3cret"}}, {}},
      {"scheme_not_combined", {{"creds", "https://a / b"}}, {}},
      {"digits_left_not_combined", {{"creds", "1234 / b"}}, {}},
      {"two_combined", {{"a", "alice / x"}, {"b", "bob@x / y"}},
       {"this block holds 2 separate credentials; a block fills one login, so give each its own "
        "block",
        combined("a"), combined("b")}},
      {"spaced_key_lookalike", {{"Password (old)", "p"}, {"email", "e"}},
       {lookalike("Password (old)", "password"), kPasswordBox}},
      {"quoted_key", {{"my \"password\"", "p"}}, {lookalike(R"(my \"password\")", "password")}},
      {"combined_hides_missing_identity", {{"creds", "alice / x"}, {"password", "p"}},
       {combined("creds")}},
  };
  // The case name is printed on a mismatch, and the remaining cases still run.
  for (const auto& c : cases) EXPECT_EQ(autofill_warnings(c.fields), c.want) << c.name;
}

}  // namespace
}  // namespace sorvel
