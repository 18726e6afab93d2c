#pragma once
// The fixture vault of the page and secret route tests, and what their checks share: a plain
// page, sealed blocks in and out of code fences, a whole-body encrypted page, `_media`, a
// hidden folder, a memory page and a service page in "ai", with the search index open over it
// (and, for the checks of history, a git repository).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/git/git_state.h"
#include "app/pages/secret.h"
#include "app/search/indexing.h"
#include "app/search/run_search.h"
#include "app/search/search_state.h"
#include "app/vault/vault_state.h"
#include "core/sync/git_test_util.h"
#include "core/util/json.h"
#include "tests/api_harness.h"

namespace sorvel::testing {

namespace fs = std::filesystem;
inline const std::string kJson = "Content-Type: application/json";
inline constexpr const char* kSecretValue = "hunter2-Zq9";

inline std::string front(const std::string& id, const std::string& title, const std::string& folder,
                         const std::string& extra = "") {
  return "---\nid: " + id + "\ntitle: " + title +
         "\ncreated_at: 2025-01-01T00:00:00Z\nupdated_at: 2025-01-02T00:00:00Z\nfolder: " + folder +
         "\n" + extra + "---\n";
}

// The fixture vault, its blocks sealed under the server's key, and the search index opened
// over it.
inline void fixture(ApiServer& s) {
  auto key = s.services().vault->master_key();
  auto seal = [&](const std::string& body) {
    auto sealed = seal_secret_blocks(body, key->span());
    EXPECT_TRUE(sealed);
    return sealed.value_or("");
  };
  s.write("notes/plain.md", front("p-plain", "Plain", "notes") + "line one\r\nline two\n");
  s.write("notes/bank.md", front("p-bank", "Bank", "notes", "tags:\n- Travel\n") +
                               seal("# Bank\n:::secret[Login]\nuser: me\npassword: " +
                                    std::string(kSecretValue) + "\n:::\nafter line") +
                               "\n");
  s.write("notes/fenced.md",
          front("p-fenced", "Fenced", "notes") + "```\n:::secret[Example]\nuser: x\n:::\n```\n");
  auto enc = encrypt_enc_v1("whole secret body", key->span());
  ASSERT_TRUE(enc);
  s.write("notes/enc.md", front("p-enc", "Sealed", "notes", "encrypted: true\n") + *enc + "\n");
  s.write("notes/sub/deep.md", front("p-deep", "Deep", "notes/sub", "tags:\n- travel\n") + "d\n");
  s.write("_media/x.md", front("p-media", "Media", "_media") + "m\n");
  s.write(".hidden/h.md", front("p-hidden", "Hidden", ".hidden") + "h\n");
  s.write("ai/memory/agent/m.md", front("p-mem", "Mem", "ai/memory/agent") + "remember\n");
  s.write("ai/service.md", front("p-svc", "Service", "ai") + "service\n");
  SearchState& search = *s.services().search;
  ASSERT_TRUE(open_search_index(s.root(), search));
  auto lock = search.mutex.lock();
  ASSERT_TRUE(rebuild_index_from_pages(*search.engine, collect_search_docs(s.root())));
}

inline std::vector<SearchHit> search_for(ApiServer& s, const std::string& q) {
  SearchState& search = *s.services().search;
  auto lock = search.mutex.lock();
  if (!search.engine) return {};
  auto hits = run_search(*search.engine, q, SearchScope::all(), 50);
  return hits.value_or(std::vector<SearchHit>{});
}

inline std::vector<std::string> keys_of(const nlohmann::ordered_json& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

inline nlohmann::ordered_json body_json(const CurlReply& r) {
  auto doc = core::parse_ordered_json(r.body);
  EXPECT_TRUE(doc) << r.body;
  return doc.value_or(nlohmann::ordered_json());
}

using Check = std::function<void(ApiServer&, const CurlReply&)>;

inline Check content_is(std::string want) {
  return [=](ApiServer&, const CurlReply& r) {
    auto doc = body_json(r);
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"meta", "content", "path"}));
    EXPECT_EQ(doc["content"], want);
  };
}

// Runs git in the vault and answers its output.
inline std::string git_out(const fs::path& root, const std::string& args) {
  std::string cmd = "git -C '" + root.string() + "' " + args + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

inline void with_git(ApiServer& s) {
  fixture(s);
  git_out(s.root(), "init -q && git -C '" + s.root().string() +
                        "' -c user.name=t -c user.email=t@t commit -q --allow-empty -m init");
  s.services().git->set_vault_path(s.root());
}

// The batch flushed now, the newest commit's subject.
inline std::string flushed_subject(ApiServer& s) {
  (void)commit_locked(*s.services().git);
  return git_out(s.root(), "log -1 --format=%s");
}

}  // namespace sorvel::testing
