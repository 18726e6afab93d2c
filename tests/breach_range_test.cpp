// The breach check against a local stand-in of the range API: what leaves the device, how the
// answers are read, and every failure that must not pass for "not breached".

#include <gtest/gtest.h>

#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "app/utilities/breach.h"
#include "tests/fakes/range_api.h"

namespace sorvel {
namespace {

using testing::page_text;
using testing::RangeApiFake;
using testing::ScriptedReply;
using testing::TempVault;

// Seals secret blocks into pages of a temporary vault, runs the breach check against a
// RangeApiFake and judges both the report and the requests the fake recorded. The same key seals
// the blocks and is handed to the check, which could not open them otherwise. Pages and scripted
// replies must be in place before the check runs. The parsing of counts is also tested directly
// through breach_count_in, without a request. Where an answer fails or can't be read, the tests
// expect an error result and no report.
const std::vector<std::uint8_t> kKey(32, 2);

// Each test builds its own, so scripted counts and recorded requests don't carry over from one to
// the next.
struct Fixture {
  TempVault vault;
  RangeApiFake api;
  // Answers a fresh value on each call, so a test can change its copy without touching what
  // check() uses.
  BreachEndpoint endpoint() {
    BreachEndpoint e;
    e.base_url = api.base();
    e.allowed = net::AllowedAddresses::HttpsOrLoopbackHttp;
    // Far below the 5 second stalls scripted further down, so those cases end by timeout and not
    // by a late answer.
    e.head_timeout = std::chrono::milliseconds(800);
    e.body_timeout = std::chrono::milliseconds(800);
    return e;
  }
  void page(const std::string& rel, const std::string& title, const std::string& blocks) {
    vault.write(rel, page_text(rel, title, *seal_secret_blocks(blocks, kKey)));
  }
  core::PageResult<BreachReport> check() { return run_breach_check(vault.root(), kKey, endpoint()); }
};

TEST(BreachCheck, NothingToCheckSendsNothing) {
  Fixture f;
  f.vault.write("plain.md", page_text("p", "Plain", "no secrets here"));
  auto r = f.check();
  ASSERT_TRUE(r);
  // The whole text is compared, which also fixes the order of the keys and shows empty entries as
  // [] instead of leaving them out.
  EXPECT_EQ(breach_report_json(*r), R"({"entries":[],"total_checked":0,"total_breached":0})");
  EXPECT_TRUE(f.api.requests().empty());
}

TEST(BreachCheck, OnlyFiveHexDigitsLeaveAndEachValueOnce) {
  Fixture f;
  // The four blocks hold three distinct values: hunter2 stands under two different field names,
  // and the wifi block has a bare line with no field name at all.
  f.page("a.md", "Alpha", ":::secret[mail]\npassword: hunter2\n:::\n:::secret[bank]\npwd: hunter2\n:::\n");
  f.page("b.md", "Beta", ":::secret[wifi]\ncorrect horse\n:::\n:::secret[clean]\ntoken: not-in-any-list\n:::\n");
  f.api.breached("hunter2", "17043");
  // The suffixes then come in lower case while the request's digits are upper case, so hunter2 is
  // found only if the comparison ignores case.
  f.api.lower_case_suffixes(true);
  f.api.breached("correct horse", "0");  // listed with 0: no entry
  auto r = f.check();
  ASSERT_TRUE(r) << r.error().message();
  // Counted by block, not by distinct value: 4 checked and 2 breached, though only three requests
  // go out.
  EXPECT_EQ(r->total_checked, 4u);
  EXPECT_EQ(r->total_breached, 2u);
  ASSERT_EQ(r->entries.size(), 2u);
  for (const BreachEntry& e : r->entries) EXPECT_EQ(e.breach_count, 17043u);
  const std::string json = breach_report_json(*r);
  EXPECT_NE(json.find(R"({"page_title":"Alpha","page_path":"a.md","label":"mail","breach_count":17043})"), std::string::npos) << json;
  EXPECT_EQ(json.find("hunter2"), std::string::npos);

  const auto requests = f.api.requests();
  ASSERT_EQ(requests.size(), 3u);  // hunter2 once, then the two other values
  for (const auto& q : requests) {
    EXPECT_EQ(q.method, "GET");
    // "/range/" is 7 characters and the hash prefix 5, which makes 12; the search for other
    // characters below therefore starts at 7.
    ASSERT_EQ(q.target.size(), 12u) << q.target;
    EXPECT_TRUE(q.target.starts_with("/range/"));
    EXPECT_EQ(q.target.find_first_not_of("0123456789ABCDEF", 7), std::string::npos);
    EXPECT_EQ(q.header("User-Agent"), "Sorvel-VaultUtility");
    EXPECT_TRUE(q.header("Add-Padding").empty());
    // Looks for digits 5 to 14 of the hash, the part right after the prefix that may be sent, so
    // the rest of the hash doesn't leave in a header either.
    for (const auto& [k, v] : q.headers) EXPECT_EQ(v.find(RangeApiFake::sha1("hunter2").substr(5, 10)), std::string::npos);
  }
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& q) {
              return q.target == "/range/" + RangeApiFake::sha1("hunter2").substr(0, 5);
            }),
            1);
}

TEST(BreachCheck, CountTexts) {
  // A SHA-1 is 40 hex digits; without the 5 that are sent, 35 remain to be matched against the
  // answer's lines.
  const std::string suffix = RangeApiFake::sha1("pw").substr(5);
  const std::pair<std::string, std::string> cases[] = {
      {"+5", ""},
      {"", "crypto error: HIBP count parse error: cannot parse integer from empty string"},
      {"abc", "crypto error: HIBP count parse error: invalid digit found in string"},
      {"-5", "crypto error: HIBP count parse error: invalid digit found in string"},
      {"18446744073709551616", "crypto error: HIBP count parse error: number too large to fit in target type"},
  };
  for (const auto& [count, error] : cases) {
    SCOPED_TRACE(count);
    // The first line has another suffix and must be passed over. The spaces around the count and
    // the \r must be dropped before parsing, or "+5" would not read as 5.
    auto r = breach_count_in("AAAAA:1\r\n" + suffix + ": " + count + " \r\n", suffix);
    if (error.empty()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, 5u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), error);
    }
  }
  // A line without a colon is skipped, and a longer entry that merely begins with the suffix is no
  // match, so the count is 0.
  EXPECT_EQ(*breach_count_in("no colon\n" + suffix + "X:9\n", suffix), 0u);
  EXPECT_EQ(*breach_count_in("18446744073709551615", suffix), 0u);
  // The first match decides: the later "abc" would be a parse error if it were read. The count is
  // the largest a 64-bit number holds, one below the value rejected above.
  EXPECT_EQ(*breach_count_in(suffix + ":18446744073709551615\n" + suffix + ":abc", suffix), 18446744073709551615u);

  Fixture f;
  f.page("a.md", "A", ":::secret[x]\npassword: pw\n:::\n");
  f.api.breached("pw", "");
  // The same parse error must come through a whole run and fail it, not turn into a count of 0.
  auto r = f.check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "crypto error: HIBP count parse error: cannot parse integer from empty string");
}

// A refusal or an outage says nothing about the value: the run fails instead of calling it clean.
TEST(BreachCheck, ErrorStatusesAndBrokenAnswersFailTheRun) {
  struct Case {
    ScriptedReply reply;
    std::string starts;
  };
  ScriptedReply limited;
  limited.status = 429;
  limited.reason = "Too Many Requests";
  limited.body = "Rate limit exceeded";
  ScriptedReply down;
  down.status = 503;
  down.reason = "Service Unavailable";
  ScriptedReply stalled_head;
  stalled_head.stall_before_head = std::chrono::seconds(5);
  ScriptedReply stalled_body;
  stalled_body.body = std::string(200, 'A') + ":1\r\n";
  // Only 10 of the body's 204 bytes arrive before the stall, after a complete head, so the error
  // must name the reading of the response and not the request.
  stalled_body.body_sent_before_stall = 10;
  stalled_body.stall_in_body = std::chrono::seconds(5);
  ScriptedReply cut;
  cut.body = std::string(200, 'B');
  // The body ends after 20 of 200 bytes; a short answer must not be taken for a full list that
  // lacks the suffix.
  cut.cut_after = 20;
  ScriptedReply closed;
  closed.close_without_answer = true;
  const Case cases[] = {
      {limited, "crypto error: HIBP request failed: HTTP status 429"},
      {down, "crypto error: HIBP request failed: HTTP status 503"},
      {stalled_head, "crypto error: HIBP request failed: "},
      {stalled_body, "crypto error: HIBP response read failed: "},
      {cut, "crypto error: HIBP response read failed: "},
      {closed, "crypto error: HIBP request failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.starts);
    Fixture f;
    f.page("a.md", "A", ":::secret[x]\npassword: pw\n:::\n");
    f.api.breached("pw", "7");
    f.api.set_reply(c.reply);
    auto r = f.check();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.starts)) << r.error().message();
    // A bad status has a fixed message, compared in full. The other failures add their own detail
    // after the prefix, so only their start is checked.
    if (c.reply.status != 200) {
      EXPECT_EQ(r.error().message(), c.starts);
    }
  }
}

TEST(BreachCheck, AFailureAfterBreachedValuesGivesNoPartialReport) {
  Fixture f;
  f.page("a.md", "A", ":::secret[x]\npassword: first\n:::\n:::secret[y]\npassword: second\n:::\n");
  f.api.breached("first", "3");
  auto e = f.endpoint();
  // This run shows that the page does yield a breached value, so the failing run below has a
  // finding it could have reported.
  auto r = f.check();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->total_breached, 1u);
  e.base_url = "http://127.0.0.1:1";  // nothing listens there
  auto failed = run_breach_check(f.vault.root(), kKey, e);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("crypto error: HIBP request failed: "));
  // Only loopback stand-ins may be reached over plain http.
  e.base_url = f.api.base();
  e.allowed = net::AllowedAddresses::HttpsOnly;
  // The fake still answers at this address and only the address rule has changed, so the failure
  // comes from refusing plain http.
  EXPECT_FALSE(run_breach_check(f.vault.root(), kKey, e));
}

}  // namespace
}  // namespace sorvel
