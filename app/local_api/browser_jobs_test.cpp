/*
 * Checks the job queue without real waiting: a manual clock is moved by hand and the sweep is
 * called directly, so the age limits are met at exact seconds. Jobs are read straight from the
 * public list, with its mutex held. The first test needs no queue and pins the JSON text of a
 * payload.
 */
#include "app/local_api/browser_jobs.h"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

using namespace std::chrono_literals;

BrowserJobPayload payload(std::optional<std::string> url = std::nullopt) {
  BrowserJobPayload p;
  p.url = std::move(url);
  p.requested_by = "agent";
  p.credential.page_path = "bank.md";
  p.credential.page_title = "Bank";
  p.credential.label = "Login";
  p.credential.fields = {{"password", "pw"}, {"user", "me"}};
  return p;
}

TEST(BrowserJobs, PayloadJsonLeavesOutAbsentAddresses) {
  BrowserJobPayload p = payload();
  p.id = "j";
  EXPECT_EQ(p.to_json_text(),
            R"({"id":"j","submit":true,"requestedBy":"agent","credential":{"pagePath":"bank.md",)"
            R"("pageTitle":"Bank","label":"Login","fields":{"password":"pw","user":"me"}}})");
  // The two addresses are independent: the job's own follows `id`, the credential's closes the
  // nested object.
  p.url = "https://bank.example/login";
  p.credential.url = "https://bank.example";
  EXPECT_NE(p.to_json_text().find(R"({"id":"j","url":"https://bank.example/login","submit")"),
            std::string::npos);
  EXPECT_NE(p.to_json_text().find(R"("user":"me"},"url":"https://bank.example"})"),
            std::string::npos);
}

TEST(BrowserJobs, UntakenJobsExpireAndDoneJobsGoOnlyWhenSwept) {
  auto clock = std::make_shared<core::ManualClock>();
  BrowserJobs jobs(clock);
  std::string id = jobs.enqueue(payload());
  EXPECT_EQ(id.size(), 36u);
  clock->advance(61s);
  {
    std::lock_guard lock(jobs.mutex);
    ASSERT_EQ(jobs.jobs.size(), 1u);
    EXPECT_EQ(jobs.jobs[0].state, BrowserJobState::Queued);  // no timer: only a sweep expires it
    jobs.sweep(clock->steady());
    EXPECT_EQ(jobs.jobs[0].state, BrowserJobState::Done);
    EXPECT_EQ(jobs.jobs[0].ok, false);
    EXPECT_EQ(jobs.jobs[0].message, BrowserJobs::kExpiredMessage);
    EXPECT_FALSE(jobs.jobs[0].payload);
  }
  // The sweep at 61 s stamped the job done, so the clock now reads 660 s and the age is 599, one
  // second short of removal.
  clock->advance(599s);
  {
    std::lock_guard lock(jobs.mutex);
    jobs.sweep(clock->steady());
    EXPECT_EQ(jobs.jobs.size(), 1u);
  }
  // Brings the age to exactly 600, the first at which a done job goes.
  clock->advance(1s);
  jobs.enqueue(payload());  // an enqueue sweeps too
  std::lock_guard lock(jobs.mutex);
  ASSERT_EQ(jobs.jobs.size(), 1u);
  EXPECT_NE(jobs.jobs[0].id, id);
}

TEST(BrowserJobs, TakenJobsNeverExpire) {
  auto clock = std::make_shared<core::ManualClock>();
  BrowserJobs jobs(clock);
  jobs.enqueue(payload());
  std::lock_guard lock(jobs.mutex);
  // Set by hand, since the queue has no method of its own that takes a job.
  jobs.jobs[0].state = BrowserJobState::Taken;
  clock->advance(100000s);
  jobs.sweep(clock->steady());
  EXPECT_EQ(jobs.jobs[0].state, BrowserJobState::Taken);
}

}  // namespace
}  // namespace sorvel
