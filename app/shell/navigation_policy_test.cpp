/*
 * Puts a table of addresses and request kinds through decide_navigation and compares the decision
 * for each.
 */
#include "app/shell/navigation_policy.h"

#include <gtest/gtest.h>

#include "app/context/grants.h"

namespace sorvel::shell {
namespace {

TEST(NavigationPolicy, TheMainViewStaysOnTheOwnPage) {
  // The rows that end outside, and the refused "file:" and "data:" links, depend on the opener
  // scope in these default grants; a change to that scope can change them.
  const context::Grants grants = context::default_grants();
  const std::string own = "sorvel://localhost";
  // The same https address appears with different flags to show that the followed link decides,
  // not the address alone. The last row is the own page in a new window: new_window rules out
  // loading, and being an own address rules out opening it outside, so it is refused.
  struct Case {
    std::string target;
    bool new_window, followed_link;
    Navigation want;
  } cases[] = {
      {"sorvel://localhost/index.html", false, false, Navigation::Load},
      {"sorvel://localhost/index.html#/page", false, true, Navigation::Load},
      {"about:srcdoc", false, false, Navigation::Load},
      {"about:blank", false, false, Navigation::Load},
      {"sorvel://localhost.evil/index.html", false, false, Navigation::Refuse},
      {"http://127.0.0.1:1420/", false, false, Navigation::Refuse},
      {"https://sorvel.net/help", false, false, Navigation::Refuse},
      {"https://sorvel.net/help", false, true, Navigation::OpenOutside},
      {"https://sorvel.net/help", true, true, Navigation::OpenOutside},
      {"https://sorvel.net/help", true, false, Navigation::Refuse},
      {"mailto:someone@example.invalid", false, true, Navigation::OpenOutside},
      {"file:///etc/passwd", false, true, Navigation::Refuse},
      {"data:text/html,hi", false, true, Navigation::Refuse},
      {"sorvel://localhost/index.html", true, true, Navigation::Refuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(decide_navigation(own, c.target, c.new_window, c.followed_link, grants), c.want);
  }
}

}  // namespace
}  // namespace sorvel::shell
