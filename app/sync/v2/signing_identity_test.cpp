/*
 * Tests request signing and the client that sends the signed requests. The signing tests rebuild
 * the expected message by hand and check it with direct OpenSSL calls, so a change in field order
 * or path handling shows up as a mismatch. The client tests talk to a scripted local server and
 * look at what reached it, or at how its replies come back as results.
 */
#include "app/sync/v2/signing_identity.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <mutex>

#include "app/net/test_http_server.h"
#include "app/sync/v2/api_client.h"
#include "core/crypto/device_key.h"
#include "core/util/encoding.h"

namespace sorvel {
namespace {

using testing::ScriptedHttpServer;
using testing::ScriptedReply;
using testing::ScriptedRequest;

// The first match wins, and a missing header reads as empty text; has_header is there for checks
// that must tell absent from empty.
std::string header_of(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (k == name) return v;
  return {};
}

bool has_header(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (k == name) return true;
  return false;
}

// Recomputes the tag without the code under test. The 32-byte buffer is exactly one SHA-256
// digest.
std::string hmac_hex(std::string_view key, std::string_view message) {
  unsigned char out[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len);
  return core::hex_encode(std::span<const std::uint8_t>(out, len));
}

// Ed25519 does its own hashing, so the digest argument stays null and the message is verified in
// one call. Both free functions accept null, so a failed allocation needs no separate exit.
bool ed25519_verifies(core::ByteView public_key, std::string_view message, std::string_view signature_b64) {
  auto sig = core::base64_decode(signature_b64);
  if (!sig) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = key != nullptr && ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// The clock stands still at a known instant, which makes the stamp predictable. The nonce is
// random, so the expected messages take it from the headers just produced.
TEST(SigningIdentity, BothRoadsSignWhatTheServiceChecks) {
  auto key = core::generate_device_key();
  ASSERT_TRUE(key);
  auto pub = core::device_public_key(key->span());
  ASSERT_TRUE(pub);
  core::ManualClock clock(core::UtcTime{1'700'000'000, 123'456'789});
  SigningIdentity with_key(core::SecretString("cred"), "dev-1", core::SecretBytes(key->span()));
  SigningIdentity without_key(core::SecretString("cred"), "dev-1", std::nullopt);

  // The query matters: the device-key road signs it and the HMAC road drops it, so this one path
  // tells the two apart.
  const std::string path = "/api/v2/vault/bundles?since=3";
  auto ed = with_key.signed_headers("GET", path, "", clock);
  ASSERT_TRUE(ed) << ed.error().message();
  const std::vector<std::string> order = {"Authorization", "X-Device-Id", "X-Timestamp", "X-Nonce",
                                          "X-Signature", "X-Signature-Scheme"};
  ASSERT_EQ(ed->size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ((*ed)[i].first, order[i]);
  EXPECT_EQ(header_of(*ed, "Authorization"), "Bearer cred");
  EXPECT_EQ(header_of(*ed, "X-Timestamp"), "1700000000123");
  EXPECT_EQ(header_of(*ed, "X-Nonce").size(), 32u);
  // An Ed25519 signature has 64 bytes, that is 21 groups of three and one byte over: 22 groups of
  // four Base64 characters make 88, the last ending in "==".
  EXPECT_EQ(header_of(*ed, "X-Signature").size(), 88u);
  EXPECT_TRUE(header_of(*ed, "X-Signature").ends_with("=="));
  EXPECT_EQ(header_of(*ed, "X-Signature-Scheme"), "ed25519");
  // The device-key road signs the path with its query; an empty body adds nothing.
  const std::string ed_message = "GET" + path + "dev-1" + header_of(*ed, "X-Timestamp") + header_of(*ed, "X-Nonce");
  EXPECT_TRUE(ed25519_verifies(*pub, ed_message, header_of(*ed, "X-Signature")));

  auto hm = without_key.signed_headers("POST", path, "{\"a\":1}", clock);
  ASSERT_TRUE(hm) << hm.error().message();
  EXPECT_FALSE(has_header(*hm, "X-Signature-Scheme"));
  // The expected message has no "?since=3", while the body is included as sent.
  const std::string hm_message = "POST/api/v2/vault/bundles{\"a\":1}dev-1" + header_of(*hm, "X-Timestamp") +
                                 header_of(*hm, "X-Nonce");
  EXPECT_EQ(header_of(*hm, "X-Signature"), hmac_hex("cred", hm_message));
  // The registration road is HMAC even with a device key; two requests in one millisecond
  // differ by their nonces.
  auto reg1 = with_key.hmac_signed_headers("POST", "/r", "", clock);
  auto reg2 = with_key.hmac_signed_headers("POST", "/r", "", clock);
  ASSERT_TRUE(reg1 && reg2);
  EXPECT_FALSE(has_header(*reg1, "X-Signature-Scheme"));
  EXPECT_EQ(header_of(*reg1, "X-Signature").size(), 64u);
  // Equal stamps show that the clock did not move, so the nonce alone accounts for the differing
  // signatures.
  EXPECT_EQ(header_of(*reg1, "X-Timestamp"), header_of(*reg2, "X-Timestamp"));
  EXPECT_NE(header_of(*reg1, "X-Nonce"), header_of(*reg2, "X-Nonce"));
  EXPECT_NE(header_of(*reg1, "X-Signature"), header_of(*reg2, "X-Signature"));
}

// Covers two places where signing stops: a credential that cannot go into a header, and a device
// key that cannot be used. The tab case marks the border of the first rule.
TEST(SigningIdentity, UnsignableRequestsAreRefused) {
  SigningIdentity lf(core::SecretString("cred\nX-Evil: 1"), "dev", std::nullopt);
  auto r = lf.signed_headers("GET", "/p", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "a credential holds characters a header cannot carry");
  // Tab and the two bytes of a UTF-8 letter are allowed, so this credential must get through.
  SigningIdentity tab(core::SecretString("cred\tx\xC3\xA9"), "dev", std::nullopt);
  EXPECT_TRUE(tab.signed_headers("GET", "/p", ""));
  // The length is that of a stored key document but the content is filler, so the error has to
  // come from using the key.
  SigningIdentity bad_key(core::SecretString("cred"), "dev", core::SecretBytes(std::vector<std::uint8_t>(83, 7)));
  auto b = bad_key.signed_headers("GET", "/p", "");
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().message().starts_with("device key: ")) << b.error().message();
}

TEST(SyncApiClient, RequestsGoToTheBaseUrlOverAllowedSchemesOnly) {
  // The server's handler and the test body both touch the list of seen requests, so each takes
  // this mutex first.
  std::mutex m;
  std::vector<ScriptedRequest> seen;
  ScriptedHttpServer srv([&](const ScriptedRequest& r) {
    std::lock_guard g(m);
    seen.push_back(r);
    ScriptedReply a;
    a.body = "{}";
    return a;
  });
  auto id = std::make_shared<const SigningIdentity>(core::SecretString("cred"), "dev", std::nullopt);
  SyncClientOptions test_opts;
  test_opts.allow_loopback_http = true;
  // The extra slashes must be trimmed from the base address, or the target checked below would
  // start with more than one.
  SyncApiClient c(srv.base() + "///", id, test_opts);
  EXPECT_EQ(c.base_url(), srv.base());
  ASSERT_TRUE(c.send_json_expecting_success("POST", "/api/v2/sync/ack", "{\"version\":1}"));
  {
    // Locked in a block of its own: the handler needs the same mutex for later requests.
    std::lock_guard g(m);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/v2/sync/ack");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer cred");
  }
  // Without the test option, plain http carries no credential, not even to loopback; nor does
  // any other host ever get it over plain http.
  SyncApiClient plain(srv.base(), id);
  auto refused = plain.send_json_expecting_success("POST", "/api/v2/sync/ack", "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, core::SyncError::Kind::Http);
  // The option opens plain http for loopback alone, so this client is refused although it has the
  // option set.
  SyncApiClient remote("http://sync.example.invalid", id, test_opts);
  auto far = remote.send_json_expecting_success("POST", "/api/v2/sync/ack", "{}");
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().kind, core::SyncError::Kind::Http);
  std::lock_guard g(m);
  // Still the one request from the first client: the refusal came before anything was sent to the
  // server.
  EXPECT_EQ(seen.size(), 1u);
}

TEST(SyncApiClient, StatusRepliesMapToTheirErrors) {
  // Atomic because the test changes the status between requests while the handler reads it, which
  // lets one server play all four replies.
  std::atomic<int> status{401};
  ScriptedHttpServer srv([&](const ScriptedRequest&) {
    ScriptedReply a;
    a.status = status.load();
    a.reason = std::string(net::reason_phrase(a.status));
    a.body = a.status == 200 ? R"({"group_id":"g","current_version":3,"latest_snapshot_version":1,"devices":[]})"
                             : "nope";
    return a;
  });
  auto id = std::make_shared<const SigningIdentity>(core::SecretString("cred"), "dev", std::nullopt);
  SyncClientOptions o;
  o.allow_loopback_http = true;
  SyncApiClient c(srv.base(), id, o);
  auto auth = c.status();
  ASSERT_FALSE(auth);
  EXPECT_EQ(auth.error().message(), "authentication failed: nope");
  status = 403;
  // 403 is not an error for this call: it succeeds with an empty optional, so the two layers of
  // the result are checked apart.
  auto unknown = c.status();
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->has_value());
  status = 500;
  auto other = c.status();
  ASSERT_FALSE(other);
  // Other failures keep status, reason phrase and body in the message, whereas 401 above has
  // wording of its own.
  EXPECT_EQ(other.error().message(), "500 Internal Server Error: nope");
  status = 200;
  auto ok = c.status();
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->current_version, 3);
}

}  // namespace
}  // namespace sorvel
