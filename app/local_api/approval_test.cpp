/*
 * Runs the broker against a real grants file in a temporary vault. Requests run as coroutines on a
 * small runtime while the test thread answers them by the ids the test services recorded, and the
 * futures yield the verdicts. A test waits for `request_id` before it answers or resets, because a
 * request counts as pending from just before it is shown.
 */
#include "app/local_api/approval.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/local_api/approval_request.h"
#include "app/local_api/test_services.h"
#include "app/pages/test_vault.h"
#include "tests/wait.h"

namespace sorvel {
namespace {

using namespace std::chrono_literals;
using testing::run_task;
using testing::TempVault;
using testing::TestServices;

struct Broker {
  explicit Broker(std::chrono::milliseconds wait = 30s)
      : clock(std::make_shared<core::ManualClock>(core::UtcTime{1'741'357'530, 250'000'000})),
        services(&rt, clock) {
    // The manager shares the manual clock, which makes `granted_at` predictable; `wait` still
    // passes in real time.
    services.approvals = std::make_shared<ApprovalManager>(clock, wait);
    (void)services.vault->set_root(v.root());
  }
  // Each request gets a strand of its own, as `request_approval` demands, so several can wait side
  // by side.
  std::future<bool> ask(std::string client = "c1", std::string target = "a.md") {
    ApprovalAsk a{client, "Client " + client, target, "/api/pages/" + target, 2};
    return boost::asio::co_spawn(boost::asio::make_strand(rt.context()),
                                 request_approval(services, v.root(), a), boost::asio::use_future);
  }
  // The id of the n-th request put before the user, once it is there.
  std::string request_id(std::size_t n = 0) {
    // Counts from zero over the requests put to the services, delivered or not; one approved by a
    // grant or the session never gets an index.
    auto seen = sorvel::testing::wait_for_value([&] { return services.requests_seen(); },
                                                [&](const auto& s) { return s.size() > n; });
    if (seen.size() > n) return seen[n].request_id;
    ADD_FAILURE() << "no request reached the user";
    return {};
  }
  // True means no error came back, not that the id was known or the access approved.
  bool answer(const std::string& id, bool approved, std::string_view remember) {
    return approve_secret_access(*services.approvals, *services.vault, id, approved, remember)
        .has_value();
  }
  // The order matters: `services` is built from `&rt` and `clock`, so both are declared before it
  // and destroyed after it.
  TempVault v;
  AsyncRuntime rt{2};
  std::shared_ptr<core::ManualClock> clock;
  TestServices services;
};

TEST(ApprovalBroker, TheRequestCarriesWhatTheUserIsShown) {
  Broker b;
  auto approved = b.ask();
  std::string id = b.request_id();
  auto r = b.services.requests_seen().at(0);
  // A UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(
      r.to_json_text(),
      R"({"request_id":")" + id +
          R"(","tool_name":"/api/pages/a.md","page_path":"a.md","client_id":"c1","client_name":"Client c1","target":"a.md","recent_secret_reads":2})");
  EXPECT_TRUE(b.answer(id, true, "once"));
  EXPECT_TRUE(approved.get());
  EXPECT_TRUE(b.services.approvals->pending.empty());
  // Without a page path the key stays in the text, with null as its value.
  SecretAccessRequest none{"r", "t", std::nullopt, "c", "n", "x", 0};
  EXPECT_NE(none.to_json_text().find(R"("page_path":null,"client_id")"), std::string::npos);
}

TEST(ApprovalBroker, RefusalUndeliveredAndTimeout) {
  // Short enough for the last request to run out within the test, yet the first one must be
  // answered inside it.
  Broker b(150ms);
  auto refused = b.ask();
  EXPECT_TRUE(b.answer(b.request_id(0), false, "always"));
  EXPECT_FALSE(refused.get());
  EXPECT_TRUE(load_grants(b.v.root()).empty());  // a refusal is never remembered

  b.services.deliver_requests = false;
  EXPECT_FALSE(b.ask().get());
  // A request that could not be delivered takes its own entry back out of the map.
  EXPECT_TRUE(b.services.approvals->pending.empty());

  b.services.deliver_requests = true;
  // This is index 2: the undelivered request before it was recorded as well. Its entry stays
  // pending after the deadline, which is how the late answer below still finds the client and
  // target.
  auto late = b.ask();
  EXPECT_FALSE(late.get());  // the wait ran out
  // An "always" answer after the time ran out still writes the grant; the request stays refused.
  std::string id = b.request_id(2);
  EXPECT_TRUE(b.answer(id, true, "always"));
  auto grants = load_grants(b.v.root());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].client_id, "c1");
  // The time of the answer by the manual clock, which has not moved since the start.
  EXPECT_EQ(core::format_rfc3339(grants[0].granted_at), "2025-03-07T14:25:30.250Z");
}

TEST(ApprovalBroker, StandingGrantsMatchClientAndExactTarget) {
  Broker b;
  const core::UtcTime t{1'700'000'000, 0};
  ASSERT_TRUE(save_grants(b.v.root(), {{"c1", "Client c1", "a.md", t}}));
  EXPECT_TRUE(b.ask("c1", "a.md").get());
  EXPECT_TRUE(b.services.requests_seen().empty());
  // Three near misses of the one grant: another client, another letter case and a trailing space.
  // Each has to be put before the user.
  auto other_client = b.ask("c2", "a.md");
  auto other_case = b.ask("c1", "A.md");
  auto trailing = b.ask("c1", "a.md ");
  // All three must be pending before the reset; one registered after it would wait out the full 30
  // s.
  b.request_id(2);
  b.services.approvals->reset();  // the key lock ends every wait at once
  EXPECT_FALSE(other_client.get());
  EXPECT_FALSE(other_case.get());
  EXPECT_FALSE(trailing.get());
  EXPECT_TRUE(b.services.approvals->pending.empty());
}

// The grants are kept between requests, yet a revocation, a new grant or a file rewritten in
// place (same inode) counts from the next request.
TEST(ApprovalBroker, AGrantChangeCountsFromTheNextRequest) {
  Broker b;
  const core::UtcTime t{1'700'000'000, 0};
  ASSERT_TRUE(save_grants(b.v.root(), {{"c1", "Client c1", "a.md", t}}));
  EXPECT_TRUE(b.ask("c1", "a.md").get());
  // The same request again, now that the grants may be served from what was kept.
  EXPECT_TRUE(b.ask("c1", "a.md").get());
  ASSERT_EQ(revoke_client_grants(b.v.root(), "c1"), 1u);
  auto revoked = b.ask("c1", "a.md");
  // Seeing the request here is the proof of the revocation: a stale grant would approve it without
  // asking, and no id would turn up.
  b.request_id(0);
  b.services.approvals->reset();
  EXPECT_FALSE(revoked.get());
  const std::string file = ".zuzovidodod/internal/approval-grants.json";
  const std::filesystem::path path = b.v.root() / file;
  {
    std::ofstream out(path, std::ios::trunc);  // the same file, written over
    out << R"({"grants": []})" << "\n";
  }
  auto still_none = b.ask("c1", "a.md");
  b.request_id(1);
  b.services.approvals->reset();
  EXPECT_FALSE(still_none.get());
  {
    std::ofstream out(path, std::ios::trunc);
    // The name differs from the earlier "Client c1" and the grant still counts, since matching
    // looks at client and target.
    out << R"({"grants": [{"client_id":"c1","client_name":"n","target":"a.md",)"
        << R"("granted_at":"2025-01-01T00:00:00Z"}]})";
  }
  EXPECT_TRUE(b.ask("c1", "a.md").get());
  // Five requests were made: three met a grant, and the ones after the revocation and after the
  // emptied list reached the user.
  EXPECT_EQ(b.services.requests_seen().size(), 2u);
}

TEST(ApprovalBroker, SessionApprovalCoversEveryClientUntilTheKeyLock) {
  Broker b;
  auto first = b.ask("c1");
  EXPECT_TRUE(b.answer(b.request_id(0), true, "session"));
  EXPECT_TRUE(first.get());
  // Neither this client nor this target was part of the approved request, and still no second
  // request is shown.
  EXPECT_TRUE(b.ask("c2", "z.md").get());
  EXPECT_EQ(b.services.requests_seen().size(), 1u);
  b.services.approvals->reset();
  auto after = b.ask("c2", "z.md");
  // Index 1 exists because the reset ended the session approval, so the same request is now put to
  // the user.
  b.request_id(1);
  b.services.approvals->reset();
  EXPECT_FALSE(after.get());
  // Session approval for an id nobody waits on still turns it on.
  EXPECT_TRUE(b.answer("unknown", true, "session"));
  EXPECT_TRUE(b.services.approvals->session_is_approved());
}

TEST(ApprovalBroker, AnswerChecksAndGrantFile) {
  Broker b;
  // The word is compared exactly, capitals included, and it is checked before the id, which is
  // unknown here too.
  auto r = approve_secret_access(*b.services.approvals, *b.services.vault, "x", true, "ALWAYS");
  EXPECT_EQ(r.error(), "unknown remember value 'ALWAYS'");
  auto waiting = b.ask();
  std::string id = b.request_id();
  EXPECT_FALSE(b.answer(id, true, "forever"));  // the request keeps waiting
  EXPECT_EQ(b.services.approvals->pending.size(), 1u);
  EXPECT_TRUE(b.answer(id, true, "always"));
  EXPECT_TRUE(waiting.get());
  // Two "always" answers for the same client and target leave one grant, the newer, at the end.
  b.clock->advance(5s);
  // Both start before either is answered; otherwise the second would find the first one's grant
  // and never be shown. They are identical, so it does not matter which gets which id.
  auto first = b.ask("c1", "z.md");
  auto second = b.ask("c1", "z.md");
  std::string id1 = b.request_id(1), id2 = b.request_id(2);
  EXPECT_TRUE(b.answer(id1, true, "always"));
  // An unrelated grant saved between the two answers shows the order: the second answer removes
  // the older "z.md" grant and appends its own behind "c9".
  ASSERT_TRUE(update_grants(b.v.root(), [](std::vector<Grant>& g) {
    g.push_back({"c9", "Other", "b.md", {2, 0}});
    return true;
  }));
  b.clock->advance(1s);
  EXPECT_TRUE(b.answer(id2, true, "always"));
  EXPECT_TRUE(first.get() && second.get());
  auto grants = load_grants(b.v.root());
  ASSERT_EQ(grants.size(), 3u);
  EXPECT_EQ(grants[0].target, "a.md");
  EXPECT_EQ(grants[1].client_id, "c9");
  EXPECT_EQ(grants[2].target, "z.md");
  // The start at 14:25:30.250 plus 5 s and 1 s, so the kept time is that of the second answer.
  EXPECT_EQ(core::format_rfc3339(grants[2].granted_at), "2025-03-07T14:25:36.250Z");
  std::string text = b.v.read(".zuzovidodod/internal/approval-grants.json");
  EXPECT_TRUE(text.starts_with(
      "{\n  \"grants\": [\n    {\n      \"client_id\": \"c1\",\n      \"client_name\""))
      << text;
  // Position 0 means the text begins this way: a bare array, without the "grants" object around it
  // that the file has.
  EXPECT_EQ(grants_json_text(grants).find(
                R"([{"client_id":"c1","client_name":"Client c1","target":"a.md","granted_at":)"),
            0u);
}

TEST(ApprovalBroker, UnreadableGrantFilesHoldNoGrant) {
  TempVault v;
  // In turn: no text, a document cut short, a grant with fields missing, characters after the
  // document, and a time that does not parse.
  for (
      const char* bad :
      {"", "{", R"({"grants": [{"client_id": "c"}]})", R"({"grants": []} x)",
       R"({"grants": [{"client_id":"c","client_name":"n","target":"t","granted_at":"yesterday"}]})"}) {
    v.write(".zuzovidodod/internal/approval-grants.json", bad);
    EXPECT_TRUE(load_grants(v.root()).empty()) << bad;
  }
  // Surrounding blanks and unknown keys on either level do no harm to loading, but a later save
  // writes the known fields alone.
  v.write(
      ".zuzovidodod/internal/approval-grants.json",
      R"( {"grants": [{"client_id":"c","client_name":"n","target":"t","granted_at":"2025-01-01T00:00:00Z","x":1}], "y": 2} )");
  EXPECT_EQ(load_grants(v.root()).size(), 1u);
}

TEST(ApprovalBroker, AChangeKeepsAnUnreadableGrantFileAside) {
  TempVault v;
  const std::string bad = R"({"grants": [{"client_id": "c"}]})";
  v.write(".zuzovidodod/internal/approval-grants.json", bad);
  // Nothing to revoke: the file stays as it is.
  EXPECT_EQ(revoke_client_grants(v.root(), "c"), 0u);
  // The unparsed file counts as an empty list, so nothing is removed, the change answers false and
  // no write follows.
  EXPECT_EQ(v.read(".zuzovidodod/internal/approval-grants.json"), bad);
  EXPECT_FALSE(v.exists(".zuzovidodod/internal/approval-grants.json.unreadable"));
  ASSERT_TRUE(update_grants(v.root(), [](std::vector<Grant>& g) {
    g.push_back({"c1", "Client", "a.md", {1'700'000'000, 0}});
    return true;
  }));
  // The text that did not parse is kept whole, while the new file starts from an empty list and
  // holds just the added grant.
  EXPECT_EQ(v.read(".zuzovidodod/internal/approval-grants.json.unreadable"), bad);
  EXPECT_EQ(load_grants(v.root()).size(), 1u);
}

TEST(ApprovalBroker, AlwaysWithTheVaultClosedStillAnswersTheRequest) {
  Broker b;
  // A fresh state has no vault path, so the grant cannot be saved. The request itself still works,
  // as `ask` passes the temporary root directly.
  b.services.vault = std::make_shared<VaultState>();
  auto waiting = b.ask();
  auto r = approve_secret_access(*b.services.approvals, *b.services.vault, b.request_id(), true,
                                 "always");
  EXPECT_EQ(r.error(), "Vault not open");
  // The answer was sent before the vault path was looked up, so the error does not take the
  // approval back.
  EXPECT_TRUE(waiting.get());
}

}  // namespace
}  // namespace sorvel
