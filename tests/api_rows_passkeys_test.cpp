// The passkey routes over real HTTP: who may call them, the relying party checks, listing,
// and a registration followed by a sign-in that OpenSSL verifies.

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "app/pages/passkeys/webauthn.h"
#include "tests/api_vault_fixture.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {

// Content type of the refusals below, whose bodies are bare sentences; a registration that
// succeeds answers with application/json instead.
const std::string kPasskeysText = "text/plain; charset=utf-8";
// A registration that passes the relying party checks: the origin's host equals rp.id, and the
// path used with it names the same domain. Rows that test a mismatch change either the path or the
// body, not both.
const std::string kRegister =
    R"({"origin":"https://example.com","rp":{"id":"example.com","name":"Example"},)"
    R"("user":{"id":"dXNlcjE","name":"alice","display_name":"Alice"},"challenge":"c1"})";
// The origin here is a subdomain of rp_id, which the origin check accepts: rows using this body
// get as far as the credential lookup and fail, if at all, for another reason.
const std::string kSignIn =
    R"({"rp_id":"example.com","challenge":"c2","origin":"https://login.example.com"})";

// Common part of the POST rows. with() then applies a lambda to the returned row, so a row spells
// out just what differs. The strings are taken by value and moved into the row.
ApiRow post(std::string name, std::string target, std::string body, Caller as, int status) {
  return {.name = std::move(name),
          .method = "POST",
          .target = std::move(target),
          .as = as,
          .headers = {kJson},
          .body = std::move(body),
          .status = status};
}

// The registration and sign-in rows come from post(); the listing rows leave the method at its
// default and are written out. Several rows fix the order of the checks as well as their outcome,
// so swapping two checks in a handler can change a status here.
const std::vector<ApiRow> kPasskeyRows = {
    with(post("register_secrets_client_not_extension", "/api/passkeys/example.com/register",
              kRegister, Caller::Secrets, 403),
         [](ApiRow& r) {
           // The Secrets scope is not enough: the caller must also be a client of the extension
           // kind. The refusal is still logged under the client, with its action.
           r.body_is = "only a paired browser extension may use passkeys";
           r.content_type = kPasskeysText;
           r.log = LogLine::Client;
           r.log_action = "passkey.register";
         }),
    with(post("register_notes_client", "/api/passkeys/example.com/register", kRegister,
              Caller::Notes, 403),
         [](ApiRow& r) { r.body_is = "Secrets token required to register a passkey"; }),
    with(post("register_extension_with_notes", "/api/passkeys/example.com/register", kRegister,
              Caller::ExtensionNotes, 403),
         [](ApiRow& r) { r.body_is = "Secrets token required to register a passkey"; }),
    with(post("register_notes_bad_body_first", "/api/passkeys/example.com/register", "{}",
              Caller::Notes, 422),
         [](ApiRow& r) {
           // The caller would be refused for its scope anyway, but 422 instead of 403 shows that
           // the body is parsed before the scope is looked at.
           r.body_contains =
               "Failed to deserialize the JSON body into the target type: missing field `origin`";
         }),
    with(post("register_rp_mismatch", "/api/passkeys/other.com/register", kRegister,
              Caller::Extension, 400),
         [](ApiRow& r) { r.body_is = "relying party in the path and body differ"; }),
    with(post("register_object_params_invalid", "/api/passkeys/example.com/register",
              R"({"origin":"https://example.com","rp":{"id":"example.com"},"user":{"id":"dQ"},)"
              R"("challenge":"c","pub_key_cred_params":[{"type":"public-key","alg":-7}]})",
              Caller::Extension, 422),
         [](ApiRow& r) { r.body_contains = "pub_key_cred_params: invalid type: map"; }),
    with(post("register_origin_outside", "/api/passkeys/example.com/register",
              R"({"origin":"https://evil.com","rp":{"id":"example.com"},"user":{"id":"dQ"},"challenge":"c"})",
              Caller::Extension, 500),
         [](ApiRow& r) {
           // The path and rp.id agree here, so the request passes that comparison and fails at the
           // later one, between the origin and the relying party. That failure is reported as 500,
           // not 400.
           r.body_is =
               "secret block error: origin https://evil.com is not within relying party example.com";
         }),
    with(post("register_key_locked", "/api/passkeys/example.com/register", kRegister,
              Caller::Extension, 403),
         [](ApiRow& r) {
           r.vault = VaultMode::KeyLocked;
           r.body_is = "Vault is locked";
         }),
    with(post("register_by_extension", "/api/passkeys/EXAMPLE.com/register", kRegister,
              Caller::Extension, 200),
         [](ApiRow& r) {
           r.setup = with_git;
           r.content_type = "application/json";
           r.check = [](ApiServer& s, const CurlReply& reply) {
             // The path spells the domain EXAMPLE.com and the body example.com, so a 200 also
             // shows that the comparison of the two ignores letter case.
             auto doc = body_json(reply);
             EXPECT_EQ(keys_of(doc),
                       (std::vector<std::string>{"credential_id", "client_data_json",
                                                 "attestation_object", "authenticator_data",
                                                 "public_key", "public_key_algorithm"}));
             // -7 is the COSE number for ES256, the algorithm the SHA-256 check in
             // openssl_verifies relies on.
             EXPECT_EQ(doc["public_key_algorithm"], -7);
             // Unpadded base64url holds 6 bits a character: 22 characters carry 16 bytes. Padding
             // would make it 24.
             EXPECT_EQ(doc["credential_id"].get<std::string>().size(), 22u);
             // By the same count 238 characters carry 178 bytes, so a change in the size of the
             // encoded object shows up here.
             EXPECT_EQ(doc["attestation_object"].get<std::string>().size(), 238u);
             // The commit subject keeps the domain as the path spelled it, while the lookup treats
             // both spellings as one.
             EXPECT_TRUE(flushed_subject(s).starts_with("Update: passkey EXAMPLE.com "));
             EXPECT_FALSE(search_for(s, "alice").empty());  // the new label is indexed
           };
         }),
    with(post("authenticate_secrets_client_not_extension", "/api/passkeys/example.com/authenticate",
              kSignIn, Caller::Secrets, 403),
         [](ApiRow& r) {
           r.body_is = "only a paired browser extension may use passkeys";
           r.log = LogLine::Client;
           r.log_action = "passkey.authenticate";
         }),
    with(post("authenticate_notes", "/api/passkeys/example.com/authenticate", kSignIn,
              Caller::Notes, 403),
         [](ApiRow& r) { r.body_is = "Secrets token required to use a passkey"; }),
    with(post("authenticate_rp_length_differs", "/api/passkeys/example.co/authenticate", kSignIn,
              Caller::Extension, 400),
         [](ApiRow& r) { r.body_is = "relying party in the path and body differ"; }),
    with(post("authenticate_none_stored", "/api/passkeys/EXAMPLE.COM/authenticate", kSignIn,
              Caller::Extension, 404),
         [](ApiRow& r) {
           // The path says EXAMPLE.COM, yet the message has the lower-case form, so the text is
           // not simply copied from the path.
           r.body_is = "no passkey for example.com in the vault";
           r.content_type = kPasskeysText;
         }),
    with(post("authenticate_http_origin", "/api/passkeys/example.com/authenticate",
              R"({"rp_id":"example.com","challenge":"c","origin":"http://example.com"})",
              Caller::Extension, 500),
         [](ApiRow& r) {
           // The host is right and only the scheme differs: a plain http origin does not count as
           // within the relying party.
           r.body_is =
               "secret block error: origin http://example.com is not within relying party example.com";
         }),
    {.name = "list_empty",
     .target = "/api/passkeys?rp_id=example.com",
     .status = 200,
     .body_is = R"({"items":[]})",
     .content_type = "application/json",
     .log = LogLine::Client,
     .log_action = "passkey.list"},
    {.name = "list_notes",
     .target = "/api/passkeys?rp_id=example.com",
     .as = Caller::Notes,
     .status = 403,
     .body_is = "Secrets token required to list passkeys"},
    {.name = "list_without_rp_id",
     .target = "/api/passkeys",
     .status = 400,
     .body_is = "Failed to deserialize query string: missing field `rp_id`"},
    {.name = "list_rp_id_twice",
     .target = "/api/passkeys?rp_id=a&rp_id=b",
     .status = 400,
     .body_is = "Failed to deserialize query string: duplicate field `rp_id`"},
    {.name = "list_key_locked",
     .target = "/api/passkeys?rp_id=example.com",
     .vault = VaultMode::KeyLocked,
     .status = 403,
     .body_is = "Vault is locked"},
};
SORVEL_API_ROWS(Passkey, kPasskeyRows);

// Decodes one base64url member of a reply. The result is unpacked without a check, so the member
// has to be a string that decodes.
passkeys::Bytes b64(const nlohmann::ordered_json& v) {
  return passkeys::decode_base64url(v.get<std::string>()).value();
}

// Checks a sign-in the way a relying party would. The signature covers the authenticator data
// followed by the SHA-256 of the client data, and the key is the DER public key returned at
// registration. A key that does not parse also gives false, so a false result means something only
// for a key that has verified elsewhere.
bool openssl_verifies(const passkeys::Bytes& spki, const nlohmann::ordered_json& assertion) {
  // d2i_PUBKEY moves the pointer it is given past what it read, so it gets a copy and spki stays
  // as it was.
  const std::uint8_t* p = spki.data();
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  if (!pkey) return false;
  passkeys::Bytes message = b64(assertion["authenticator_data"]);
  const passkeys::Bytes client = b64(assertion["client_data_json"]);
  std::uint8_t h[32];
  SHA256(client.data(), client.size(), h);
  // Authenticator data first, then the 32 hash bytes: 37 bytes of data, the WebAuthn minimum, make
  // a 69-byte message. The other order would not verify.
  message.insert(message.end(), h, h + 32);
  const passkeys::Bytes sig = b64(assertion["signature"]);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Both calls return 1 for success and may return a negative number on an error, so they are
  // compared with 1 instead of being read as true or false.
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
                  EVP_DigestVerify(ctx, sig.data(), sig.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

// Two accounts on one site: each signs in with its own credential, and the listing shows both.
TEST(PasskeyRoutes, RegisterTwoAccountsSignInWithEachAndList) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  ApiServer s;
  // The fourth argument makes this client an extension. With the Secrets scope alone the calls
  // below would get 403.
  const std::string ext = "Authorization: Bearer " +
                          s.add_client("ext", ClientScope::Secrets, {}, std::string("extension"));
  auto call = [&](std::string target, std::string body) {
    return s.curl({.method = "POST", .target = target, .headers = {ext, kJson}, .body = body});
  };
  std::vector<nlohmann::ordered_json> made;
  // Both accounts send the same user id and differ by name, so two stored passkeys show that the
  // second registration does not replace the first.
  for (const char* user : {"alice", "bob"}) {
    auto r = call("/api/passkeys/example.com/register",
                  R"({"origin":"https://example.com","rp":{"id":"example.com"},)"
                  R"("user":{"id":"dQ","name":")" + std::string(user) + R"("},"challenge":"c"})");
    ASSERT_EQ(r.status, 200) << r.body;
    made.push_back(body_json(r));
  }
  // kSignIn names no credential, and with two stored the server does not pick one: it answers 409
  // and puts the count in the message.
  auto two = call("/api/passkeys/example.com/authenticate", kSignIn);
  EXPECT_EQ(two.status, 409);
  EXPECT_EQ(two.body, "2 passkeys for example.com; choose one and pass its credential id");
  for (std::size_t i = 0; i < made.size(); ++i) {
    // allow_credentials narrows the choice to one passkey, which turns the 409 above into a
    // sign-in.
    auto r = call("/api/passkeys/example.com/authenticate",
                  R"({"rp_id":"example.com","challenge":"c2","origin":"https://example.com",)"
                  R"("allow_credentials":[")" + made[i]["credential_id"].get<std::string>() + "\"]}");
    ASSERT_EQ(r.status, 200) << r.body;
    auto a = body_json(r);
    EXPECT_EQ(keys_of(a), (std::vector<std::string>{"credential_id", "client_data_json",
                                                    "authenticator_data", "signature",
                                                    "user_handle"}));
    EXPECT_TRUE(openssl_verifies(b64(made[i]["public_key"]), a));
    // 1 - i is the other account, 0 for 1 and 1 for 0, so this works for exactly two
    // registrations. A signature that the other key accepted would mean that the accounts share a
    // key.
    EXPECT_FALSE(openssl_verifies(b64(made[1 - i]["public_key"]), a));
  }
  auto listed = s.curl({.target = "/api/passkeys?rp_id=EXAMPLE.COM", .headers = {ext}});
  ASSERT_EQ(listed.status, 200);
  auto items = body_json(listed)["items"];
  // Stops the test here if the count is wrong, because items[0] and items[1] are read next.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["label"], "alice (example.com)");
  EXPECT_EQ(items[1]["label"], "bob (example.com)");
  // The sign-ins in the loop above set this, so the listing has to come after them.
  EXPECT_FALSE(items[0]["last_used"].is_null());
  // Searches the raw reply instead of known members, so a private_key member at any depth would be
  // found.
  EXPECT_EQ(listed.body.find("private_key"), std::string::npos);
}

}  // namespace
}  // namespace sorvel::testing
