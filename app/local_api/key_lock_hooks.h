#pragma once
// What the key lock asks of the local API, handed to the vault as hooks (app/vault/vault_lock.h):
// the approvals still waiting are refused and the approved session ends, and the secret reads
// counted per client are forgotten.

#include <memory>

namespace sorvel {

struct ApprovalManager;
struct SecretReadLimiter;
struct VaultHooks;

// `hooks` with refuse_pending_approvals over `approvals` and clear_read_limiter over `limiter`;
// a null state leaves its hook as it was.
std::shared_ptr<const VaultHooks> with_local_api_key_lock(std::shared_ptr<const VaultHooks> hooks,
                                                          std::shared_ptr<ApprovalManager> approvals,
                                                          std::shared_ptr<SecretReadLimiter> limiter);

}  // namespace sorvel
