/*
 * Exercises the passkey path end to end against temporary vaults: registration seals a block into
 * a page, loading and listing read it back, authentication signs with the stored key and stamps
 * the page, and deletion removes the block. Signatures are checked by OpenSSL from the returned
 * public key, so the signer is not its own judge. The tests share one fixed master key and the
 * small request builders, while each test makes its own vault. The last test runs an indexed
 * lookup beside a plain walk after a chain of file changes and demands equal results.
 */
#include "app/pages/passkeys/authenticator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "app/pages/page_files.h"
#include "app/pages/passkeys/webauthn.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "app/pages/tree_watch.h"

namespace sorvel::passkeys {
namespace {

constexpr std::uint8_t kKey[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6,
                                   7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
// Builds a fresh MasterKey per call because the vault functions take theirs by value. The same
// bytes each time let one call open what another sealed.
MasterKey key() { return MasterKey(kKey, 32); }

// A request that passes the registration checks, so a test can spoil one field at a time. The
// algorithm list stays empty, which registration accepts. The user id is the same for every name,
// hence two requests differ in account name but not in user handle.
RegisterRequest request(std::string user = "alice", std::string rp = "example.com") {
  RegisterRequest r;
  r.origin = "https://" + rp;
  r.rp = {rp, "Example"};
  // The id is the padded base64url of "user1". Responses give it back as "dXNlcjE", since it is
  // stored as bytes and encoded again without padding.
  r.user = {"dXNlcjE=", user, user + " A."};
  r.challenge = "c1";
  return r;
}

// An empty allow list leaves every passkey of the relying party eligible. The braces below fill
// the request by position, so they follow the field order of AuthenticateRequest.
AuthenticateRequest sign_in(std::vector<std::string> allow = {}, std::string rp = "example.com") {
  return {rp, "chal", "https://" + rp, std::move(allow), false};
}

Bytes b64(std::string_view t) { return decode_base64url(t).value(); }

// OpenSSL checks an assertion with the registration's public key.
bool verifies(const RegisterPasskeyResponse& reg, const AuthenticatePasskeyResponse& a) {
  const Bytes spki = b64(reg.public_key);
  // d2i_PUBKEY moves the pointer it is given past the bytes it reads, so it gets a separate
  // pointer and spki keeps its own start.
  const std::uint8_t* p = spki.data();
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  if (!pkey) return false;
  // A WebAuthn signature covers the authenticator data followed by the SHA-256 of the client data
  // JSON, in that order. The verify call then hashes this whole message once more as part of
  // ES256.
  Bytes message = b64(a.authenticator_data);
  const Bytes client = b64(a.client_data_json);
  std::uint8_t h[32];
  SHA256(client.data(), client.size(), h);
  message.insert(message.end(), h, h + 32);
  const Bytes sig = b64(a.signature);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // OpenSSL answers 1 only for success; a bad signature gives 0 and other failures may give a
  // negative number, so a plain truth test would accept some errors.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

std::string opened(const testing::TempVault& v, const std::string& rel) {
  auto page = read_page_file(v.root(), rel);
  EXPECT_TRUE(page);
  if (!page) return "";
  // A page encrypted as a whole has two layers: the body must be opened first, because only then
  // are the secret blocks inside it visible to the second call.
  if (page->meta.encrypted) return decrypt_secret_blocks(decrypt_full_body(page->content, key()).value(), key());
  return decrypt_secret_blocks(page->content, key());
}

TEST(Passkeys, RegisterTwiceThenSignWithEachAndStampTheOneUsed) {
  testing::TempVault v;
  auto first = register_passkey(v.root(), key(), request());
  ASSERT_TRUE(first) << first.error().message();
  auto second = register_passkey(v.root(), key(), request());
  ASSERT_TRUE(second) << second.error().message();
  // The relying party differs only in case. It must land on the page the first registration made,
  // while its block keeps the spelling of its own request.
  auto third = register_passkey(v.root(), key(), request("carol", "EXAMPLE.com"));
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(first->page.path, second->page.path);
  EXPECT_EQ(first->page.path, third->page.path);
  EXPECT_EQ(first->page.meta.folder, "passkeys");
  EXPECT_EQ(first->page.meta.title, "example.com");
  EXPECT_EQ(third->page.meta.tags, std::vector<std::string>{"passkey"});

  auto loaded = load_passkeys(v.root(), key(), "example.com");
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 3u);
  EXPECT_EQ((*loaded)[0].label, "alice (example.com)");
  // The second "alice" would repeat the first label, so it carries the start of its credential id:
  // four bytes are 32 bits, which take six base64url characters without padding.
  EXPECT_EQ((*loaded)[1].label,
            "alice (example.com) " +
                encode_base64url(ByteView(b64(second->response.credential_id).data(), 4)));
  EXPECT_EQ((*loaded)[2].label, "carol (EXAMPLE.com)");
  EXPECT_EQ((*loaded)[2].rp_id, "EXAMPLE.com");
  EXPECT_EQ((*loaded)[0].credential_id, first->response.credential_id);
  // 16 bytes of credential id are 128 bits, and 128 / 6 rounded up gives 22 characters.
  EXPECT_EQ((*loaded)[0].credential_id.size(), 22u);
  EXPECT_EQ((*loaded)[0].private_key.size(), 32u);
  EXPECT_EQ((*loaded)[0].user_handle, (Bytes{'u', 's', 'e', 'r', '1'}));
  EXPECT_TRUE((*loaded)[0].created.ends_with("+00:00"));

  // With no allow list three passkeys remain, and authentication refuses rather than pick one.
  // Naming a credential id below narrows the choice to a single key.
  auto two = authenticate_passkey(v.root(), key(), sign_in());
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(),
            "secret block error: 3 passkeys for example.com; choose one and pass its credential id");
  auto a = authenticate_passkey(v.root(), key(), sign_in({second->response.credential_id}));
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_TRUE(verifies(second->response, *a));
  EXPECT_FALSE(verifies(first->response, *a));
  EXPECT_EQ(a->user_handle, "dXNlcjE");
  // 32 bytes of relying party hash, one of flags and four of counter make 37; an assertion carries
  // no credential data.
  EXPECT_EQ(b64(a->authenticator_data).size(), 37u);
  auto again = authenticate_passkey(v.root(), key(), sign_in({second->response.credential_id}));
  ASSERT_TRUE(again);
  // Equal signatures need the same nonce and the same signed bytes, so neither the counter nor the
  // `last_used` stamp written in between may alter what is signed.
  EXPECT_EQ(again->signature, a->signature);  // deterministic

  loaded = load_passkeys(v.root(), key(), "example.com");
  ASSERT_TRUE(loaded);
  // The stamp must reach the block that signed and leave its two neighbours on the same page
  // alone.
  EXPECT_FALSE((*loaded)[0].last_used);
  EXPECT_FALSE((*loaded)[2].last_used);
  ASSERT_TRUE((*loaded)[1].last_used);
  EXPECT_TRUE((*loaded)[1].last_used->ends_with("+00:00"));
  const std::string body = opened(v, first->page.path);
  EXPECT_NE(body.find("url_match: never\nlast_used: "), std::string::npos) << body;

  // Ids are compared as text, so one extra padding character makes the id unknown, although it
  // would decode to the same bytes.
  auto none = authenticate_passkey(v.root(), key(), sign_in({first->response.credential_id + "="}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, core::PageError::Kind::NotFound);
  EXPECT_EQ(none.error().detail, "no passkey for example.com in the vault");
}

TEST(Passkeys, AttestationObjectAndCoseKeyLayout) {
  testing::TempVault v;
  auto r = register_passkey(v.root(), key(), request());
  ASSERT_TRUE(r);
  const Bytes att = b64(r->response.attestation_object);
  // The 30 bytes before the authenticator data plus its 148 bytes make 178.
  ASSERT_EQ(att.size(), 178u);
  // A CBOR map of three entries: "fmt" is "none", "attStmt" is an empty map (0xA0), and "authData"
  // is a byte string. Its length 148 does not fit in the head byte, so 0x58 announces one more
  // length byte.
  const Bytes head = {0xA3, 0x63, 'f', 'm', 't', 0x64, 'n', 'o', 'n', 'e', 0x67, 'a', 't', 't',
                      'S', 't', 'm', 't', 0xA0, 0x68, 'a', 'u', 't', 'h', 'D', 'a', 't', 'a',
                      0x58, 148};
  EXPECT_EQ(Bytes(att.begin(), att.begin() + 30), head);
  const Bytes auth = b64(r->response.authenticator_data);
  // The 37 fixed bytes are followed by a 16-byte AAGUID, a 2-byte id length and the 16-byte id,
  // which ends at offset 71. The COSE key fills the other 77.
  ASSERT_EQ(auth.size(), 148u);
  EXPECT_EQ(Bytes(att.begin() + 30, att.end()), auth);
  // 0x5D is 0x01 + 0x04 + 0x08 + 0x10 + 0x40: user present, user verified, backup eligible, backed
  // up, and credential data attached.
  EXPECT_EQ(auth[32], 0x5D);
  // The key map has five entries in a fixed order: key type 2, algorithm -7 (0x26, as CBOR stores
  // -1 - 6), curve 1, then x as a 32-byte string. The coordinate itself starts right after these
  // ten bytes.
  const Bytes cose_head = {0xA5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21, 0x58, 0x20};
  EXPECT_EQ(Bytes(auth.begin() + 71, auth.begin() + 81), cose_head);
  // A P-256 public key in DER is a 26-byte header and a 65-byte uncompressed point.
  EXPECT_EQ(b64(r->response.public_key).size(), 91u);
  EXPECT_EQ(register_response_json(*&r->response).dump().find("\"public_key_algorithm\":-7") !=
                std::string::npos,
            true);
}

TEST(Passkeys, RegistrationChecksRefuseAndWriteNothing) {
  testing::TempVault v;
  // Expects a refusal and returns its text. An unexpected success yields an empty string, so the
  // comparison at the call site fails too instead of reading an error that is not there.
  auto refused = [&](RegisterRequest r) {
    auto out = register_passkey(v.root(), key(), r);
    EXPECT_FALSE(out);
    return out ? std::string() : out.error().message();
  };
  RegisterRequest r = request();
  // The host matches the relying party; the plain http scheme alone causes the refusal.
  r.origin = "http://example.com";
  EXPECT_EQ(refused(r),
            "secret block error: origin http://example.com is not within relying party example.com");
  r = request();
  r.pub_key_cred_params = {-257};
  EXPECT_EQ(refused(r), "secret block error: relying party does not accept ES256 (P-256) credentials");
  r = request();
  // "+" belongs to the ordinary base64 alphabet, and base64url uses "-" in its place.
  r.user.id = "a+b";
  EXPECT_EQ(refused(r), "secret block error: user id: not base64url");
  // Looked up after the three refusals and before the first success: a page found here would mean
  // that a check ran after writing had begun.
  EXPECT_TRUE(find_passkey_pages(v.root(), std::nullopt).empty());
  r = request();
  // ES256 only has to be among the accepted algorithms, not first.
  r.pub_key_cred_params = {-257, -7};
  auto ok = register_passkey(v.root(), key(), r);
  ASSERT_TRUE(ok);
  r = request("bob");
  // The user name differs from the stored one, so the refusal rests on the excluded credential id
  // and not on the label or account name.
  r.exclude_credentials = {ok->response.credential_id};
  EXPECT_EQ(refused(r), "secret block error: a passkey for this account is already in the vault");
  r.rp = {"other.com", ""};
  r.origin = "https://other.com";
  EXPECT_TRUE(register_passkey(v.root(), key(), r));  // another relying party's id blocks nothing
}

// A user's own block with the new label is never merged into: the label gets its suffix.
TEST(Passkeys, LabelTakenByAUserBlockGetsTheSuffixAndTheUserBlockStays) {
  testing::TempVault v;
  // The block has the label registration would choose but no passkey type. It therefore occupies
  // the label without counting as a passkey, which is why only one is loaded below.
  auto sealed = seal_secret_blocks(":::secret[alice (example.com)]\nnote: mine\n:::", key());
  ASSERT_TRUE(sealed);
  // The title differs in case from the requested relying party, so this also shows that an
  // existing page is reused.
  v.write("passkeys/site.md",
          testing::page_text("p1", "Example.COM", *sealed, "folder: passkeys\n"));
  auto r = register_passkey(v.root(), key(), request());
  ASSERT_TRUE(r) << r.error().message();
  const std::string body = opened(v, "passkeys/site.md");
  EXPECT_NE(body.find(":::secret[alice (example.com)]\nnote: mine\n:::"), std::string::npos) << body;
  auto loaded = load_passkeys(v.root(), key(), "example.com");
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].label.size(), std::string("alice (example.com) ").size() + 6);

  // Both the label and its suffixed form taken: refused, nothing written.
  auto both = seal_secret_blocks(":::secret[x]\na: 1\n:::\n\n:::secret[x AAAAAA]\na: 2\n:::", key());
  v.write("passkeys/x.md", testing::page_text("p2", "x.org", *both, "folder: passkeys\n"));
  // Kept as raw file text, so that even sealing the same content again would show up as a change.
  const std::string before = v.read("passkeys/x.md");
  auto conflict = store_passkey(v.root(), key(),
                                {.rp_id = "x.org",
                                 .label = "x",
                                 .fields = {{"type", "passkey"}},
                                 .mode = PasskeyWrite::NewBlock,
                                 .collision_suffix = "AAAAAA",
                                 .page_path = std::nullopt});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message(), "secret block error: LabelConflict");
  EXPECT_EQ(v.read("passkeys/x.md"), before);
}

// A merge reads only the page it names, and writes it only when that page is a passkey page of
// the relying party (its title equal ignoring ASCII case).
TEST(Passkeys, MergeWritesOnlyTheNamedPasskeyPageOfItsRelyingParty) {
  // Two pages share the title and the block and differ in folder. That separates the folder
  // condition from the title condition in the refusals below.
  testing::TempVault v;
  auto block = seal_secret_blocks(":::secret[x]\na: 1\n:::", key());
  ASSERT_TRUE(block);
  v.write("notes/n.md", testing::page_text("p1", "x.org", *block, "folder: notes\n"));
  v.write("passkeys/x.md", testing::page_text("p2", "x.org", *block, "folder: passkeys\n"));
  auto merge = [&](std::string_view rp, std::string page) {
    return store_passkey(v.root(), key(),
                         {.rp_id = rp,
                          .label = "x",
                          .fields = {{"last_used", "now"}},
                          .mode = PasskeyWrite::Merge,
                          .collision_suffix = {},
                          .page_path = std::move(page)});
  };
  const std::string note = v.read("notes/n.md"), page = v.read("passkeys/x.md");
  // Each pair breaks one condition: the right title in the wrong folder, the right folder with the
  // wrong title, and a page that does not exist. They share the NotFound kind.
  for (auto [rp, path] : {std::pair{"x.org", "notes/n.md"}, std::pair{"example.com", "passkeys/x.md"},
                          std::pair{"x.org", "passkeys/missing.md"}}) {
    auto refused = merge(rp, path);
    ASSERT_FALSE(refused) << rp << " " << path;
    EXPECT_EQ(refused.error().kind, core::PageError::Kind::NotFound) << refused.error().message();
  }
  EXPECT_EQ(v.read("notes/n.md"), note);
  EXPECT_EQ(v.read("passkeys/x.md"), page);
  // Only the case of the relying party differs from the title, so the merge goes through. The new
  // field is put after the existing one, which stays as it was.
  auto merged = merge("X.ORG", "passkeys/x.md");
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_NE(opened(v, "passkeys/x.md").find("a: 1\nlast_used: now"), std::string::npos);
}

TEST(Passkeys, WholeBodyEncryptedPageRegistersAndSigns) {
  testing::TempVault v;
  auto enc = encrypt_enc_v1("# Sites\n", key());
  ASSERT_TRUE(enc);
  // Title and folder stand in the front matter outside the encrypted body, so the page can be
  // matched to its relying party before anything is decrypted.
  v.write("passkeys/enc.md",
          testing::page_text("p1", "example.com", *enc, "folder: passkeys\nencrypted: true\n"));
  auto r = register_passkey(v.root(), key(), request());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->page.path, "passkeys/enc.md");
  const std::string raw = v.read("passkeys/enc.md");
  // A block marker in the raw file would mean the block had been written beside the encrypted body
  // instead of into it.
  EXPECT_EQ(raw.find("secret["), std::string::npos);  // the block is inside the sealed body
  auto a = authenticate_passkey(v.root(), key(), sign_in());
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_TRUE(verifies(r->response, *a));
  EXPECT_NE(opened(v, "passkeys/enc.md").find("last_used: "), std::string::npos);
}

TEST(Passkeys, StoredKeyLengthsAndCredentialIds) {
  testing::TempVault v;
  auto block = [&](std::string label, std::string cred, std::string priv) {
    return ":::secret[" + label + "]\ntype: passkey\nuser_id: dQ\ncredential_id: " + cred +
           "\nprivate_key: " + priv + "\n:::\n";
  };
  Bytes d31(31, 0x11);
  // The 31-byte key with one zero byte in front: the same big-endian number at full length.
  Bytes d32(32, 0);
  std::copy(d31.begin(), d31.end(), d32.begin() + 1);
  Bytes d33(33, 0x11);
  // Blocks that registration would not produce, each with its own credential id, so that the allow
  // list can pick one fault at a time.
  auto sealed = seal_secret_blocks(block("short", "AAAA", encode_base64url(d31)) +
                                       block("long", "BBBB", encode_base64url(d33)) +
                                       block("plus", "a+b", encode_base64url(d32)) +
                                       block("zero", "CCCC", encode_base64url(Bytes(32, 0))) +
                                       block("padded", "DDDD==", encode_base64url(d32)) +
                                       ":::secret[other]\ntype: login\ntype: passkey\n"
                                       "credential_id: EEEE\nuser_id: dQ\nprivate_key: AA\n:::\n",
                                   key());
  v.write("passkeys/a.md", testing::page_text("p", "example.com", *sealed, "folder: passkeys\n"));
  auto short_key = authenticate_passkey(v.root(), key(), sign_in({"AAAA"}));
  ASSERT_TRUE(short_key) << short_key.error().message();
  const SigningKey full = signing_key_from_scalar(d32);
  // Signing is deterministic, so equal signatures prove that the short key was read as the
  // zero-padded scalar. Challenge and origin must repeat those of sign_in, because they are part
  // of the signed data.
  auto expected = make_assertion(full, b64("AAAA"), Bytes{'u'}, "example.com", "chal",
                                 "https://example.com", false);
  EXPECT_EQ(short_key->signature, expected.signature);
  // BBBB holds 33 bytes and CCCC holds zero; a P-256 private key is a number from 1 to n-1.
  for (const char* id : {"BBBB", "CCCC"}) {
    auto bad = authenticate_passkey(v.root(), key(), sign_in({id}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "secret block error: stored passkey is not a valid P-256 key");
  }
  // The block is found because ids match as text. Decoding comes later and fails, so the caller
  // hears of the malformed id and not of a missing passkey.
  auto plus = authenticate_passkey(v.root(), key(), sign_in({"a+b"}));
  ASSERT_FALSE(plus);
  EXPECT_EQ(plus.error().message(), "secret block error: credential id: not base64url");
  auto padded = authenticate_passkey(v.root(), key(), sign_in({"DDDD=="}));
  ASSERT_TRUE(padded);
  // The stored text matched with its padding, but the response encodes the decoded bytes again,
  // which drops it.
  EXPECT_EQ(padded->credential_id, "DDDD");
  EXPECT_FALSE(authenticate_passkey(v.root(), key(), sign_in({"EEEE"})));  // first type decides
}

TEST(Passkeys, ListEveryPasskeyNewestFirstAndDeleteOne) {
  testing::TempVault v;
  auto a = register_passkey(v.root(), key(), request("a", "one.com"));
  auto b = register_passkey(v.root(), key(), request("b", "two.com"));
  ASSERT_TRUE(a && b);
  // The smallest block the listing accepts. It has no private key, so it can be shown and deleted
  // but not used to sign.
  auto sealed = seal_secret_blocks(
      ":::secret[bare]\ntype: passkey\ncredential_id: ZZZZ\n:::\n", key());
  v.write("passkeys/bare.md", testing::page_text("p", "three.com", *sealed, "folder: passkeys\n"));
  auto all = list_all_passkeys(v.root(), key());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  // Not strictly greater, since both registrations can fall on the same timestamp.
  EXPECT_GE((*all)[0].created, (*all)[1].created);
  EXPECT_EQ((*all)[2].credential_id, "ZZZZ");  // no `created`: last
  const auto summary = passkey_summary_json((*all)[2]);
  EXPECT_TRUE(summary["last_used"].is_null());
  EXPECT_EQ(summary.begin().key(), "page_path");

  // The credential exists, but on another page. Deletion looks only at the page it is given and
  // must not go searching through the vault.
  auto elsewhere = delete_passkey(v.root(), key(), a->page.path, b->response.credential_id);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().message(),
            "secret block error: no passkey with credential id " + b->response.credential_id);
  auto gone = delete_passkey(v.root(), key(), b->page.path, b->response.credential_id);
  ASSERT_TRUE(gone) << gone.error().message();
  // Removing the last passkey empties the page but keeps the file and its tag.
  EXPECT_EQ(gone->page.meta.tags, std::vector<std::string>{"passkey"});
  auto left = load_passkeys(v.root(), key(), "two.com");
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
  EXPECT_EQ(opened(v, b->page.path).find("secret["), std::string::npos);
}

// What the sign-ins find through the index is what a walk of the vault finds, after every kind
// of change: by this process, by another one, and when the watch cannot vouch.
TEST(PasskeyIndex, FindsWhatTheWalkFindsAfterEveryChange) {
  namespace fs = std::filesystem;
  testing::TempVault v, outside;
  PasskeyPageIndex index;
  // Held in an optional so that a later step can replace it. emplace builds the new watch in the
  // same storage, so the pointer kept in `indexed` still leads to the current one.
  std::optional<PageTreeWatch> watch(std::in_place, v.root());
  const PasskeyPageSource indexed{&index, &*watch};
  auto made = [&](const fs::path& root, std::string user, std::string rp,
                  const PasskeyPageSource& pages = {}) {
    auto r = register_passkey(root, key(), request(std::move(user), std::move(rp)),
                              core::SystemClock::instance(), pages);
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : PasskeyRegistered{};
  };
  const PasskeyRegistered alice = made(v.root(), "alice", "example.com");
  const std::string other = made(v.root(), "bob", "other.com").page.path;
  // The title fits a relying party but the page is not in the passkeys folder; a later step turns
  // it into a passkey page through its front matter.
  v.write("notes/plain.md", testing::page_text("p", "example.com", "words\n"));
  // Made in a second vault with the same master key, so that the file can be brought in from
  // outside and still be opened.
  const fs::path copied = outside.root() / made(outside.root(), "carol", "example.com").page.path;
  const fs::path moved = outside.root() / made(outside.root(), "dave", "third.com").page.path;

  // Flattens four lookups into lines: the whole vault, then three relying parties, one in
  // different case. Page order counts in the comparison, and the key and `last_used` are included
  // so that a stale block cannot pass for a fresh one.
  auto found = [&](const PasskeyPageSource& pages) {
    std::vector<std::string> out;
    for (const auto rp : {std::optional<std::string_view>(), std::optional<std::string_view>("EXAMPLE.com"),
                          std::optional<std::string_view>("other.com"),
                          std::optional<std::string_view>("third.com")}) {
      for (const PasskeyPage& page : find_passkey_pages(v.root(), rp, pages))
        out.push_back("page " + page.path + (page.encrypted ? " sealed" : ""));
      auto loaded = load_passkeys(v.root(), key(), rp, !rp, pages);
      EXPECT_TRUE(loaded);
      if (!loaded) continue;
      for (const StoredPasskey& p : *loaded)
        out.push_back(p.page_path + "#" + p.label + "#" + p.credential_id + "#" +
                      p.last_used.value_or("never") + "#" +
                      encode_base64url(ByteView(p.private_key.span().data(), p.private_key.size())));
    }
    return out;
  };
  // The shell makes the change in a separate process. ASSERT_EQ returns only from this lambda, so
  // a failed command is reported while the test goes on.
  const auto sh = [](const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; };
  const auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The steps build on each other and cannot be reordered: the page renamed here is the one moved
  // next, and the copied page is later the source of the overwrite.
  const std::vector<Step> steps = {
      {"first lookup", [] {}},
      {"a sign-in stamps its passkey",
       [&] {
         EXPECT_TRUE(authenticate_passkey(v.root(), key(), sign_in({}, "other.com"),
                                          core::SystemClock::instance(), indexed));
       }},
      {"a block added", [&] { made(v.root(), "erin", "example.com", indexed); }},
      {"a block removed",
       [&] {
         // delete_passkey takes no page source, so the index can learn of this change only from
         // the watch.
         EXPECT_TRUE(delete_passkey(v.root(), key(), alice.page.path, alice.response.credential_id));
       }},
      {"a page saved",
       [&] { EXPECT_TRUE(testing::edit_page(v.root(), other, [](PageDraft&) {})); }},
      {"a page given another relying party",
       [&] {
         // Path and blocks stay the same and only the title changes. The page has to leave the
         // results for other.com and appear under third.com.
         EXPECT_TRUE(
             testing::edit_page(v.root(), other, [](PageDraft& d) { d.meta.title = "third.com"; }));
       }},
      {"a page renamed", [&] { fs::rename(v.root() / other, v.root() / "passkeys/renamed.md"); }},
      {"a page moved to another folder",
       [&] {
         fs::create_directories(v.root() / "deep/er");
         fs::rename(v.root() / "passkeys/renamed.md", v.root() / "deep/er/moved.md");
       }},
      {"a page copied in by another process",
       [&] { sh("cp " + q(copied) + " " + q(v.root() / "passkeys/copied.md")); }},
      {"a page moved in by another process",
       [&] { sh("mv " + q(moved) + " " + q(v.root() / "passkeys/moved.md")); }},
      {"a page overwritten by another process",
       [&] {
         // A known path gets the content of a page for a different relying party, so remembering
         // the path alone would give a wrong answer.
         sh("cp " + q(v.root() / "passkeys/copied.md") + " " + q(v.root() / "passkeys/moved.md"));
       }},
      {"a page leaves the passkeys by its front matter",
       [&] {
         EXPECT_TRUE(testing::edit_page(v.root(), "passkeys/copied.md",
                                        [](PageDraft& d) { d.meta.folder = "notes"; }));
       }},
      {"a page joins them by its front matter",
       [&] {
         // The file stays in `notes`; the front matter alone makes it a passkey page.
         v.write("notes/plain.md", testing::page_text("p", "example.com", "words\n", "folder: passkeys\n"));
       }},
      {"a folder removed", [&] { fs::remove_all(v.root() / "deep"); }},
      {"a page removed", [&] { fs::remove(v.root() / "passkeys/moved.md"); }},
      {"the watch cannot vouch",
       [&] {
         watch.emplace(v.root());  // the index's cursor is another watch's: "everything"
         // Written after the watch was replaced, so the index must drop what it remembers from the
         // old one to see the new title.
         v.write("notes/plain.md", testing::page_text("p", "other.com", "words\n", "folder: passkeys\n"));
       }},
  };
  // The index is not cleared between steps, so each comparison also tests what it carried over
  // from earlier ones.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(found(indexed), found({}));
  }
  // Without a running watch and a filled index, the equal results above would say little about the
  // indexed path.
  EXPECT_TRUE(watch->watching());
  EXPECT_GT(index.size(), 0u);
  index.clear();
  EXPECT_EQ(index.size(), 0u);
}

}  // namespace
}  // namespace sorvel::passkeys
