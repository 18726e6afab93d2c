#pragma once
// This installation's identity towards the share service, per vault: the device identifier
// (32 lowercase hex digits from 16 random bytes, made on first use and kept) and the e-mail
// registration state. One plain store of the vault's internal folder, never committed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/file.h"

namespace sorvel {

namespace core {
struct RecordSchema;
}

inline constexpr std::string_view kShareIdentityFile = "share-identity.json";

struct ShareIdentity {
  std::string device_id;
  std::optional<std::string> email;
  bool email_verified = false;
  static const core::RecordSchema& record_schema();
};

// The store as it stands (nothing registered, no device identifier when absent or unreadable).
ShareIdentity read_share_identity(const std::filesystem::path& vault_root);
// The store with a device identifier, made and written first when it has none.
core::IoResult<ShareIdentity> ensure_share_identity(const std::filesystem::path& vault_root);
// Records a successful registration (`verified` false) or verification (true) of `email`.
core::IoResult<void> record_share_email(const std::filesystem::path& vault_root, std::string_view email,
                                        bool verified);

}  // namespace sorvel
