#pragma once
// The proof a recovery key must pass on a vault without a stored check value: it must open
// one sealed value of this vault (an "enc:v1:" value of a page, else a sealed attachment).

#include <filesystem>

#include "core/crypto/key_file.h"

namespace sorvel {

// Looks for the first few sealed values below `vault_root` (dot folders skipped) and returns
// a proof that passes when the key opens one of them. A vault that holds no sealed data at all
// accepts any key: there is nothing a wrong key could make unreadable.
core::RecoveryKeyProof recovery_proof_for_vault(const std::filesystem::path& vault_root);

}  // namespace sorvel
