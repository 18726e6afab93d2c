/*
 * Builds small vaults in temporary folders and checks that the proof made for each one passes the
 * right key and refuses a wrong one. One master key seals the vault's own data, and the second
 * plays the key of another vault.
 */
#include "app/vault/recovery_proof.h"

#include <gtest/gtest.h>

#include "app/pages/test_vault.h"
#include "core/crypto/kdf.h"
#include "core/crypto/sealed.h"

namespace {

using sorvel::testing::TempVault;
using namespace sorvel::core;

TEST(RecoveryProof, OpensAValueOfThisVaultOnly) {
  auto key = *generate_master_key();
  auto other = *generate_master_key();

  TempVault pages;
  // Sealed with the other key below a dot folder: if such folders were searched, that key would
  // pass and the refusal checked below would fail.
  pages.write(".zuzovidodod/decoy.md", "enc:v1:" + *encrypt_string(other.span(), "decoy"));
  pages.write("notes/a.md", "---\ntitle: a\n---\n:::secret[x]\nenc:v1:" +
                                *encrypt_string(key.span(), "pw: 1") + "\n:::\n");
  auto proof = sorvel::recovery_proof_for_vault(pages.root());
  EXPECT_TRUE(proof(key.span()));
  EXPECT_FALSE(proof(other.span()));

  // A page sealed elsewhere beside the vault's own does not refuse the vault's key.
  pages.write("imported/b.md", "enc:v1:" + *encrypt_string(other.span(), "from another vault"));
  EXPECT_TRUE(sorvel::recovery_proof_for_vault(pages.root())(key.span()));

  TempVault media;
  auto sealed = *seal_attachment(key.span(), as_bytes("image"));
  media.write("notes/_media/0123456789abcdef.png", std::string(sealed.begin(), sealed.end()));
  // The bare prefix carries no sealed value here, so the proof has to rest on the attachment.
  media.write("notes/plain.md", "nothing sealed here, enc:v1: is only text");
  auto by_attachment = sorvel::recovery_proof_for_vault(media.root());
  EXPECT_TRUE(by_attachment(key.span()));
  EXPECT_FALSE(by_attachment(other.span()));

  TempVault empty;
  empty.write("notes/plain.md", "# nothing sealed");
  EXPECT_TRUE(sorvel::recovery_proof_for_vault(empty.root())(other.span()));
}

}  // namespace
