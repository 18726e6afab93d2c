// The passkey routes against real relying-party verifiers: a Node program plays the browser
// extension, takes its challenges from the verifiers, calls our register and authenticate
// routes over HTTP and hands the answers back to them; and our signatures beside an
// independent P-256 implementation's.

#include <openssl/sha.h>

#include <random>

#include "app/pages/passkeys/webauthn.h"
#include "core/util/encoding.h"
#include "tests/api_vault_fixture.h"
#include "tests/cli_process.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel::testing {
namespace {

using Json = nlohmann::json;

// True only if node is on PATH and all four npm packages are in the source tree; the tests pass
// the result to SORVEL_REQUIRE_PEER before they start the peer.
bool verifiers_installed() {
  const fs::path m = fs::path(SORVEL_SOURCE_DIR) / "tests/npm/node_modules";
  return !node_path().empty() && fs::exists(m / "@simplewebauthn/server/package.json") &&
         fs::exists(m / "fido2-lib/package.json") && fs::exists(m / "@noble/curves/package.json") &&
         fs::exists(m / "cbor/package.json");
}

// Hands the plan to the peer script as one JSON argument and parses what it prints. The checks are
// EXPECT because gtest's ASSERT returns without a value, which a function returning Json does not
// allow.
Json run_peer(const Json& plan) {
  auto run = run_sorvel({std::string(SORVEL_SOURCE_DIR) + "/tests/npm/webauthn_peer.mjs", plan.dump()},
                        {}, "", node_path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The false turns exceptions off, so output that is not JSON gives a discarded value and the
  // next check can show the raw text.
  Json report = Json::parse(run.out, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << run.out << run.err;
  EXPECT_FALSE(report.contains("fatal")) << report.dump(2);
  return report;
}

// The plan always names alice and bob, so accounts has to be 2 for a full run. A failed ASSERT
// leaves only this helper; the calling test goes on with its own checks.
void expect_flow_verified(ApiServer& s, const std::string& rp, std::size_t accounts) {
  const std::string token = s.add_client("ext", ClientScope::Secrets, {}, std::string("extension"));
  Json plan = {{"mode", "flow"},
               {"url", "http://127.0.0.1:" + std::to_string(s.port())},
               {"token", token},
               {"rp", rp},
               {"origin", "https://" + rp},
               {"accounts", Json::array({"alice", "bob"})}};
  Json report = run_peer(plan);
  ASSERT_EQ(report["accounts"].size(), accounts) << report.dump(2);
  for (const Json& a : report["accounts"]) {
    EXPECT_EQ(a["registration_verified"], true) << a.dump();
    EXPECT_EQ(a["fmt"], "none");
    // Arrays compare in order, so this checks the order of the map keys as well as their presence.
    EXPECT_EQ(a["attestation_keys"], Json::array({"fmt", "attStmt", "authData"}));
    // Canonical CBOR order puts the non-negative keys first and then the negative ones by encoded
    // byte: 01, 03, 20, 21, 22.
    EXPECT_EQ(a["cose_keys"], Json::array({1, 3, -1, -2, -3}));
    EXPECT_EQ(a["fido2_registration"], true);
    EXPECT_EQ(a["authentication_verified"], true);
    EXPECT_EQ(a["user_handle_matches"], true);
    EXPECT_EQ(a["fido2_authentication"], true);
  }
}

TEST(PasskeyVerifiers, TwoAccountsOnOneSiteRegisterAndSignIn) {
  SORVEL_REQUIRE_PEER(verifiers_installed(), "node with the WebAuthn verifiers");
  ApiServer s;
  expect_flow_verified(s, "example.com", 2);
}

TEST(PasskeyVerifiers, WholeBodyEncryptedPasskeyPage) {
  SORVEL_REQUIRE_PEER(verifiers_installed(), "node with the WebAuthn verifiers");
  ApiServer s;
  auto key = s.services().vault->master_key();
  auto enc = encrypt_enc_v1("# Sign-ins\n", key->span());
  ASSERT_TRUE(enc);
  // The page has to exist before the flow starts, so that both registrations for this site find an
  // encrypted page to go into.
  s.write("passkeys/secure.md",
          front("p-sec", "secure.example", "passkeys", "encrypted: true\n") + *enc + "\n");
  expect_flow_verified(s, "secure.example", 2);
  const std::string raw = read_file(s.root() / "passkeys/secure.md");
  EXPECT_EQ(raw.find("secret["), std::string::npos);  // every block inside the sealed body
  std::size_t pages = 0;
  // Adds one per regular file. A total of 1 shows that the accounts were added to the existing
  // page and no second one was created.
  for (const auto& e : fs::directory_iterator(s.root() / "passkeys")) pages += e.is_regular_file();
  EXPECT_EQ(pages, 1u);
}

// Our deterministic signatures are byte-identical to an independent RFC 6979 signer's.
TEST(PasskeyVerifiers, SignaturesMatchAnIndependentSigner) {
  SORVEL_REQUIRE_PEER(verifiers_installed(), "node with the WebAuthn verifiers");
  // The fixed seed gives the same keys and challenges on each run, so a failing index can be
  // reproduced. An extra draw from gen shifts all later cases.
  std::mt19937_64 gen(6979);
  Json cases = Json::array();
  std::vector<std::string> ours;
  for (int i = 0; i < 24; ++i) {
    passkeys::Bytes d(32);
    // A P-256 private scalar must lie between 1 and the group order minus 1; 32 random bytes can
    // fall outside that range, so they are drawn again until they fit.
    do {
      for (auto& b : d) b = static_cast<std::uint8_t>(gen());
    } while (!passkeys::valid_p256_scalar(d));
    const passkeys::SigningKey key = passkeys::signing_key_from_scalar(d);
    const passkeys::Bytes auth =
        passkeys::build_authenticator_data("rp" + std::to_string(i) + ".example", 0x1D, std::nullopt);
    const std::string client = passkeys::build_client_data_json(
        "webauthn.get", "challenge-" + std::to_string(gen()), "https://rp.example", i % 2 == 0);
    const passkeys::Bytes client_bytes(client.begin(), client.end());
    ours.push_back(core::hex_encode(passkeys::sign_es256(key, auth, client_bytes)));
    // WebAuthn signs the authenticator data followed by the SHA-256 of the client data. The peer
    // gets that message ready-made, while sign_es256 takes the two parts and has to arrive at the
    // same bytes.
    passkeys::Bytes msg = auth;
    std::uint8_t h[32];
    SHA256(client_bytes.data(), client_bytes.size(), h);
    msg.insert(msg.end(), h, h + 32);
    cases.push_back({{"d", core::hex_encode(d)}, {"msg", core::hex_encode(msg)}});
  }
  Json report = run_peer({{"mode", "sign"}, {"cases", cases}});
  ASSERT_EQ(report["sigs"].size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(report["sigs"][i], ours[i]) << i;
}

}  // namespace
}  // namespace sorvel::testing
