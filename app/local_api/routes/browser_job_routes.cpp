// The paired browser extension's side of the login jobs: the long poll that takes the next
// queued job with its credential, and the report of how the login went.

#include <algorithm>

#include "app/local_api/browser_jobs.h"
#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/route_families.h"
#include "app/state/async_notify.h"

namespace sorvel {
namespace {

using boost::asio::awaitable;

// Upper bound of one long poll: wait=60 is cut to 25, and without "wait" the poll answers at once.
constexpr std::uint64_t kMaxWaitSecs = 25;

// Returns the refusal to send, or nothing when the client may go on. Both routes here call it
// before they touch the queue.
std::optional<HttpResponse> refuse_non_extension(const AuthInfo& a) {
  if (a.kind != "extension")
    return HttpResponse::text(403, "only a paired browser extension may handle login jobs");
  if (a.scope != ClientScope::Secrets)
    return HttpResponse::text(
        403,
        "the browser extension is paired with notes access only; login jobs need secrets access");
  return std::nullopt;
}

awaitable<HttpResponse> poll_browser_jobs_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) co_return auth.error();
  if (auto refused = refuse_non_extension(*auth)) co_return std::move(*refused);
  auto query = QueryParams::of(req);
  if (!query) co_return query.error();
  auto wait = query->u64("wait");
  if (!wait) co_return wait.error();
  // The wait runs on the runtime's own clock; job ages are the queue's.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(std::min(wait->value_or(0), kMaxWaitSecs));
  BrowserJobs& jobs = req.services().browser_jobs();
  // Each pass looks at the queue first and at the deadline after, so even wait=0 gets a job that
  // is already queued. A wake-up promises nothing, since another poll may have taken the job,
  // hence the loop.
  for (;;) {
    std::optional<BrowserJobPayload> taken;
    {
      // The inner block frees the mutex before the co_await below; held across it, the lock would
      // block the other job routes for the whole wait.
      std::lock_guard lock(jobs.mutex);
      const auto now = jobs.clock().steady();
      // browser_login_route reads this time to decide whether an extension is connected.
      jobs.last_poll = now;
      jobs.sweep(now);
      auto it = std::find_if(jobs.jobs.begin(), jobs.jobs.end(), [](const BrowserJob& j) {
        return j.state == BrowserJobState::Queued;
      });
      if (it != jobs.jobs.end()) {
        // Changed under the lock, so two polls can't take the same job. The payload moves out with
        // its credential and the queue keeps none.
        it->state = BrowserJobState::Taken;
        taken = std::move(it->payload);
        it->payload.reset();
      }
    }
    if (taken) co_return HttpResponse::json(200, "{\"job\":" + taken->to_json_text() + "}");
    if (std::chrono::steady_clock::now() >= deadline)
      co_return HttpResponse::json(200, R"({"job":null})");
    co_await jobs.notify().wait_until(deadline);
  }
}

// What the extension reports of a login job it took.
struct JobResultBody {
  bool ok = false;
  std::optional<std::string> message;
  static const core::RecordSchema& record_schema();
};

// "ok" is required; "message" may be missing.
const core::RecordSchema& JobResultBody::record_schema() {
  using core::field;
  static const core::RecordSchema s{
      "struct BrowserJobResultBody",
      {field<&JobResultBody::ok>("ok"),
       field<&JobResultBody::message>("message", core::Presence::Optional)}};
  return s;
}

HttpResponse browser_job_result_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  if (auto refused = refuse_non_extension(*auth)) return std::move(*refused);
  auto job_id = extract_path_param(req);
  if (!job_id) return job_id.error();
  auto body = json_body_as<JobResultBody>(req);
  if (!body) return body.error();
  BrowserJobs& jobs = req.services().browser_jobs();
  {
    std::lock_guard lock(jobs.mutex);
    for (auto& j : jobs.jobs) {
      // Only a taken job accepts a report. The first report makes it Done, so a repeated one falls
      // through to the 404, as does one for a job still queued.
      if (j.id != *job_id || j.state != BrowserJobState::Taken) continue;
      j.state = BrowserJobState::Done;
      j.ok = body->ok;
      // A report without a message is stored as empty text.
      j.message = std::move(body->message).value_or("");
      j.changed_at = jobs.clock().steady();
      return HttpResponse::empty(204);
    }
  }
  return HttpResponse::text(404, "no such taken login job");
}

}  // namespace

void add_browser_job_routes(RouteTable& table) {
  table.add_async("GET", "/api/browser/jobs", poll_browser_jobs_route);
  table.add("POST", "/api/browser/jobs/{job_id}/result", browser_job_result_route);
}

}  // namespace sorvel
