// The secret-read limit and the approval of secret reads, over real HTTP through the bearer
// layer, on the browser-login request (a secret-touching operation).

#include "app/local_api/approval.h"
#include "app/local_api/browser_jobs.h"
#include "tests/api_harness.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {

const std::string kJson = "Content-Type: application/json";

void approve_mode(ApiServer& s) { s.set_setting("secret_access_mode", "\"approve\""); }

// The user answers each request as it is put before them.
std::function<void(ApiServer&)> user_answers(bool approved, std::string remember = "once") {
  return [=](ApiServer& s) {
    approve_mode(s);
    auto* services = &s.services();
    services->on_request = [services, approved, remember](const SecretAccessRequest& r) {
      (void)approve_secret_access(*services->approvals, *services->vault, r.request_id, approved,
                                  remember);
    };
  };
}

const ApiRow kApprovalRows[] = {
    // Approved: the request goes on to its route (which finds no extension connected).
    {.name = "approved",
     .method = "POST",
     .target = "/api/browser/login/bank.md",
     .headers = {kJson},
     .body = "{}",
     .setup = user_answers(true),
     .status = 409,
     .check =
         [](ApiServer& s, const CurlReply&) {
           auto seen = s.services().requests_seen();
           ASSERT_EQ(seen.size(), 1u);
           EXPECT_EQ(seen[0].target, "bank.md");
           EXPECT_EQ(seen[0].tool_name, "/api/browser/login/bank.md");
           EXPECT_EQ(seen[0].client_name, "Secrets caller");
           EXPECT_EQ(seen[0].recent_secret_reads, 1u);
         },
     .log = LogLine::Client,
     .log_action = "browser.login"},
    {.name = "denied",
     .method = "POST",
     .target = "/api/browser/login/bank.md",
     .headers = {kJson},
     .body = "{}",
     .setup = user_answers(false),
     .status = 403,
     .body_is = "Secret access denied or timed out",
     .content_type = "text/plain; charset=utf-8",
     .log = LogLine::Client},
    {.name = "nobody_to_ask",
     .method = "POST",
     .target = "/api/browser/login/bank.md",
     .headers = {kJson},
     .body = "{}",
     .setup =
         [](ApiServer& s) {
           approve_mode(s);
           s.services().deliver_requests = false;
         },
     .status = 403,
     .body_is = "Secret access denied or timed out"},
    // "always" leaves a standing grant: the next request is not asked about.
    {.name = "always",
     .method = "POST",
     .target = "/api/browser/login/bank.md",
     .headers = {kJson},
     .body = "{}",
     .setup = user_answers(true, "always"),
     .status = 409,
     .check =
         [](ApiServer& s, const CurlReply&) {
           s.services().on_request = nullptr;
           s.services().deliver_requests = false;
           auto again = s.curl({.method = "POST",
                                .target = "/api/browser/login/bank.md",
                                .headers = {s.caller_authorization, kJson},
                                .body = "{}"});
           EXPECT_EQ(again.status, 409);
           EXPECT_EQ(load_grants(s.root()).size(), 1u);
           EXPECT_EQ(s.services().requests_seen().size(), 1u);
           // Another client is asked (and, nobody answering, refused).
           auto other = s.curl(
               {.method = "POST",
                .target = "/api/browser/login/bank.md",
                .headers = {"Authorization: Bearer " + s.add_client("Second", ClientScope::Secrets),
                            kJson},
                .body = "{}"});
           EXPECT_EQ(other.status, 403);
         }},
    // Notes clients and operations outside the secret-touching set are never held.
    {.name = "notes_not_asked",
     .method = "POST",
     .target = "/api/browser/login/bank.md",
     .as = Caller::Notes,
     .headers = {kJson},
     .body = "{}",
     .setup = user_answers(false),
     .status = 403,
     .body_is = "Secrets token required to request a browser login"},
    {.name = "status_not_asked",
     .target = "/api/status",
     .setup = user_answers(false),
     .status = 200,
     .check = [](ApiServer& s,
                 const CurlReply&) { EXPECT_TRUE(s.services().requests_seen().empty()); }},
    // A policy that allows skips the approval, not the limit.
    {.name = "policy_allow",
     .method = "POST",
     .target = "/api/browser/login/bank.md",
     .headers = {kJson},
     .body = "{}",
     .setup =
         [](ApiServer& s) {
           user_answers(false)(s);
           s.services().policy = [](const ClientToken&, std::string_view, std::string_view) {
             return PolicyVerdict::allow();
           };
         },
     .status = 409},
    // The limit: one read a minute here; the second is refused with the wait.
    {.name = "read_limit",
     .method = "POST",
     .target = "/api/browser/login/bank.md",
     .headers = {kJson},
     .body = "{}",
     .setup = [](ApiServer& s) { s.set_setting("secret_read_rate_limit_per_minute", "1"); },
     .status = 409,
     .check =
         [](ApiServer& s, const CurlReply&) {
           auto token = s.add_client("Limited", ClientScope::Secrets);
           const std::string auth = "Authorization: Bearer " + token;
           CurlCall c{.method = "POST",
                      .target = "/api/browser/login/bank.md",
                      .headers = {auth, kJson},
                      .body = "{}"};
           EXPECT_EQ(s.curl(c).status, 409);
           auto refused = s.curl(c);
           EXPECT_EQ(refused.status, 429);
           const std::string wait = refused.header("retry-after");
           ASSERT_FALSE(wait.empty());
           EXPECT_GE(std::stoi(wait), 1);
           EXPECT_LE(std::stoi(wait), 60);
           EXPECT_EQ(refused.body,
                     "Secret read limit reached (1 per minute); retry in " + wait + " s");
           // A HEAD is no secret read: 405, and not counted.
           EXPECT_EQ(s.curl({.method = "HEAD",
                             .target = "/api/browser/jobs",
                             .headers = {auth},
                             .head = true})
                         .status,
                     405);
         }},
};

SORVEL_API_ROWS(Approval, kApprovalRows);

}  // namespace
}  // namespace sorvel::testing
