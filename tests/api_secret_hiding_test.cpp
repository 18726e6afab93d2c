// What a Notes client is shown of a secret block that another program wrote into a page and
// that was never sealed: every opener form that sealing and redaction take for a block, and one
// inside a code fence that sealing leaves alone. Its value reaches neither the page helpers that
// hide blocks nor any reply to a Notes client of a route that shows page content.

#include "app/pages/listing.h"
#include "app/search/search_doc.h"
#include "tests/api_vault_fixture.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {

using nlohmann::json;

constexpr const char* kValue = "hunter2-LEAKED";

struct Opener {
  const char* name;
  std::string body;  // the page body, as the other program wrote it
};

std::vector<Opener> openers() {
  const std::string value = kValue;
  return {
      {"leading_spaces", "visible words\n  :::secret[Bank]\n  password: " + value + "\n  :::\n"},
      {"tab", "visible words\n\t:::secret[Bank]\n\tpassword: " + value + "\n\t:::\n"},
      {"no_break_space",
       "visible words\n\u00A0:::secret[Bank]\npassword: " + value + "\n\u00A0:::\n"},
      {"ideographic_space",
       "visible words\n\u3000:::secret[Bank]\npassword: " + value + "\n\u3000:::\n"},
      {"crlf", "visible words\r\n:::secret[Bank]\r\npassword: " + value + "\r\n:::\r\n"},
      {"unclosed", "visible words\n:::secret[Bank]\npassword: " + value + "\n"},
      {"opener_inside_block",
       "visible words\n:::secret[A]\n:::secret[B]\npassword: " + value + "\n:::\n"},
      {"inside_a_fence",
       "visible words\n```\n:::secret[Bank]\npassword: " + value + "\n:::\n```\n"},
  };
}

TEST(SecretHiding, TheHidingHelpersHideEveryOpenerForm) {
  for (const Opener& o : openers()) {
    SCOPED_TRACE(o.name);
    EXPECT_EQ(page_snippet(o.body).find(kValue), std::string::npos) << page_snippet(o.body);
    EXPECT_EQ(redact_secret_blocks(o.body).find(kValue), std::string::npos);
    EXPECT_EQ(content_without_secret_blocks(o.body).find(kValue), std::string::npos);
    EXPECT_NE(page_snippet(o.body).find("visible words"), std::string::npos);
  }
}

const std::string kPage = "ai/memory/agent/leak.md";
const std::string kPageRef = "ai%2Fmemory%2Fagent%2Fleak.md";

// Every route that answers page content, in an order that keeps the page where the next one
// looks for it (the move last).
std::vector<CurlCall> notes_calls(const std::string& auth) {
  const std::vector<std::string> json_auth = {auth, kJson};
  const std::string page = "/api/pages/" + kPageRef;
  return {
      {.target = "/api/pages", .headers = {auth}},
      {.target = page, .headers = {auth}},
      {.target = page + "/secret", .headers = {auth}},
      {.target = "/api/search?q=visible", .headers = {auth}},
      {.target = std::string("/api/search?q=") + kValue, .headers = {auth}},
      {.target = "/api/memory", .headers = {auth}},
      {.target = "/api/memory/agent", .headers = {auth}},
      {.target = "/api/memory/agent/leak", .headers = {auth}},
      {.target = "/api/memory/search?q=visible", .headers = {auth}},
      {.method = "POST", .target = "/api/memory/agent/leak/verify", .headers = {auth}},
      {.method = "POST",
       .target = "/api/memory/agent/leak/append",
       .headers = json_auth,
       .body = R"({"text":"appended words"})"},
      {.method = "PATCH", .target = page + "/pin", .headers = json_auth, .body = "{}"},
      {.method = "PATCH", .target = page + "/archive", .headers = json_auth, .body = "{}"},
      {.method = "PATCH",
       .target = page + "/tags",
       .headers = json_auth,
       .body = R"({"tags":["t"]})"},
      {.method = "PATCH",
       .target = page + "/title",
       .headers = json_auth,
       .body = R"({"title":"leak"})"},
      {.method = "PATCH",
       .target = page + "/move",
       .headers = json_auth,
       .body = R"({"folder":"ai/memory/agent"})"},
  };
}

TEST(SecretHiding, NoReplyToANotesClientShowsAnUnsealedBlock) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  for (const Opener& o : openers()) {
    SCOPED_TRACE(o.name);
    ApiServer s;
    const std::string auth = "Authorization: Bearer " + s.add_client("Notes", ClientScope::Notes);
    s.write(kPage, front("p-leak", "leak", "ai/memory/agent") + o.body);
    fixture(s);
    for (const CurlCall& call : notes_calls(auth)) {
      SCOPED_TRACE(call.method + " " + call.target);
      auto r = s.curl(call);
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(r.body.find(kValue), std::string::npos) << r.body;
    }
  }
}

// Verify answers the body as stored for a Secrets client: sealed, nothing opened.
TEST(SecretHiding, VerifyOpensNothingForASecretsClient) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  ApiServer s;
  const std::string auth = "Authorization: Bearer " + s.add_client("Agent", ClientScope::Secrets);
  auto key = s.services().vault->master_key();
  auto sealed = seal_secret_blocks(
      "visible words\n:::secret[Bank]\npassword: " + std::string(kValue) + "\n:::\n", key->span());
  ASSERT_TRUE(sealed);
  s.write(kPage, front("p-leak", "leak", "ai/memory/agent") + *sealed);
  auto r = s.curl({.method = "POST", .target = "/api/memory/agent/leak/verify", .headers = {auth}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body.find(kValue), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("enc:v1:"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace sorvel::testing
