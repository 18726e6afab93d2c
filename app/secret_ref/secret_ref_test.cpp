/*
 * Checks the path of a secret reference from text to value: parsing, scanning free text,
 * converting replies, choosing a field and fetching through a resolver. The first tests work on
 * strings and JSON literals alone, while the last one runs the real client call against a scripted
 * HTTP server. Error wording is compared as well as success, so a changed message shows up here.
 */
#include "app/secret_ref/secret_ref.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <nlohmann/json.hpp>

#include "app/net/test_http_server.h"

namespace sorvel::secret_ref {
namespace {

// Each row holds either an expected reference or an expected error. Comparing whole SecretRef
// values keeps an absent block (std::nullopt) apart from an empty one (""), which the rows "p?#f"
// and "p?block=#f" rely on.
TEST(SecretRef, ParseTable) {
  struct Case {
    std::string text;
    std::optional<SecretRef> ref;
    std::string error;
  };
  const std::string pre = "sorvel://secret/";
  const Case cases[] = {
      {pre + "notes/aws.md#password", SecretRef{"notes/aws.md", std::nullopt, "password"}, ""},
      {pre + "infra/db.md?block=prod#password", SecretRef{"infra/db.md", "prod", "password"}, ""},
      {pre + "p?#f", SecretRef{"p", std::nullopt, "f"}, ""},
      {pre + "p?&&#f", SecretRef{"p", std::nullopt, "f"}, ""},
      {pre + "p?block=a&block=b#f", SecretRef{"p", "b", "f"}, ""},
      {pre + "p?block=a=b#f", SecretRef{"p", "a=b", "f"}, ""},
      {pre + "p?block=#f", SecretRef{"p", "", "f"}, ""},
      {pre + "p#f#g", SecretRef{"p", std::nullopt, "f#g"}, ""},
      {pre + "p#f?x", SecretRef{"p", std::nullopt, "f?x"}, ""},
      {pre + "a%2Fb#pass%20word", SecretRef{"a/b", std::nullopt, "pass word"}, ""},
      {pre + "a%zz#f+g", SecretRef{"a%zz", std::nullopt, "f+g"}, ""},
      {pre, std::nullopt, "reference has no #field: " + pre},
      {"SORVEL://secret/p#f", std::nullopt,
       "not a secret reference (expected sorvel://secret/...): SORVEL://secret/p#f"},
      {pre + "p?Block=a#f", std::nullopt, "unknown reference option 'Block=a' in " + pre + "p?Block=a#f"},
      {pre + "p?block#f", std::nullopt, "unknown reference option 'block' in " + pre + "p?block#f"},
      {pre + "#f", std::nullopt, "reference needs a page and a field: " + pre + "#f"},
      {pre + "p#", std::nullopt, "reference needs a page and a field: " + pre + "p#"},
      {pre + "a%FF#f", std::nullopt, "reference is not valid UTF-8 after decoding: "},
  };
  for (const auto& c : cases) {
    auto r = parse_secret_ref(c.text);
    if (c.ref) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.ref) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      // Compared as a prefix, so the invalid UTF-8 row can leave out the detail that follows the
      // colon.
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
  }
}

TEST(SecretRef, ScannerSpans) {
  // The three references are closed by a bracket, a double quote and a backtick. The dot before
  // the quote is no ending character, so the second field is "g.".
  std::string text = "see (sorvel://secret/p#f), done; x=\"sorvel://secret/q?block=b#g.\" `sorvel://secret/r#h`";
  auto found = find_secret_refs(text);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ(text.substr((*found)[0].start, (*found)[0].end - (*found)[0].start), "sorvel://secret/p#f");
  EXPECT_EQ((*found)[1].ref.field, "g.");
  EXPECT_EQ((*found)[1].ref.block, "b");
  EXPECT_EQ((*found)[2].ref.page, "r");
  // A reference without a field fails the whole scan, whereas text without the prefix gives an
  // empty list.
  EXPECT_FALSE(find_secret_refs("a sorvel://secret/nofield b"));
  EXPECT_TRUE(find_secret_refs("nothing here")->empty());
}

// Dereferences the result unchecked, so it is meant for replies that convert; a redacted reply has
// to call secret_blocks_from_reply directly, as the next test does.
SecretBlocks blocks_of(const char* json) {
  return *secret_blocks_from_reply(nlohmann::ordered_json::parse(json));
}

TEST(SecretRef, BlocksAndSelection) {
  auto redacted = secret_blocks_from_reply(nlohmann::ordered_json::parse(
      R"({"items":[{"label":"a","fields":{"redacted":true}}]})"));
  ASSERT_FALSE(redacted);
  EXPECT_EQ(redacted.error(), "this token has Notes scope; a secret reference needs a Secrets-scope token");
  EXPECT_TRUE(blocks_of(R"({"nope":1})").empty());
  // The number 5 becomes an empty block at index 0. In the second item the numeric label is
  // ignored and the numeric field "n" is skipped, which leaves "s" as its one field.
  auto odd = blocks_of(R"({"items":[5,{"label":3,"fields":{"n":1,"s":"v"}}]})");
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[1].label, "");
  EXPECT_EQ(odd[1].fields.size(), 1u);

  auto two = blocks_of(R"({"items":[{"label":"prod","fields":{"user":"u","password":"p1"}},
                                     {"label":"dev","fields":{"password":"p2"}}]})");
  // The page is fixed because selection uses it only in error messages; the blocks passed in
  // decide the result.
  auto pick = [&](const SecretBlocks& b, std::optional<std::string> block, std::string field) {
    return select_secret_field(SecretRef{"infra/db.md", std::move(block), std::move(field)}, b);
  };
  EXPECT_EQ(pick(two, "dev", "password")->view(), "p2");
  EXPECT_EQ(pick(two, std::nullopt, "password").error(),
            "page infra/db.md has 2 secret blocks; add ?block=<label> to choose one of: prod, dev");
  EXPECT_EQ(pick(two, "qa", "password").error(), "page infra/db.md has no secret block 'qa'");
  // The names come out sorted, "password, user", although the JSON lists "user" first.
  EXPECT_EQ(pick(two, "prod", "pin").error(),
            "secret block 'prod' on infra/db.md has no field 'pin' (fields: password, user)");
  EXPECT_EQ(pick({}, std::nullopt, "x").error(), "page infra/db.md has no secret block");
  auto unlabelled = blocks_of(R"({"items":[{"label":"","fields":{"k":"v"}}]})");
  // A lone block needs no label in the reference, and asking for the empty label finds the same
  // block by comparison.
  EXPECT_EQ(pick(unlabelled, std::nullopt, "k")->view(), "v");
  EXPECT_EQ(pick(unlabelled, "", "k")->view(), "v");
}

TEST(SecretRef, ResolverAsksOncePerPage) {
  using sorvel::testing::ScriptedReply;
  using sorvel::testing::ScriptedRequest;
  // Answers only the target with an encoded slash, so the test also fails if the page name is sent
  // as two path segments.
  sorvel::testing::ScriptedHttpServer server([](const ScriptedRequest& r) {
    if (r.target == "/api/pages/notes%2Faws.md/secret")
      return ScriptedReply{.status = 200,
                           .body = R"({"items":[{"label":"k","fields":{"id":"AK","secret":"S"}}]})"};
    return ScriptedReply{.status = 404, .reason = "Not Found", .body = "{}"};
  });
  cli::ApiConnection api{core::SecretString("t"), static_cast<std::uint16_t>(server.port())};
  SecretResolver resolver(api);
  // Two spellings of one page: both decode to "notes/aws.md", so the second lookup is served from
  // the cache and the request count stays at 1.
  auto a = parse_secret_ref("sorvel://secret/notes/aws.md#id");
  auto b = parse_secret_ref("sorvel://secret/notes%2Faws.md?block=k#secret");
  EXPECT_EQ(resolve_secret_ref(resolver, *a)->view(), "AK");
  EXPECT_EQ(resolve_secret_ref(resolver, *b)->view(), "S");
  EXPECT_EQ(resolver.requests, 1u);
  auto missing = resolve_secret_ref(resolver, *parse_secret_ref("sorvel://secret/gone.md#x"));
  EXPECT_EQ(missing.error(), "API error 404 Not Found: {}");
  // A failed fetch leaves no cache entry. The server has then seen two requests, one for each
  // page.
  EXPECT_EQ(resolver.cache.count("gone.md"), 0u);
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace sorvel::secret_ref
