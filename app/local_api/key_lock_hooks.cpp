/*
 * Builds a new hook set from the given one and points two hooks at the approvals and the read
 * limiter, leaving the shared original untouched. Each hook owns its object, keeping it alive as
 * long as the hooks.
 */
#include "app/local_api/key_lock_hooks.h"

#include <utility>

#include "app/local_api/approval.h"
#include "app/local_api/rate_limit.h"
#include "app/vault/vault_lock.h"

namespace sorvel {

std::shared_ptr<const VaultHooks> with_local_api_key_lock(std::shared_ptr<const VaultHooks> hooks,
                                                          std::shared_ptr<ApprovalManager> approvals,
                                                          std::shared_ptr<SecretReadLimiter> limiter) {
  auto out = std::make_shared<VaultHooks>(hooks ? *hooks : VaultHooks{});
  // A null manager leaves the copied hook as it was.
  if (approvals) out->refuse_pending_approvals = [approvals = std::move(approvals)] { approvals->reset(); };
  if (limiter) out->clear_read_limiter = [limiter = std::move(limiter)] { limiter->clear(); };
  return out;
}

}  // namespace sorvel
