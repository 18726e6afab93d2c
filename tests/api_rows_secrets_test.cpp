// The secret listing route over real HTTP, and the secret reference as a URL reader decodes it.

#include <cstdio>

#include "app/local_api/routes/secret_reference.h"
#include "tests/api_vault_fixture.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {

void two_blocks(ApiServer& s) {
  fixture(s);
  auto key = s.services().vault->master_key();
  auto sealed = seal_secret_blocks(
      ":::secret[GitHub Token]\ntoken: t\n:::\n:::secret[Second]\nk: v\n:::", key->span());
  ASSERT_TRUE(sealed);
  s.write("Work/GitHub/two.md", front("t-two", "Two", "Work/GitHub") + *sealed + "\n");
  s.write("github/sso.md",
          front("t-sso", "Sso", "x", "tags:\n- github-sso\n") + ":::secret[Open]\nk: v\n:::\n");
  s.write("github/path-only.md", front("t-path", "Path", "y") + ":::secret[Other]\nk: v\n:::\n");
  s.write("notes/upper.MD", front("t-upper", "Upper", "notes") + ":::secret[Upper]\nk: v\n:::\n");
}

Check labels_are(std::vector<std::string> want, bool with_encrypted) {
  return [=](ApiServer&, const CurlReply& r) {
    auto doc = body_json(r);
    std::vector<std::string> got;
    for (const auto& e : doc) {
      got.push_back(e["label"]);
      std::vector<std::string> keys = {"label"};
      if (with_encrypted) keys.push_back("encrypted");
      for (const char* k :
           {"page_title", "page_path", "folder", "tags", "created_at", "reference_prefix"})
        keys.push_back(k);
      EXPECT_EQ(keys_of(e), keys);
      EXPECT_TRUE(e["tags"].is_array());
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << r.body;
    EXPECT_EQ(r.body.find(kSecretValue), std::string::npos);
  };
}

const std::vector<ApiRow> kSecretListRows = {
    {.name = "list_every_block",
     .target = "/api/secrets",
     .setup = two_blocks,
     .status = 200,
     .content_type = "application/json",
     .check = labels_are({"GitHub Token", "Login", "Open", "Other", "Second"}, true)},
    {.name = "list_notes_without_encrypted",
     .target = "/api/secrets",
     .as = Caller::Notes,
     .setup = two_blocks,
     .status = 200,
     .check = labels_are({"GitHub Token", "Login", "Open", "Other", "Second"}, false)},
    {.name = "list_filtered_not_by_path",
     .target = "/api/secrets?q=github",
     .setup = two_blocks,
     .status = 200,
     .check = labels_are({"GitHub Token", "Open", "Second"}, true)},
    {.name = "list_block_fields",
     .target = "/api/secrets?q=login",
     .setup = fixture,
     .status = 200,
     .check =
         [](ApiServer&, const CurlReply& r) {
           auto e = body_json(r)[0];
           EXPECT_EQ(e["encrypted"], true);
           EXPECT_EQ(e["page_path"], "notes/bank.md");
           EXPECT_EQ(e["tags"], nlohmann::json::parse(R"(["Travel"])"));
           EXPECT_EQ(e["created_at"], "2025-01-01T00:00:00Z");
           EXPECT_EQ(e["reference_prefix"], "sorvel://secret/notes/bank.md?block=Login#");
         }},
    {.name = "list_q_twice", .target = "/api/secrets?q=a&q=b", .setup = fixture, .status = 400},
    {.name = "list_empty", .target = "/api/secrets", .status = 200, .body_is = "[]"},
};
SORVEL_API_ROWS(SecretList, kSecretListRows);

// What a URL reader makes of the reference's parts is the text they were made from.
TEST(SecretReference, RoundTripsThroughPythonUnquote) {
  SORVEL_REQUIRE_PEER(std::system("/usr/bin/python3 -c 'import urllib.parse' 2>/dev/null") == 0,
                      "python3");
  EXPECT_EQ(build_secret_reference("ai/my service.md", std::string("web login"), "pass word"),
            "sorvel://secret/ai/my%20service.md?block=web%20login#pass%20word");
  const std::string path = "dir/ü ß#?&%.md", label = "a/b]c\\d é", field = "f:=+~_-.";
  std::string ref = build_secret_reference(path, label, field);
  std::string cmd =
      "/usr/bin/python3 -c 'import sys,urllib.parse as u; r=sys.argv[1]; "
      "rest=r[len(\"sorvel://secret/\"):]; p,_,q=rest.partition(\"?block=\"); "
      "l,_,f=q.partition(\"#\"); print(u.unquote(p)); print(u.unquote(l)); print(u.unquote(f))' '" +
      ref + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  EXPECT_EQ(out, path + "\n" + label + "\n" + field + "\n") << ref;
  EXPECT_EQ(ref.find(' '), std::string::npos);
  EXPECT_EQ(ref.find('\''), std::string::npos);
}

}  // namespace
}  // namespace sorvel::testing
