#include "app/shell/drop_notice.h"

#include <gtest/gtest.h>

namespace sorvel::shell {
namespace {

TEST(DropNotice, LocalFilesBecomePathsAndTheRestIsLeftOut) {
  std::vector<std::string> uris = {
      "file:///home/me/notes/a%20b.md",   // escapes decoded
      "file://localhost/tmp/x.png",       // the local host named
      "file://elsewhere/share/y.txt",     // another machine's file
      "https://example.org/page",         // a web link
      "file:///tmp/%C3%A9t%C3%A9.txt",    // UTF-8 names kept
      "not a uri",
  };
  auto n = drop_notice(uris, 120, 45);
  EXPECT_EQ(n, (nlohmann::json{{"paths", {"/home/me/notes/a b.md", "/tmp/x.png", "/tmp/\xC3\xA9t\xC3\xA9.txt"}},
                               {"position", {{"x", 120}, {"y", 45}}}}));
  EXPECT_EQ(drop_notice({}, 0, 0)["paths"], nlohmann::json::array());
}

}  // namespace
}  // namespace sorvel::shell
