/*
 * Keeps one small record per vault with the device identifier and the e-mail registration state.
 * Reading loads the record as it stands, ensuring fills in a missing or malformed identifier, and
 * recording replaces only the e-mail fields. Both writers go through `change_store` on the same
 * file, each altering its own part of the record.
 */
#include "app/share/share_identity.h"

#include <array>

#include "app/internal/record_store.h"
#include "core/util/encoding.h"
#include "core/util/random.h"

namespace sorvel {
namespace {

// Exactly 32 lowercase hex digits. Uppercase digits or another length count as no identifier,
// which leads `ensure_share_identity` to make a new one.
bool is_device_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

const core::RecordSchema& ShareIdentity::record_schema() {
  using core::field;
  using core::Presence;
  // Built on the first call and shared afterwards. The strings are the names under which the
  // members are stored.
  static const core::RecordSchema s{"struct ShareIdentity",
                                    {field<&ShareIdentity::device_id>("device_id", Presence::Optional),
                                     field<&ShareIdentity::email>("email", Presence::Optional),
                                     field<&ShareIdentity::email_verified>("email_verified", Presence::Optional)}};
  return s;
}

ShareIdentity read_share_identity(const std::filesystem::path& vault_root) {
  return load_store<ShareIdentity>(vault_root, kShareIdentityFile, StoreKind::Plain, {});
}

core::IoResult<ShareIdentity> ensure_share_identity(const std::filesystem::path& vault_root) {
  ShareIdentity current = read_share_identity(vault_root);
  // The usual case ends here, without a write.
  if (is_device_id(current.device_id)) return current;
  std::optional<core::IoError> failed;
  auto done = change_store<ShareIdentity>(
      vault_root, kShareIdentityFile, StoreKind::Plain, {},
      [&](ShareIdentity& id) -> core::IoResult<void> {
        // Checked again on the record handed in by `change_store`, which may have gained an
        // identifier since the read above; replacing that one would change the device's identity.
        if (!is_device_id(id.device_id)) {
          std::array<std::uint8_t, 16> raw{};
          if (!core::fill_random(raw)) return std::unexpected(core::IoError{0, "random generation failed"});
          // 16 random bytes give the 32 digits that `is_device_id` accepts.
          id.device_id = core::hex_encode(raw);
        }
        // Copies the record out, so the caller gets the identifier in the store's record, whether
        // new or found there.
        current = id;
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return current;
}

core::IoResult<void> record_share_email(const std::filesystem::path& vault_root, std::string_view email,
                                        bool verified) {
  return change_store<ShareIdentity>(vault_root, kShareIdentityFile, StoreKind::Plain, {},
                                     [&](ShareIdentity& id) {
                                       // The device identifier is left alone. Recording a new
                                       // registration with `verified` false also clears an earlier
                                       // verification.
                                       id.email = std::string(email);
                                       id.email_verified = verified;
                                     });
}

}  // namespace sorvel
