#pragma once
// Rotation reminders: after each unlock, every secret block holding a credential older than
// `rotation_reminder_days` gets one open "password_expiry" alert, and open reminders whose
// block is no longer overdue are resolved. Outcome: the alert store and the log. The store is
// rewritten once, whole: a check stopped (a vault switch) or failing before that leaves it as
// it was.

#include <filesystem>
#include <memory>
#include <stop_token>

#include "core/util/clock.h"
#include "core/util/secret.h"

namespace sorvel {

struct VaultHooks;

void check_rotation_reminders(const std::filesystem::path& vault_root, core::SecretBytes master_key,
                              const core::Clock& clock = core::SystemClock::instance(),
                              std::stop_token stop = {});

// `hooks` with check_rotation set to this check, which every unlock then starts.
std::shared_ptr<const VaultHooks> with_rotation_reminders(std::shared_ptr<const VaultHooks> hooks);

}  // namespace sorvel
