#include "app/ssh_agent/signing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/ssh_keys/keys.h"
#include "app/ssh_keys/test_keys.h"
#include "core/crypto/openssl.h"

namespace sorvel::ssh_agent {
namespace {

// The signature bytes of an "ssh-ed25519" signature blob.
Bytes signature_of(const Bytes& blob) {
  SshReader r(blob);
  r.string();
  auto sig = r.string();
  return sig ? Bytes(sig->begin(), sig->end()) : Bytes{};
}

bool signing_verifies(ByteView public_key, ByteView data, const Bytes& sig) {
  core::ossl::Pkey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  core::ossl::MdCtx ctx(EVP_MD_CTX_new());
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

// The public half kept in the secret key is used as it stands only when it is the key's public
// key; a secret key whose second half says otherwise still signs with the seed's own key.
TEST(AgentSigning, Ed25519SignsWithTheSeedsOwnPublicKey) {
  SORVEL_REQUIRE_PEER(testing::have_program("ssh-keygen"), "ssh-keygen");
  testing::TempVault dir;
  auto gen = testing::make_ssh_key(dir.root(), "ed", "ed25519");
  auto key = parse_openssh_private_key(gen.body);
  ASSERT_TRUE(key) << key.error();
  const Bytes data = {'d', 'a', 't', 'a'};
  auto sig = sign_agent_data(*key, data, 0);
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_TRUE(signing_verifies(key->fields[0].span(), data, signature_of(*sig)));

  key->fields[1].data()[40] ^= 1;
  auto derived = sign_agent_data(*key, data, 0);
  ASSERT_TRUE(derived) << derived.error();
  EXPECT_EQ(*derived, *sig);  // Ed25519 signatures are deterministic

  // Both stored halves agreeing on a public key that is not the seed's own change nothing.
  auto other = parse_openssh_private_key(testing::make_ssh_key(dir.root(), "other", "ed25519").body);
  ASSERT_TRUE(other) << other.error();
  std::copy_n(other->fields[0].data(), 32, key->fields[0].data());
  std::copy_n(other->fields[0].data(), 32, key->fields[1].data() + 32);
  auto forged = sign_agent_data(*key, data, 0);
  ASSERT_TRUE(forged) << forged.error();
  EXPECT_EQ(*forged, *sig);
}

}  // namespace
}  // namespace sorvel::ssh_agent
