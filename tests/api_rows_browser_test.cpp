// The browser-login routes over real HTTP: who may take and report jobs, who may ask for a
// login, which block's credential is chosen, and that a credential only goes to its own site.

#include "app/local_api/browser_jobs.h"
#include "app/pages/secret.h"
#include "app/vault/vault_state.h"
#include "core/util/json.h"
#include "tests/api_harness.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {

// Rows that send a body to a JSON route carry this header. The result_not_json row leaves it out
// and is answered 415 although its body is valid JSON.
const std::string kBrowserJson = "Content-Type: application/json";

// A page whose secret blocks are sealed under the server's master key, as the page store keeps
// them.
std::function<void(ApiServer&)> page(std::string rel, std::string body,
                                     bool extension_polled = true) {
  // The lambda captures by copy because it runs later, once the row's server exists. Sealing needs
  // that server's own master key, so the page cannot be prepared when the table is built.
  return [=](ApiServer& s) {
    auto key = s.services().vault->master_key();
    auto sealed = seal_secret_blocks(body, key->span());
    // A failed assertion returns from this lambda only. The page is then not written and no poll
    // is recorded.
    ASSERT_TRUE(sealed);
    s.write(rel, "---\nid: p-" + rel +
                     "\ntitle: Bank\ncreated_at: 2025-01-01T00:00:00Z\nupdated_at: "
                     "2025-01-01T00:00:00Z\n---\n" +
                     *sealed + "\n");
    // A login is answered 409 unless an extension has polled, so the setup records a poll at the
    // current time of the jobs' own clock. Passing false leaves last_poll alone, which is how
    // login_no_extension gets its 409.
    if (extension_polled) {
      BrowserJobs& jobs = *s.services().jobs;
      std::lock_guard lock(jobs.mutex);
      jobs.last_poll = jobs.clock().steady();
    }
  };
}

// The blocks cover three ways of knowing a site: Personal has a url, Business has a site, and Note
// has neither. Only the first two count as logins; Note can still be chosen by its label.
const std::string kTwoLogins =
    "# Bank\n:::secret[Personal]\nuser: me\npassword: one\nurl: "
    "https://www.bank.example/login\n:::\n"
    ":::secret[Business]\nuser: co\npassword: two\nsite: "
    "https://biz.example\n:::\n:::secret[Note]\ntext: x\n:::";

// The one job that was queued, as the extension would receive it.
nlohmann::json queued_job(ApiServer& s) {
  // This looks at the queue without taking the job, so a check may call it more than once. It
  // returns JSON null unless exactly one job is queued and that job still has its payload. It
  // takes the mutex itself.
  BrowserJobs& jobs = *s.services().jobs;
  std::lock_guard lock(jobs.mutex);
  if (jobs.jobs.size() != 1 || !jobs.jobs[0].payload) return nullptr;
  return nlohmann::json::parse(jobs.jobs[0].payload->to_json_text());
}

// The returned check ties the HTTP reply to the queued job. Passing nullopt as url means the job
// must have no url key at all, and submit is expected to be true when the request left it out.
std::function<void(ApiServer&, const CurlReply&)> expect_job(std::string label,
                                                             std::optional<std::string> url,
                                                             bool submit = true) {
  return [=](ApiServer& s, const CurlReply& r) {
    auto job = queued_job(s);
    // Stops here when there is no single job, since reading the id as a string from a null value
    // would throw instead of failing with the reply's text.
    ASSERT_FALSE(job.is_null()) << r.body;
    // The reply is compared as text, so the order of its keys counts. The label is pasted in
    // unescaped, so labels used here must need no JSON escaping.
    EXPECT_EQ(r.body, R"({"job_id":")" + job["id"].get<std::string>() +
                          R"(","state":"queued","label":")" + label + "\"}");
    EXPECT_EQ(job["credential"]["label"], label);
    EXPECT_EQ(job["submit"], submit);
    EXPECT_EQ(job["requestedBy"], "Secrets caller");
    if (url) {
      EXPECT_EQ(job["url"], *url);
    } else {
      EXPECT_FALSE(job.contains("url"));
    }
  };
}

// For refused requests: the status alone would not show that a job was left behind in the queue.
void nothing_queued(ApiServer& s, const CurlReply&) {
  std::lock_guard lock(s.services().jobs->mutex);
  EXPECT_TRUE(s.services().jobs->jobs.empty());
}

// The base row for logins on the two-login page with a recent poll. Each call returns a fresh row,
// so a status or check set for one case does not carry over when r is assigned again.
ApiRow login(std::string name, std::string body) {
  ApiRow r;
  r.name = std::move(name);
  r.method = "POST";
  r.target = "/api/browser/login/bank.md";
  r.headers = {kBrowserJson};
  r.body = std::move(body);
  r.setup = page("bank.md", kTwoLogins);
  return r;
}

std::vector<ApiRow> rows() {
  std::vector<ApiRow> v;
  // The extension's routes.
  v.push_back({.name = "poll_by_other_client",
               .target = "/api/browser/jobs",
               .status = 403,
               .body_is = "only a paired browser extension may handle login jobs",
               .content_type = "text/plain; charset=utf-8",
               .log = LogLine::Client,
               .log_action = "browser.jobs"});
  v.push_back(
      {.name = "poll_by_notes_extension",
       .target = "/api/browser/jobs",
       .as = Caller::ExtensionNotes,
       .status = 403,
       .body_is =
           "the browser extension is paired with notes access only; login jobs need secrets access",
       .check = [](ApiServer& s, const CurlReply&) {
         // A refused poll must not count as a connected extension, or later logins would be queued
         // for a client that may not collect them.
         EXPECT_FALSE(s.services().jobs->last_poll);
       }});
  // Who may handle jobs is settled before what the request holds is read.
  v.push_back({.name = "poll_by_other_client_with_bad_wait",
               .target = "/api/browser/jobs?wait=soon",
               .status = 403,
               .body_is = "only a paired browser extension may handle login jobs"});
  // An extension would get 415 here for the absent JSON header, and 404 for an unknown job. This
  // caller gets 403 ahead of both.
  v.push_back({.name = "result_by_other_client_with_bad_body",
               .method = "POST",
               .target = "/api/browser/jobs/nope/result",
               .body = "not json",
               .status = 403,
               .body_is = "only a paired browser extension may handle login jobs"});
  // An empty queue is still a successful poll: the reply is a null job, and last_poll is set.
  v.push_back(
      {.name = "poll_empty",
       .target = "/api/browser/jobs",
       .as = Caller::Extension,
       .status = 200,
       .body_is = R"({"job":null})",
       .content_type = "application/json",
       .check = [](ApiServer& s, const CurlReply&) { EXPECT_TRUE(s.services().jobs->last_poll); }});
  v.push_back({.name = "poll_bad_wait",
               .target = "/api/browser/jobs?wait=soon",
               .as = Caller::Extension,
               .status = 400,
               .body_contains = "Failed to deserialize query string"});
  // The body is valid, so the 404 comes from looking up the job.
  v.push_back({.name = "result_unknown_job",
               .method = "POST",
               .target = "/api/browser/jobs/nope/result",
               .as = Caller::Extension,
               .headers = {kBrowserJson},
               .body = R"({"ok":true})",
               .status = 404,
               .body_is = "no such taken login job"});
  // The job is unknown here too, yet the answer is 422: the body is checked before the job is
  // looked up.
  v.push_back({.name = "result_without_ok",
               .method = "POST",
               .target = "/api/browser/jobs/nope/result",
               .as = Caller::Extension,
               .headers = {kBrowserJson},
               .body = R"({"message":"x"})",
               .status = 422,
               .body_contains =
                   "Failed to deserialize the JSON body into the target type: missing field `ok`"});
  // A repeated key is refused rather than one of the two values being picked, as they disagree on
  // whether the login worked.
  v.push_back({.name = "result_twice_ok",
               .method = "POST",
               .target = "/api/browser/jobs/nope/result",
               .as = Caller::Extension,
               .headers = {kBrowserJson},
               .body = R"({"ok":true,"ok":false})",
               .status = 422});
  v.push_back({.name = "result_not_json",
               .method = "POST",
               .target = "/api/browser/jobs/nope/result",
               .as = Caller::Extension,
               .body = R"({"ok":true})",
               .status = 415,
               .body_is = "Expected request with `Content-Type: application/json`"});
  // The text around the filler is 14 bytes, 12 before and 2 after, so the body is 2,097,152 - 13 +
  // 14 = 2,097,153 bytes, one more than 2 MiB.
  v.push_back({.name = "result_too_large",
               .method = "POST",
               .target = "/api/browser/jobs/nope/result",
               .as = Caller::Extension,
               .headers = {kBrowserJson},
               .body = "{\"message\":\"" + std::string(2'097'152 - 13, 'x') + "\"}",
               .status = 413,
               .body_is = "Failed to buffer the request body: length limit exceeded",
               .log = LogLine::Client});
  // This body is let through for its size, so the refusal is about its content: ok is a number,
  // not a boolean.
  v.push_back({.name = "result_at_the_limit",
               .method = "POST",
               .target = "/api/browser/jobs/nope/result",
               .as = Caller::Extension,
               .headers = {kBrowserJson},
               .body = "{\"message\":\"" + std::string(2'097'152 - 23, 'x') + "\",\"ok\":1}",
               .status = 422});
  // Asking for a login.
  v.push_back({.name = "login_by_notes",
               .method = "POST",
               .target = "/api/browser/login/bank.md",
               .as = Caller::Notes,
               .headers = {kBrowserJson},
               .body = "{}",
               .status = 403,
               .body_is = "Secrets token required to request a browser login",
               .check = nothing_queued,
               .log = LogLine::Client,
               .log_action = "browser.login"});
  // Page and key are in order; only the poll is absent.
  v.push_back(
      {.name = "login_no_extension",
       .method = "POST",
       .target = "/api/browser/login/bank.md",
       .headers = {kBrowserJson},
       .body = "{}",
       .setup = page("bank.md", kTwoLogins, false),
       .status = 409,
       .body_is =
           "No browser extension is connected; open the browser with the Sorvel extension paired"});
  // The poll is recorded, so the refusal is not the 409 for an absent extension.
  v.push_back({.name = "login_key_locked",
               .method = "POST",
               .target = "/api/browser/login/bank.md",
               .headers = {kBrowserJson},
               .body = "{}",
               .vault = VaultMode::KeyLocked,
               .setup = page("bank.md", kTwoLogins),
               .status = 403,
               .body_is = "Vault is locked"});
  v.push_back({.name = "login_no_page",
               .method = "POST",
               .target = "/api/browser/login/missing-id",
               .headers = {kBrowserJson},
               .body = "{}",
               .setup = page("bank.md", kTwoLogins),
               .status = 404,
               .body_is = "no page at missing-id"});
  // With neither label nor url there is nothing to choose by. The page has three secret blocks,
  // but the message counts and lists only the two logins.
  ApiRow r = login("login_two_logins_no_hint", "{}");
  r.status = 400;
  r.body_is = "this page has 2 logins; pass 'label' to choose one of: Personal, Business";
  r.check = nothing_queued;
  v.push_back(r);
  // The host matches biz.example regardless of case, and the path plays no part in the choice. The
  // job carries the url exactly as it was sent.
  r = login("login_by_host", R"({"url":"https://BIZ.example/signin"})");
  r.check = expect_job("Business", "https://BIZ.example/signin");
  v.push_back(r);
  // Note has no address and the request names none, so the job goes out without a url. This row
  // also shows submit set to false reaching the job.
  r = login("login_by_label", R"({"label":"Note","submit":false})");
  r.check = expect_job("Note", std::nullopt, false);
  v.push_back(r);
  r = login("login_unknown_label", R"({"label":"Nope"})");
  r.status = 400;
  r.body_is = "no secret block labelled 'Nope' on this page";
  v.push_back(r);
  // The site's address stands in for a missing url; a sub-domain of the site passes ("www."
  // dropped).
  r = login("login_label_site_url", R"({"label":"Personal"})");
  r.check = [](ApiServer& s, const CurlReply& reply) {
    // expect_job returns a function, which is called at once with the same arguments; the checks
    // below add what it does not cover.
    expect_job("Personal", "https://www.bank.example/login")(s, reply);
    auto job = queued_job(s);
    EXPECT_EQ(job["credential"]["url"], "https://www.bank.example/login");
    // Objects compare by key, so the order of the fields in the block does not matter.
    EXPECT_EQ(job["credential"]["fields"],
              (nlohmann::json{
                  {"password", "one"}, {"url", "https://www.bank.example/login"}, {"user", "me"}}));
    EXPECT_EQ(job["credential"]["pagePath"], "bank.md");
  };
  v.push_back(r);
  r = login("login_subdomain_of_site",
            R"({"label":"Personal","url":"https://online.bank.example/"})");
  r.check = expect_job("Personal", "https://online.bank.example/");
  v.push_back(r);
  // A credential never goes to a site the client names: nothing is queued.
  r = login("login_foreign_url", R"({"label":"Personal","url":"https://attacker.example/bank"})");
  r.status = 400;
  r.body_is = "the url https://attacker.example/bank is not on the site of secret block 'Personal'";
  r.check = nothing_queued;
  v.push_back(r);
  // The host is right, but without a scheme the address cannot be matched to an https site.
  r = login("login_url_without_scheme", R"({"label":"Personal","url":"bank.example"})");
  r.status = 400;
  r.check = nothing_queued;
  v.push_back(r);
  // The name ends in the text "biz.example" but not in ".biz.example", so a plain suffix
  // comparison would wrongly accept it.
  r = login("login_lookalike_host", R"({"label":"Business","url":"https://notbiz.example"})");
  r.status = 400;
  v.push_back(r);
  // The scheme is the site's too: a credential of an https site never goes to an address
  // that would show it to the network or to a script; an http site may be named over https.
  for (auto [name, url] :
       {std::pair{"login_http_url_on_https_site", "http://www.bank.example/login"},
        std::pair{"login_javascript_url", "javascript://www.bank.example/%0aalert(1)"},
        std::pair{"login_other_scheme", "ftp://www.bank.example/"}}) {
    // All three addresses have the site's own host, so the scheme alone decides. In the javascript
    // one, %0a is a line break that would end the "//" comment and let the rest run.
    r = login(name, std::string(R"({"label":"Personal","url":")") + url + "\"}");
    r.status = 400;
    r.body_is = std::string("the url ") + url + " is not on the site of secret block 'Personal'";
    r.check = nothing_queued;
    v.push_back(r);
  }
  const std::string http_site =
      ":::secret[Old]\nuser: me\npassword: p\nurl: http://old.example/\n:::";
  for (auto [name, url] : {std::pair{"login_https_url_on_http_site", "https://old.example/in"},
                           std::pair{"login_http_url_on_http_site", "http://old.example/in"}}) {
    r = login(name, std::string(R"({"url":")") + url + "\"}");
    // Replaces the two-login page with one whose only block has an http address, so no label is
    // needed.
    r.setup = page("bank.md", http_site);
    r.check = expect_job("Old", url);
    v.push_back(r);
  }
  ApiRow one;
  one.name = "login_one_block_any_url_without_site";
  one.method = "POST";
  // The slash is sent as %2F, which keeps the page's path in a single URL segment.
  one.target = "/api/browser/login/notes%2Fbank.md";
  one.headers = {kBrowserJson};
  // The block names no site, so there is nothing to hold the address against. Even one without a
  // scheme is passed on unchanged, unlike in login_url_without_scheme.
  one.body = R"({"url":"mail.example"})";
  one.setup = page("notes/bank.md", ":::secret[Mail]\npassword: p\n:::");
  one.check = expect_job("Mail", "mail.example");
  v.push_back(one);
  r = login("login_wrong_type", R"({"submit":"yes"})");
  r.status = 422;
  v.push_back(r);
  v.push_back({.name = "status_unknown",
               .target = "/api/browser/login/nope",
               .as = Caller::Notes,
               .status = 404,
               .body_is = "no such login job",
               .log = LogLine::Client,
               .log_action = "browser.login.status"});
  // The job's id exists only once the setup has run, too late for the target. The row's own
  // request therefore has an empty id and gets 404, and the check makes the real one.
  v.push_back({.name = "status_queued",
               .target = "/api/browser/login/",
               .as = Caller::Notes,
               .setup =
                   [](ApiServer& s) {
                     BrowserJobPayload p;
                     p.requested_by = "x";
                     std::string id = s.services().jobs->enqueue(std::move(p));
                     s.write("job-id", id);
                   },
               .status = 404,
               .check =
                   [](ApiServer& s, const CurlReply&) {
                     std::string id;
                     {
                       // The id is copied out in its own scope so that the mutex is free before
                       // the request below; a handler needing it would otherwise wait on this
                       // thread, which is waiting for the reply.
                       std::lock_guard lock(s.services().jobs->mutex);
                       id = s.services().jobs->jobs.at(0).id;
                     }
                     auto r = s.curl({.target = "/api/browser/login/" + id,
                                      .headers = {"Authorization: Bearer " +
                                                  s.add_client("n", ClientScope::Notes)}});
                     EXPECT_EQ(r.status, 200);
                     // The exact match also shows that a notes client learns only the id and
                     // state, nothing of the credential.
                     EXPECT_EQ(r.body, R"({"id":")" + id + R"(","state":"queued"})");
                   }});
  return v;
}

// rows() reads kBrowserJson and kTwoLogins, so this must stay below them: namespace-scope objects
// in one source file are initialised in order of definition.
const std::vector<ApiRow> kBrowserRows = rows();
SORVEL_API_ROWS(Browser, kBrowserRows);

}  // namespace
}  // namespace sorvel::testing
