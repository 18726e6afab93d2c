/*
 * Runs the real embedded assets through serve_asset and brotli_decode and compares the results
 * with the hashes and the policy held in the context. The first three tests build their own
 * context from embedded_assets and look at what comes back for a path; the last one feeds raw
 * streams to the decoder. Hashes are recomputed from the decoded bodies, so an asset changed
 * without its listed hash makes a test fail.
 */
#include "app/shell/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/util/encoding.h"

namespace sorvel::shell {
namespace {

// Hashes the text and writes the digest as a policy source, base64 inside single quotes, so it can
// be compared as plain text with the listed hashes and searched for in the policy.
std::string sha256_source(std::string_view text) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  std::string b64 = core::base64_encode(std::span<const std::uint8_t>(md, n));
  return "'sha256-" + b64 + "'";
}

TEST(EmbeddedInterface, EveryAssetDecodesAndScriptHashesMatchTheirFiles) {
  context::AppContext ctx = context::build_generated_context(context::embedded_assets());
  // Without this, an empty asset map would let both loops below pass with nothing checked.
  ASSERT_FALSE(ctx.assets.files.empty());
  std::vector<std::string> script_sources;
  for (const auto& f : ctx.assets.files) {
    SCOPED_TRACE(std::string(f.path));
    EXPECT_TRUE(f.path.starts_with("/"));
    auto served = serve_asset(ctx, f.path);
    ASSERT_TRUE(served) << served.error();
    // An unknown path is answered with the entry page, so success alone does not show that the
    // file was found; the served path does.
    EXPECT_EQ(served->path, f.path);
    if (served->mime == "text/javascript") script_sources.push_back(sha256_source(served->body));
  }
  for (const std::string& s : script_sources) {
    bool listed = false;
    for (auto h : ctx.assets.global_script_hashes) listed |= h == s;
    EXPECT_TRUE(listed) << s;
  }
}

TEST(EmbeddedInterface, EntryPageCarriesThePolicyWithItsInlineScriptHash) {
  context::AppContext ctx = context::build_generated_context(context::embedded_assets());
  auto page = serve_asset(ctx, "/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  // The hash listed for the page is that of its one inline script, byte for byte.
  std::size_t open = page->body.rfind("<script>");
  std::size_t close = page->body.find("</script>", open);
  ASSERT_NE(open, std::string::npos);
  // The 8 is the length of "<script>". The assertion above has to come first: with nothing found,
  // npos + 8 wraps round to 7 and the cut would return unrelated text.
  std::string inline_script = page->body.substr(open + 8, close - open - 8);
  EXPECT_NE(page->csp.find(sha256_source(inline_script)), std::string::npos) << page->csp;

  EXPECT_TRUE(page->csp.starts_with(
      "default-src 'self'; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval' 'sha256-"))
      << page->csp;
  EXPECT_NE(page->csp.find("; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src "
                           "'self' data:; connect-src 'self' ipc: http://ipc.localhost "
                           "https://app.sorvel.net https://sorvel.net"),
            std::string::npos)
      << page->csp;
  // Workers only from the interface's own scripts.
  EXPECT_NE(page->csp.find("; worker-src 'self'; frame-src https://"), std::string::npos) << page->csp;
  // Embed frames may come only from the listed services, never from the interface's own origin.
  std::size_t frames = page->csp.find("; frame-src https://");
  ASSERT_NE(frames, std::string::npos) << page->csp;
  EXPECT_NE(page->csp.find("; child-src https://", frames), std::string::npos) << page->csp;
  // The search starts at frame-src, so the 'self' of the earlier directives does not count, but
  // one in child-src or anything after it does.
  EXPECT_EQ(page->csp.find("'self'", frames), std::string::npos) << page->csp;
  // Only HTML carries the policy.
  auto logo = serve_asset(ctx, "/logo-dark-splash.png");
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->mime, "image/png");
  EXPECT_TRUE(logo->csp.empty());
}

TEST(EmbeddedInterface, UnknownPathsGetTheEntryPage) {
  context::AppContext ctx = context::build_generated_context(context::embedded_assets());
  // The fifth path and the query form differ in kind: "/index.html?x=1#top" is the entry page once
  // its tail is cut, while the ".." paths are simply not in the map.
  for (std::string_view p : {"/", "", "/icons/missing.png", "/index.html?x=1#top", "/../etc/passwd",
                             "/assets/../../secret"}) {
    SCOPED_TRACE(std::string(p));
    auto served = serve_asset(ctx, p);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->path, "/index.html");
    EXPECT_FALSE(served->csp.empty());
  }
}

TEST(EmbeddedInterface, CorruptOrOversizedStreamsAreErrors) {
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decode(garbage, sizeof garbage));
  const auto& files = context::embedded_assets().files;
  // The dereference relies on "/index.html" being in the map.
  const auto& index = *std::find_if(files.begin(), files.end(), [](auto& f) { return f.path == "/index.html"; });
  EXPECT_FALSE(brotli_decode(index.data, index.size - 1));     // truncated
  EXPECT_FALSE(brotli_decode(index.data, index.size, 100));    // over the limit
  // The same bytes decode whole under the default limit, so the two refusals above come from the
  // missing byte and from the limit of 100.
  EXPECT_TRUE(brotli_decode(index.data, index.size));
}

}  // namespace
}  // namespace sorvel::shell
