// A Notes client's page read answers from what its connection loop kept only while the page
// stays as it was: after each change made behind the server, the ways other programs make them,
// every loop answers the page as it now is.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "tests/api_vault_fixture.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel::testing {
namespace {

const std::string kPage = "n/p.md";
const std::string kOld = "alpha words";
const std::string kNew = "omega words";  // as long as the old: the file's size stays

struct Reply {
  std::string status;
  std::string content;  // the page's content on a 200
  friend bool operator==(const Reply&, const Reply&) = default;
  friend void PrintTo(const Reply& r, std::ostream* os) { *os << r.status << " " << r.content; }
};

// One read by each of `count` connections one after another: each goes to the next loop.
std::vector<Reply> read_on_every_loop(const ApiServer& s, const std::string& token,
                                      const std::string& target, unsigned count) {
  const std::string cmd = "for i in $(seq " + std::to_string(count) +
                          "); do curl -s -w ' %{http_code}\\n' -H 'Authorization: Bearer " + token +
                          "' http://127.0.0.1:" + std::to_string(s.port()) + target + "; done";
  std::vector<Reply> replies;
  std::istringstream lines(stdout_of(cmd));
  for (std::string line; std::getline(lines, line);) {
    const auto cut = line.rfind(' ');
    Reply r{line.substr(cut + 1), ""};
    if (r.status == "200")
      if (auto doc = core::parse_ordered_json(line.substr(0, cut)))
        r.content = (*doc)["content"].get<std::string>();
    replies.push_back(r);
  }
  return replies;
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

struct Change {
  const char* name;
  std::function<void(const fs::path& root, const fs::path& outside)> make;
  Reply after;
};

TEST(NotesPageReplies, EveryLoopAnswersThePageAsItIsAfterAChangeBehindTheServer) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  const std::string page_text = front("p-1", "P", "n");
  const Change changes[] = {
      {"rewritten in place, same size",
       [&](const fs::path& root, const fs::path&) { write_file(root / kPage, page_text + kNew); },
       {"200", kNew}},
      {"rewritten, its times set back",
       [&](const fs::path& root, const fs::path&) {
         struct stat before {};
         ASSERT_EQ(::stat((root / kPage).c_str(), &before), 0);
         write_file(root / kPage, page_text + kNew);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, (root / kPage).c_str(), times, 0), 0);
       },
       {"200", kNew}},
      {"replaced by a rename",
       [&](const fs::path& root, const fs::path&) {
         write_file(root / "n/.p.tmp", page_text + kNew);
         fs::rename(root / "n/.p.tmp", root / kPage);
       },
       {"200", kNew}},
      {"removed", [&](const fs::path& root, const fs::path&) { fs::remove(root / kPage); },
       {"404", ""}},
      {"its folder renamed",
       [&](const fs::path& root, const fs::path&) { fs::rename(root / "n", root / "m"); },
       {"404", ""}},
      {"its folder replaced by a link to a copy outside the vault",
       [&](const fs::path& root, const fs::path& outside) {
         fs::create_directories(outside / "n");
         write_file(outside / kPage, page_text + kNew);
         fs::rename(root / "n", root / "old-n");
         fs::create_directory_symlink(outside / "n", root / "n");
       },
       {"404", ""}},
      {"given a second name outside the vault, then written through it",
       [&](const fs::path& root, const fs::path& outside) {
         fs::create_hard_link(root / kPage, outside / "second.md");
         write_file(outside / "second.md", page_text + kNew);
       },
       {"200", kNew}},
      {"replaced by a folder of its name",
       [&](const fs::path& root, const fs::path&) {
         fs::remove(root / kPage);
         fs::create_directory(root / kPage);
       },
       {"500", ""}},  // as an uncached read of a folder answers
      {"written through a second name, which is then removed",
       [&](const fs::path& root, const fs::path& outside) {
         fs::create_hard_link(root / kPage, outside / "second.md");
         write_file(outside / "second.md", page_text + kNew);
         fs::remove(outside / "second.md");
       },
       {"200", kNew}},
  };
  const unsigned loops = std::max(2u, std::thread::hardware_concurrency());
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    ApiServer s;
    const std::string token = s.add_client("Notes caller", ClientScope::Notes);
    s.write(kPage, page_text + kOld);
    const fs::path outside = s.root().string() + "-outside";
    fs::create_directories(outside);
    const std::string target = "/api/pages/n%2Fp.md";
    // Twice round: every loop has read the page once before the change.
    EXPECT_EQ(read_on_every_loop(s, token, target, 2 * loops),
              std::vector<Reply>(2 * loops, Reply{"200", kOld}));
    change.make(s.root(), outside);
    EXPECT_EQ(read_on_every_loop(s, token, target, loops), std::vector<Reply>(loops, change.after));
    fs::remove_all(outside);
  }
}

}  // namespace
}  // namespace sorvel::testing
