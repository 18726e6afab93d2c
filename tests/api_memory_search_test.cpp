// GET /api/memory/search over real HTTP: namespaces, limits and the memory facts of each hit,
// and the re-rank against a local stand-in of the embedding server, which may only reorder.

#include <fstream>

#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "tests/api_harness.h"
#include "tests/fakes/embedding_server.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {

using nlohmann::json;
using Mode = EmbeddingStandIn::Mode;

class MemorySearchApi : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
    ASSERT_TRUE(open_search_index(server.root(), *server.services().search));
    token = server.add_client("Agent", ClientScope::Secrets);
    scoped = server.add_client("Scoped", ClientScope::Notes, {"x", "y"});
    // Three namespaces; "alpha" scores highest in full text (the word twice).
    put("x", "first", "alpha alpha note");
    put("y", "second", "alpha other");
    put("z", "third", "alpha elsewhere words here");
    server.set_setting("memory_rerank_model", "\"\"");
  }
  void put(const std::string& ns, const std::string& title, const std::string& content) {
    CurlCall c{.method = "PUT", .target = "/api/memory/" + ns,
               .headers = {"Authorization: Bearer " + token, "Content-Type: application/json"},
               .body = json{{"title", title}, {"content", content}}.dump()};
    ASSERT_EQ(server.curl(c).status, 200);
  }
  CurlReply search(const std::string& query, const std::string* who = nullptr) {
    return server.curl({.target = "/api/memory/search?" + query,
                        .headers = {"Authorization: Bearer " + (who ? *who : token)}});
  }
  std::vector<std::string> titles(const json& reply) {
    std::vector<std::string> out;
    for (const auto& h : reply["hits"]) out.push_back(h["title"]);
    return out;
  }
  void use(const EmbeddingStandIn& stand_in) {
    server.set_setting("memory_rerank_model", "\" nomic-embed-text \"");
    server.set_setting("ollama_url", json(stand_in.url() + "//").dump());
  }

  ApiServer server;
  std::string token, scoped;
};

TEST_F(MemorySearchApi, NamespacesLimitsAndHitFields) {
  auto all = search("q=alpha");
  ASSERT_EQ(all.status, 200) << all.body;
  auto a = nlohmann::ordered_json::parse(all.body);
  EXPECT_EQ(a["ranking"], "fulltext");
  EXPECT_EQ(a["namespaces"], json::array());
  ASSERT_EQ(a["hits"].size(), 3u);
  std::vector<std::string> keys;
  for (auto it = a["hits"][0].begin(); it != a["hits"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"page_id", "title", "namespace", "path", "snippet",
                                            "score", "kind", "stale", "verified_on",
                                            "written_by_name", "reviewed", "read_count", "last_read"}));
  EXPECT_EQ(a["hits"][0]["written_by_name"], "Agent");
  EXPECT_EQ(a["hits"][0]["reviewed"], false);
  EXPECT_EQ(json::parse(search("q=alpha&limit=0").body)["hits"].size(), 1u);
  auto picked = json::parse(search("q=alpha&namespaces=%20z%20,,x").body);
  EXPECT_EQ(picked["namespaces"], json::array({"z", "x"}));
  EXPECT_EQ(picked["hits"].size(), 2u);
  auto restricted = json::parse(search("q=alpha", &scoped).body);
  EXPECT_EQ(restricted["namespaces"], json::array({"x", "y"}));
  EXPECT_EQ(restricted["hits"].size(), 2u);
  EXPECT_EQ(json::parse(search("q=alpha&namespaces=y,z", &scoped).body)["namespaces"],
            json::array({"y"}));
  auto refused = search("q=alpha&namespaces=z", &scoped);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "client 'Scoped' is not allowed any of the requested namespaces");
  EXPECT_EQ(search("q=alpha&namespaces=").status, 403);
  EXPECT_EQ(search("limit=3").status, 400);
  EXPECT_EQ(search("q=a&q=b").status, 400);
}

// A client limited to one namespace gets its hits even when other namespaces hold many
// better-scoring matches that would fill the shared first 4 x limit hits.
TEST_F(MemorySearchApi, ARestrictedClientIsNotCrowdedOut) {
  for (int i = 0; i < 8; ++i) put("z", "crowd " + std::to_string(i), "alpha alpha alpha alpha");
  auto r = json::parse(search("q=alpha&limit=1", &scoped).body);
  ASSERT_EQ(r["hits"].size(), 1u);
  EXPECT_EQ(r["hits"][0]["namespace"], "x");
}

TEST_F(MemorySearchApi, ReRanksByEmbeddingsAndFallsBackOnEveryFault) {
  // The query and the snippets that the hits carry ("title\nsnippet").
  std::map<std::string, std::vector<float>> vectors = {
      {"alpha", {1, 0}},
      {"first\nalpha alpha note", {0, 1}},
      {"second\nalpha other", {0.6f, 0.8f}},
      {"third\nalpha elsewhere words here", {1, 0.1f}}};
  const auto fulltext = titles(json::parse(search("q=alpha").body));
  {
    EmbeddingStandIn ok(Mode::Ok, vectors);
    use(ok);
    auto r = json::parse(search("q=alpha").body);
    EXPECT_EQ(r["ranking"], "ollama:nomic-embed-text");
    EXPECT_EQ(titles(r), (std::vector<std::string>{"third", "second", "first"}));
    auto reqs = ok.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/api/tags");
    EXPECT_EQ(reqs[1].header("content-type"), "application/json");
    auto sent = nlohmann::ordered_json::parse(reqs[1].body);
    EXPECT_EQ(sent.begin().key(), "model");
    EXPECT_EQ(sent["model"], "nomic-embed-text");
    EXPECT_EQ(sent["input"][0], "alpha");
    EXPECT_EQ(sent["input"].size(), 4u);
  }
  struct Fault {
    Mode mode;
    const char* logged;  // none: silent
  } faults[] = {
      {Mode::TagsNotFound, nullptr},
      {Mode::TagsSlow, nullptr},
      {Mode::OneShort, "[memory] Ollama re-rank skipped: embed response had 3 vectors for 4 inputs"},
      {Mode::NotJson, "[memory] Ollama re-rank skipped: embed response unreadable: "},
      {Mode::EmbedError, "[memory] Ollama re-rank skipped: embed request returned 500 Internal Server Error"},
      {Mode::EmbedSlow, "[memory] Ollama re-rank skipped: embed request failed: "},
  };
  for (const auto& f : faults) {
    EmbeddingStandIn stand_in(f.mode, vectors);
    use(stand_in);
    log::LogCapture capture;
    auto r = json::parse(search("q=alpha").body);
    EXPECT_EQ(r["ranking"], "fulltext") << static_cast<int>(f.mode);
    EXPECT_EQ(titles(r), fulltext);
    if (f.logged)
      EXPECT_TRUE(capture.contains(f.logged)) << f.logged;
    else
      EXPECT_FALSE(capture.contains("re-rank skipped"));
  }
  // Nothing listening: the probe fails at once and silently.
  std::string dead_url;
  { EmbeddingStandIn gone(Mode::Ok); dead_url = gone.url(); }
  server.set_setting("ollama_url", json(dead_url).dump());
  EXPECT_EQ(json::parse(search("q=alpha").body)["ranking"], "fulltext");
}

}  // namespace
}  // namespace sorvel::testing
