/*
 * Checks the grant table, the opener's URL scope, the glob matcher and the generated application
 * context against literal expected values. The service and opener tests run a list of cases on a
 * fresh default_grants(), so what is asserted is the program's own table and not one made up for
 * the test. A change to the number of grants, the window sizes or the version has to be repeated
 * here.
 */
#include "app/context/grants.h"

#include <gtest/gtest.h>

#include "app/context/app_context.h"

namespace sorvel::context {
namespace {

TEST(WindowGrants, ServiceCallsByCommandWindowAndOrigin) {
  Grants g = default_grants();
  // The exact count makes an added or dropped grant fail here even when no case below names its
  // command.
  EXPECT_EQ(g.grants.size(), 113u);
  struct Case {
    std::string command, window;
    bool local;
    bool allowed;
  };
  std::vector<Case> cases = {
      {"plugin:dialog|open", "main", true, true},
      {"plugin:clipboard|write_text", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:window|set_size", "main", true, true},
      {"plugin:log|log", "main", true, false},            // the program's log is not writable
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|show", "main", true, false},
      {"plugin:window|set_focus", "main", true, false},
      {"plugin:clipboard|write_image", "main", true, false},
      {"plugin:dialog|open", "main2", true, false},        // `main` matches only "main"
      {"plugin:dialog|open", "Main", true, false},
      {"plugin:dialog|open", "", true, false},
      {"plugin:dialog|open", "main", false, false},        // a remote page in the main window
      {"plugin:dialog|open ", "main", true, false},
  };
  // The webview label stays "main" in each case, so a refusal comes from the command, the window
  // label or the origin.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.window + (c.local ? " (local)" : " (remote)"));
    EXPECT_EQ(service_call_allowed(g, c.command, c.window, "main", c.local), c.allowed);
  }
  EXPECT_EQ(refusal_message("plugin:log|log"), "Command plugin:log|log not allowed by ACL");
}

TEST(WindowGrants, OpenerScopeAllowsWebMailAndPhoneOnly) {
  Grants g = default_grants();
  struct Case {
    std::string url;
    bool allowed;
  };
  std::vector<Case> cases = {
      {"https://sorvel.net/help", true}, {"http://example.org", true}, {"mailto:a@b.c", true},
      {"tel:+4912345", true},            {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"HTTPS://x", false},              {"ftp://host/file", false},    {"", false},
      {" https://x", false},             {"sorvel://localhost/index.html", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(opener_url_allowed(g, c.url), c.allowed);
  }
  // Other https URLs pass in the cases above, so the refusal here shows that a deny match
  // outweighs an allow match.
  g.opener_deny = {"https://blocked.example/*"};
  EXPECT_FALSE(opener_url_allowed(g, "https://blocked.example/x"));
}

TEST(WindowGrants, GlobPatterns) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "mainx"));
  EXPECT_TRUE(glob_match("main*", "main-2"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("m?in", "main"));
  // "?" needs exactly one byte, so the three bytes of "min" are too few for this pattern.
  EXPECT_FALSE(glob_match("m?in", "min"));
  // The first star takes "xx" and the second "yy"; without the closing "c", as in the next check,
  // the pattern is not used up and the match fails.
  EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
  EXPECT_FALSE(glob_match("a*b*c", "axxbyy"));
}

TEST(AppContext, IdentityWindowAndUpdaterSettings) {
  AppContext ctx = build_generated_context(embedded_assets());
  EXPECT_EQ(ctx.config.product_name, "Sorvel");
  EXPECT_EQ(ctx.config.version, "4.2.0");
  EXPECT_EQ(ctx.config.window.label, "main");
  EXPECT_EQ(ctx.config.window.title, "Sorvel");
  EXPECT_EQ(ctx.config.window.width, 1200);
  EXPECT_EQ(ctx.config.window.height, 800);
  EXPECT_EQ(ctx.config.window.min_width, 800);
  EXPECT_EQ(ctx.config.window.min_height, 600);
  EXPECT_EQ(ctx.config.updater_endpoint, "https://app.sorvel.net/api/v1/updates/{{target}}/{{arch}}");
  EXPECT_EQ(ctx.config.updater_pubkey.size(), 152u);
  // Four bytes a pixel make 4096 bytes 1024 pixels, as in an icon of 32 by 32.
  EXPECT_EQ(ctx.icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx.entry_url(), "sorvel://localhost/index.html");
  EXPECT_EQ(ctx.package.description, "Cross-platform personal notes vault with encrypted secret storage");
}

}  // namespace
}  // namespace sorvel::context
