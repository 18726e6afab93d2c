/*
 * Runs accepted and refused values through web_app_origin_for_process, then builds the context
 * with and without a local origin and checks that the configuration and the page's content policy
 * use the same address.
 */
#include "app/context/web_app_origin.h"

#include <gtest/gtest.h>

#include "app/context/app_context.h"

namespace sorvel::context {
namespace {

TEST(WebAppOrigin, TheCompiledInAddressUnlessATestNamesALoopbackStandIn) {
  // The cast gives both list elements one type, const char*; a bare nullptr beside "" would not
  // compile.
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    auto o = web_app_origin_for_process(unset);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->origin, kWebAppOrigin);
    EXPECT_FALSE(o->stand_in);
  }
  for (const char* ok : {"http://127.0.0.1:41234", "http://localhost:8080", "http://[::1]:9", "https://127.0.0.2:443"}) {
    auto o = web_app_origin_for_process(ok);
    ASSERT_TRUE(o) << ok << ": " << o.error();
    EXPECT_EQ(o->origin, ok);
    EXPECT_TRUE(o->stand_in);
  }
  // Another host, a path (the account's requests would go below it), credentials, no scheme.
  for (const char* bad : {"https://app.sorvel.net.example", "http://10.0.0.1:80", "http://127.0.0.1:80/api",
                          "http://127.0.0.1:80?x", "http://u@127.0.0.1:80", "127.0.0.1:80", "ftp://127.0.0.1",
                          "http://127.0.0.1.example:80", "http://127.0.0.1:80#a", "http://127.0.0.1\\@x"}) {
    auto o = web_app_origin_for_process(bad);
    ASSERT_FALSE(o) << bad;
    EXPECT_NE(o.error().find(kWebAppOriginTestVar), std::string::npos) << o.error();
  }
}

TEST(WebAppOrigin, PolicyAndUpdaterFollowTheOneAddress) {
  const AppContext built = build_generated_context(embedded_assets());
  EXPECT_EQ(built.config.web_app_origin, kWebAppOrigin);
  const AppContext local = build_generated_context(embedded_assets(), "http://127.0.0.1:41234");
  EXPECT_EQ(local.config.web_app_origin, "http://127.0.0.1:41234");
  // The path follows the origin directly, so an origin with a trailing slash would give a double
  // slash here; web_app_origin_for_process refuses such a value.
  EXPECT_EQ(local.config.updater_endpoint, "http://127.0.0.1:41234/api/v1/updates/{{target}}/{{arch}}");
  const std::string csp = csp_header(local, "/index.html");
  EXPECT_NE(csp.find("connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:41234 https://sorvel.net"),
            std::string::npos)
      << csp;
  // The whole header is searched, so the compiled-in address may not remain in any directive once
  // a local one replaces it.
  EXPECT_EQ(csp.find(std::string(kWebAppOrigin)), std::string::npos) << csp;
}

}  // namespace
}  // namespace sorvel::context
