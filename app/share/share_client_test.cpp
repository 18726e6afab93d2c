#include "app/share/share_client.h"

#include <gtest/gtest.h>

#include "core/util/clock.h"
#include "core/util/json.h"
#include "tests/fakes/share_service.h"

namespace sorvel {
namespace {

using core::ShareError;
using testing::ShareServiceStandIn;

class ShareClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.running());
    options.base_url = service.url();
    options.allow_loopback_http = true;
  }
  core::SharePackage package(std::optional<core::UtcTime> expiry = std::nullopt) {
    core::SharePackage p;
    p.type = "page";
    p.title = "T";
    // 1740821400 is 2025-03-01T09:30:00Z, the instant that the expiry tests also pass as `expiry`.
    p.created_at = core::UtcTime{1'740'821'400, 0};
    p.expires_at = expiry;
    p.salt = "c2FsdHNhbHRzYWx0c2FsdA==";
    p.payload = "cGF5bG9hZA==";
    return p;
  }
  ShareServiceStandIn service;
  ShareServiceOptions options;
};

TEST_F(ShareClient, UploadSendsTheHeadersInOrderAndFetchGivesThePackageBack) {
  auto made = upload_share(options, std::string("bob@example.org"), "tok", "dev1", package(), false);
  ASSERT_TRUE(made) << made.error().text;  // the unknown "views" member is skipped
  EXPECT_EQ(made->package_json, core::share_package_json(package()));
  EXPECT_EQ(made->url, service.url() + "/s/" + made->id);
  auto sent = service.requests().at(0);
  EXPECT_EQ(sent["path"], "/api/v1/shares");
  // Only the four headers the share client sets are compared, in the order sent; others, such as
  // Host, are left out. A missing or repeated one changes the list and fails the test.
  std::vector<std::pair<std::string, std::string>> mine;
  for (auto& h : sent["headers"])
    if (h[0] == "Authorization" || h[0] == "X-Device-Id" || h[0] == "Content-Type" || h[0] == "X-Share-Recipient")
      mine.emplace_back(h[0], h[1]);
  EXPECT_EQ(mine, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer tok"},
                                                                    {"X-Device-Id", "dev1"},
                                                                    {"Content-Type", "application/json"},
                                                                    {"X-Share-Recipient", "bob@example.org"}}));
  EXPECT_EQ(sent["body"], made->package_json);

  auto fetched = fetch_share(options, made->id);
  ASSERT_TRUE(fetched) << fetched.error().text;
  EXPECT_EQ(core::share_package_json(*fetched), made->package_json);
  // A well-formed id, so it passes the id check and the text comes from the 404 answer.
  EXPECT_EQ(fetch_share(options, "nosuchshare").error(), ShareError::invalid_package("share not found"));
}

TEST_F(ShareClient, BurnAndEmptyRecipientAndExpiry) {
  auto made = upload_share(options, std::string(), "tok", "dev1", package(core::UtcTime{1'740'821'400, 0}), true);
  ASSERT_TRUE(made) << made.error().text;
  auto sent = service.requests().at(0);
  EXPECT_EQ(sent["path"], "/api/v1/shares?burn=true");
  for (auto& h : sent["headers"]) EXPECT_NE(h[0], "X-Share-Recipient");
  service.set_now(1'740'821'400);  // the equal instant is still served, once: burn after reading
  EXPECT_TRUE(fetch_share(options, made->id));
  // The clock has not moved since the first read, so this Expired comes from the share being
  // burnt; the service answers a burnt share and an outdated one alike.
  EXPECT_EQ(fetch_share(options, made->id).error(), ShareError::expired());

  // Not a burning share, and first fetched one second after its expiry, so only the time can
  // explain the refusal.
  auto later = upload_share(options, std::nullopt, "tok", "dev1", package(core::UtcTime{1'740'821'400, 0}), false);
  ASSERT_TRUE(later);
  service.set_now(1'740'821'401);
  EXPECT_EQ(fetch_share(options, later->id).error(), ShareError::expired());
}

TEST_F(ShareClient, BadIdsMakeNoRequest) {
  // `validate_share_id` refuses all four alike; the empty request record below shows that it ran
  // before any network call.
  for (std::string_view id : {"abcdefghijklmnopq", "ab-c", "", "a/b"})
    EXPECT_EQ(fetch_share(options, id).error(), ShareError::invalid_package("invalid share ID format")) << id;
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ShareClient, ErrorAnswersBecomeServerTexts) {
  struct Case {
    long status;
    nlohmann::json body;
    std::string content_type;
    std::string text;
  };
  // Covers a string "error", text that is not JSON, an empty body, an "error" that is no string
  // and so shows the whole body, and a status without a standard name.
  const Case cases[] = {
      {429, {{"error", "slow down"}}, "application/json", "429 Too Many Requests: slow down"},
      {429, "plain words", "text/plain", "429 Too Many Requests: plain words"},
      {403, "", "text/plain", "403 Forbidden: "},
      {500, {{"error", 5}}, "application/json", R"(500 Internal Server Error: {"error": 5})"},
      {599, "x", "text/plain", "599 <unknown status code>: x"},
      {404, "gone", "text/plain", "404 Not Found: gone"},  // on upload, 404 is no "share not found"
  };
  for (const Case& c : cases) {
    service.fault(c.status, c.body, c.content_type);
    auto r = upload_share(options, std::nullopt, "tok", "dev1", package(), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ShareError::server(c.text));
  }
  // The status is a success, so the failure comes from reading the body, which lacks `url`.
  service.fault(201, {{"id", "abc"}});
  auto no_url = upload_share(options, std::nullopt, "tok", "dev1", package(), false);
  ASSERT_FALSE(no_url);
  EXPECT_EQ(no_url.error().kind, ShareError::Kind::Server);
  EXPECT_NE(no_url.error().text.find("missing field `url`"), std::string::npos);
  service.fault(503, {{"error", "down"}}, "application/json", 0, "/api/v1/shares/");
  EXPECT_EQ(fetch_share(options, "abc").error(), ShareError::server("503 Service Unavailable: down"));
}

TEST_F(ShareClient, FetchedPackagesAreReadStrictly) {
  // Left without its outer braces so that a case can add members after it, as `dup` does, or
  // before it, as `odd` does.
  const std::string base =
      R"("sorvel_share":1,"type":"page","created_at":"2025-03-01T09:30:00Z","title":"T","salt":"c2FsdA==")";
  service.put("nosalt", R"({"sorvel_share":1,"type":"page","created_at":"2025-03-01T09:30:00Z","title":"T","payload":"x"})");
  service.put("dup", "{" + base + R"(,"title":"U","payload":"x"})");
  service.put("odd", R"({"payload":"x","other":true,)" + base + "}");
  auto nosalt = fetch_share(options, "nosalt");
  EXPECT_EQ(nosalt.error().kind, ShareError::Kind::Server);
  EXPECT_NE(nosalt.error().text.find("missing field `salt`"), std::string::npos);
  EXPECT_NE(fetch_share(options, "dup").error().text.find("duplicate field `title`"), std::string::npos);
  // The strict read still takes members in another order, skips the unknown `other` and reads a
  // missing expiry as none.
  auto odd = fetch_share(options, "odd");
  ASSERT_TRUE(odd) << odd.error().text;
  EXPECT_FALSE(odd->expires_at);
}

TEST_F(ShareClient, TimeLimitsAndRefusals) {
  EXPECT_EQ(ShareServiceOptions{}.share_timeout, std::chrono::seconds(30));
  EXPECT_EQ(ShareServiceOptions{}.email_timeout, std::chrono::seconds(15));
  options.share_timeout = std::chrono::milliseconds(500);
  // The body is complete, with both id and url, so it is the 500 ms limit that fails this upload.
  service.fault(201, {{"id", "a"}, {"url", "u"}}, "application/json", 3);
  auto slow = upload_share(options, std::nullopt, "tok", "dev1", package(), false);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, ShareError::Kind::Server);
  // A recipient that would add a header of its own is refused before anything is sent.
  const auto before = service.requests().size();
  auto injected = upload_share(options, std::string("a@b\r\nX-Evil: 1"), "tok", "dev1", package(), false);
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().kind, ShareError::Kind::Server);
  EXPECT_NE(injected.error().text.find("invalid header value"), std::string::npos) << injected.error().text;
  EXPECT_EQ(service.requests().size(), before);
  // Plain http reaches only a loopback stand-in, and only under the test option.
  options.allow_loopback_http = false;
  // `abc` passes the id check, so the Server kind, and not InvalidPackage, shows that the address
  // rule refused it.
  EXPECT_EQ(fetch_share(options, "abc").error().kind, ShareError::Kind::Server);
}

}  // namespace
}  // namespace sorvel
