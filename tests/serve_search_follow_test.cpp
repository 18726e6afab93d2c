// The real `sorvel serve run` searched with curl while other programs change its page files
// (sed, mv, rm, git) and while its index files are damaged: search follows the disk, and no hit
// names a page that is not there.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/git/gitignore.h"
#include "app/pages/test_vault.h"
#include "core/util/encoding.h"
#include "tests/peer.h"
#include "tests/peer_util.h"
#include "tests/serve_process.h"
#include "tests/wait.h"

namespace sorvel::testing {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using Paths = std::set<std::string>;

class ServedSearch {
 public:
  ServedSearch() {
    v.set_policy(kAllowAll);
    v.make_key_file();
    token = v.new_token();
    // The vault's own .gitignore keeps its internals out of the history, as in every vault the
    // program makes.
    EXPECT_TRUE(ensure_gitignore_block(v.vault));
  }
  void start() {
    served.emplace(std::vector<std::string>{"serve", "run", "--vault", v.vault.string(),
                                            "--key-file", v.key_file().string(), "--port", "0"},
                   v.env());
    const int port = served->port();
    ASSERT_GT(port, 0) << served->err;
    api = "http://127.0.0.1:" + std::to_string(port);
  }
  void stop() {
    EXPECT_EQ(served->stop(), 0) << served->err;
    served.reset();
  }
  std::string curl(const std::string& rest) const {
    return stdout_of("curl -s -H 'Authorization: Bearer " + token + "' " + rest);
  }
  // The paths of the hits for `q`; each must open as a page (no hit answers 404).
  Paths found(const std::string& q) const {
    Paths out;
    const std::string body = curl("'" + api + "/api/search?q=" + q + "'");
    const json hits = json::parse(body, nullptr, false);
    if (!hits.is_array()) {
      ADD_FAILURE() << "search answered " << body;
      return out;
    }
    for (const auto& h : hits) out.insert(h["path"].get<std::string>());
    return out;
  }
  std::string status_of(const std::string& path) const {
    return curl("-o /dev/null -w '%{http_code}' '" + api + "/api/pages/" +
                core::percent_encode_component(path) + "'");
  }
  // Waits until the hits for `q` are `want`; the last answer otherwise.
  Paths found_eventually(const std::string& q, const Paths& want) const {
    return wait_for_value([&] { return found(q); }, [&](const Paths& p) { return p == want; });
  }
  void write(const std::string& rel, const std::string& id, const std::string& words) const {
    fs::create_directories((v.vault / rel).parent_path());
    std::ofstream(v.vault / rel, std::ios::binary)
        << page_text(id, "Page " + id, words + "\n", "folder: notes\n");
  }
  int sh(const std::string& cmd) const {
    return std::system(("cd '" + v.vault.string() + "' && " + cmd).c_str());
  }

  ServeVault v;
  std::string token, api;
  std::optional<Served> served;
};

TEST(ServeSearchFollow, OutsideChangesAreFoundWhileServingAndAfterARestart) {
  SORVEL_REQUIRE_PEER(have_program("curl") && have_program("git") && have_program("sed"),
                      "curl, git and sed");
  ServedSearch s;
  for (const char* id : {"edited", "moved", "deleted", "kept"})
    s.write(std::string("notes/") + id + ".md", id, std::string("before ") + id);
  ASSERT_EQ(s.sh("git add -A && git -c user.name=t -c user.email=t@e commit -qm pages"), 0);
  // The serve run commits what it finds changed, so the resets name this commit.
  const std::string base = s.v.git("rev-parse HEAD").substr(0, 40);
  s.start();
  const Paths all{"notes/deleted.md", "notes/edited.md", "notes/kept.md", "notes/moved.md"};
  EXPECT_EQ(s.found_eventually("before", all), all);

  // While serving: another editor, a file manager and a shell.
  ASSERT_EQ(s.sh("sed -i s/before/after/ notes/edited.md && mkdir elsewhere && "
                 "mv notes/moved.md elsewhere/ && rm notes/deleted.md"),
            0);
  s.write("notes/added.md", "added", "fresh words");
  EXPECT_EQ(s.found_eventually("after", {"notes/edited.md"}), Paths{"notes/edited.md"});
  EXPECT_EQ(s.found_eventually("before", {"elsewhere/moved.md", "notes/kept.md"}),
            (Paths{"elsewhere/moved.md", "notes/kept.md"}));
  EXPECT_EQ(s.found_eventually("fresh", {"notes/added.md"}), Paths{"notes/added.md"});
  for (const auto& q : {"before", "after", "fresh", "deleted"})
    for (const auto& path : s.found(q)) EXPECT_EQ(s.status_of(path), "200") << path;

  // While stopped: git puts the pages of that commit back, and what it does not hold goes.
  s.stop();
  ASSERT_EQ(s.sh("git reset -q --hard " + base + " && rm -rf elsewhere notes/added.md"), 0);
  s.start();
  EXPECT_EQ(s.found_eventually("before", all), all);
  EXPECT_EQ(s.found("after"), Paths{});
  EXPECT_EQ(s.found("fresh"), Paths{});
  for (const auto& path : s.found("before")) EXPECT_EQ(s.status_of(path), "200") << path;

  // While serving again: a hard reset over edits made by hand.
  ASSERT_EQ(s.sh("sed -i s/before/later/ notes/kept.md && rm notes/edited.md"), 0);
  EXPECT_EQ(s.found_eventually("later", {"notes/kept.md"}), Paths{"notes/kept.md"});
  ASSERT_EQ(s.sh("git reset -q --hard " + base), 0);
  EXPECT_EQ(s.found_eventually("before", all), all);
  EXPECT_EQ(s.found("later"), Paths{});
}

// Every file of the index truncated while serving, then one page written through the API: the
// write is acknowledged, and the next search finds that page and every older one.
TEST(ServeSearchFollow, AnIndexTruncatedWhileServingIsRebuiltAtTheNextWrite) {
  SORVEL_REQUIRE_PEER(have_program("curl") && have_program("git"), "curl and git");
  ServedSearch s;
  s.start();
  auto post = [&](const std::string& title) {
    const fs::path request = s.v.dir / "request.json";
    std::ofstream(request, std::ios::binary)
        << json{{"title", title}, {"content", "quokka notes"}}.dump();
    return s.curl(
        "-o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' "
        "--data-binary @'" +
        request.string() + "' '" + s.api + "/api/pages'");
  };
  for (const char* title : {"First", "Second", "Third"}) ASSERT_EQ(post(title), "201");
  ASSERT_EQ(s.found("quokka").size(), 3u);

  for (const auto& e : fs::directory_iterator(s.v.vault / ".zuzovidodod/index"))
    if (e.is_regular_file() && !e.path().filename().string().starts_with("."))
      fs::resize_file(e.path(), 0);
  ASSERT_EQ(post("Fourth"), "201");
  const Paths hits = s.found("quokka");
  EXPECT_EQ(hits.size(), 4u) << s.served->err;
  for (const auto& path : hits) EXPECT_EQ(s.status_of(path), "200") << path;
}

// Another program changes the largest term file of a served 2,000-page index between searches:
// cut to a third, zero-filled in place, replaced by a rename. Each time the next search answers
// and finds every page by its marker, serve goes on running, and a page written after the change
// is found.
TEST(ServeSearchFollow, AnIndexFileChangedUnderTheEngineIsRebuiltBeforeTheNextSearch) {
  SORVEL_REQUIRE_PEER(have_program("curl") && have_program("git"), "curl and git");
  ServedSearch s;
  constexpr int kPages = 2000;
  // Words of their own, unlike each other, make a term dictionary large enough to be mapped.
  // Markers of one length: the last word of a query also matches as a prefix.
  auto marker = [](int i) {
    char m[16];
    std::snprintf(m, sizeof m, "marker%04d", i);
    return std::string(m);
  };
  auto words_of = [&](int i) {
    std::string w = marker(i);
    char word[24];
    for (int j = 0; j < 20; ++j) {
      const std::size_t h = std::hash<std::string>{}(std::to_string(i) + "/" + std::to_string(j));
      std::snprintf(word, sizeof word, " w%012zx", h & std::size_t{0xffffffffffff});
      w += word;
    }
    return w;
  };
  for (int i = 0; i < kPages; ++i)
    s.write("notes/p" + std::to_string(i) + ".md", "p" + std::to_string(i), words_of(i));
  s.start();
  const std::string last = "notes/p" + std::to_string(kPages - 1) + ".md";
  ASSERT_EQ(s.found_eventually(marker(kPages - 1), {last}), Paths{last});
  const fs::path index = s.v.vault / ".zuzovidodod/index";
  auto largest_term_file = [&] {
    fs::path best;
    std::uintmax_t size = 0;
    for (const auto& e : fs::directory_iterator(index))
      if (e.path().extension() == ".term" && e.file_size() > size) best = e.path(), size = e.file_size();
    return best;
  };
  struct Change {
    std::string name;
    std::function<void(const fs::path&)> apply;
  };
  const std::vector<Change> changes{
      {"cut to a third", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 3); }},
      {"zero-filled in place",
       [](const fs::path& f) {
         const std::string zeros(fs::file_size(f), '\0');
         std::fstream(f, std::ios::binary | std::ios::in | std::ios::out).write(zeros.data(), zeros.size());
       }},
      {"replaced by a rename",
       [](const fs::path& f) {
         const fs::path other = f.string() + ".new";
         std::ofstream(other, std::ios::binary) << std::string(fs::file_size(f), 'z');
         fs::rename(other, f);
       }},
  };
  int round = 0;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    const fs::path term = largest_term_file();
    ASSERT_FALSE(term.empty());
    ASSERT_GE(fs::file_size(term), 64u * 1024) << "the term file is read, not mapped";
    c.apply(term);
    for (int i = 0; i < kPages; i += 157) {
      const std::string path = "notes/p" + std::to_string(i) + ".md";
      EXPECT_EQ(s.found(marker(i)), Paths{path});
    }
    EXPECT_EQ(::waitpid(s.served->pid, nullptr, WNOHANG), 0) << "serve ended: " << s.served->err;
    const std::string fresh = "fresh" + std::to_string(++round);
    s.write("notes/" + fresh + ".md", fresh, fresh + " words");
    EXPECT_EQ(s.found_eventually(fresh, {"notes/" + fresh + ".md"}), Paths{"notes/" + fresh + ".md"});
  }
  s.stop();
}

}  // namespace
}  // namespace sorvel::testing
