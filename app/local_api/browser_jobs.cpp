/*
 * Adds browser-login jobs to the queue and ages them out. An enqueue sweeps the list under the
 * mutex, appends the new job and then signals the notifier. Ages are measured on the injected
 * clock's steady reading, so a change of the wall time moves no deadline.
 */
#include "app/local_api/browser_jobs.h"

#include <algorithm>

#include "app/state/async_notify.h"
#include "app/vault/vault_init.h"
#include "core/util/json.h"
#include "core/util/secret.h"

namespace sorvel {
namespace {

std::int64_t whole_secs(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// A time later than `now` is not due. Ages are cut to whole seconds, so 59.9 s counts as 59 and
// does not reach a limit of 60.
bool due(std::chrono::steady_clock::time_point at, std::chrono::steady_clock::time_point now,
         std::chrono::seconds age) {
  return at <= now && whole_secs(now - at) >= age.count();
}

}  // namespace

BrowserCredential::~BrowserCredential() {
  for (auto& [k, v] : fields) core::secure_zero(v.data(), v.size());
}

std::string BrowserJobPayload::to_json_text() const {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  for (const auto& [k, v] : credential.fields) fields[k] = v;
  nlohmann::ordered_json cred;
  cred["pagePath"] = credential.page_path;
  cred["pageTitle"] = credential.page_title;
  cred["label"] = credential.label;
  cred["fields"] = std::move(fields);
  if (credential.url) cred["url"] = *credential.url;
  nlohmann::ordered_json o;
  o["id"] = id;
  if (url) o["url"] = *url;
  o["submit"] = submit;
  o["requestedBy"] = requested_by;
  o["credential"] = std::move(cred);
  return core::dump_compact(o);
}

std::string_view browser_job_state_name(BrowserJobState s) {
  switch (s) {
    case BrowserJobState::Queued:
      return "queued";
    case BrowserJobState::Taken:
      return "taken";
    case BrowserJobState::Done:
      return "done";
  }
  return "done";
}

BrowserJobs::BrowserJobs(std::shared_ptr<const core::Clock> clock)
    : clock_(core::or_system_clock(std::move(clock))), notify_(std::make_shared<AsyncNotify>()) {}

void BrowserJobs::sweep(std::chrono::steady_clock::time_point now) {
  for (auto& j : jobs) {
    if (j.state != BrowserJobState::Queued || !due(j.changed_at, now, kUntakenExpiry)) continue;
    // Destroys the credential with the payload, so an expired job stays listed without it.
    j.payload.reset();
    j.state = BrowserJobState::Done;
    j.ok = false;
    j.message = kExpiredMessage;
    // Restarts the age: the 600 s run from this sweep, and the erase below cannot drop a job that
    // expired in the same pass.
    j.changed_at = now;
  }
  std::erase_if(jobs, [&](const BrowserJob& j) {
    return j.state == BrowserJobState::Done && due(j.changed_at, now, kDoneKept);
  });
}

std::string BrowserJobs::enqueue(BrowserJobPayload payload) {
  const std::string id = new_uuid_v4();
  payload.id = id;
  {
    std::lock_guard lock(mutex);
    const auto now = clock_->steady();
    sweep(now);
    BrowserJob job;
    job.id = id;
    job.payload = std::move(payload);
    job.changed_at = now;
    jobs.push_back(std::move(job));
  }
  // Called after the lock is released, so a woken waiter does not at once block on the mutex.
  notify_->notify_one();
  return id;
}

}  // namespace sorvel
