#pragma once
// The sharing operations behind the user interface's commands: creating a share of a page or
// of one secret block (under a typed access code, or a generated one carried in the link),
// previewing and opening a share, importing what was opened into the open vault, and the
// e-mail registration with the share service. Each blocks (key derivation, files, requests);
// the commands run the networked ones on the blocking pool.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/page_files.h"
#include "app/share/share_client.h"

namespace sorvel {

struct VaultState;
struct SearchState;
class GitState;
class KeptShares;

struct CreateShareRequest {
  std::string path;
  std::optional<std::string> secret_label;  // none: the whole page
  std::optional<std::string> password;      // none: link-only, the code is generated
  std::uint32_t expires_hours = 0;          // 0: no expiry
  std::optional<std::string> recipient_email;
  bool burn_after_reading = false;
};

// The hosted services' access token is the vault setting `account_credential`; without one
// the share fails with Server "not signed in to the hosted service".
inline constexpr std::string_view kNotSignedIn = "not signed in to the hosted service";
inline constexpr std::string_view kSealedBlockLeft = "a secret block of this page could not be opened";

// No expiry for 0 hours, else now + hours; Encryption when past the years that can be written.
core::ShareResult<std::optional<core::UtcTime>> share_expiry(std::uint32_t hours, const core::Clock& clock);

// The ShareCreated record as JSON; for a link-only share `url` ends in "#" and the code.
core::ShareResult<std::string> create_share(const VaultState& vault, const CreateShareRequest& request,
                                            const ShareServiceOptions& service);
// The OpenedShare record as JSON. The package comes from `kept`, which fetches it the first
// time only, so a wrong code leaves the share openable with the right one.
core::ShareResult<std::string> open_share(std::string_view reference, std::string_view password,
                                          const ShareServiceOptions& service, KeptShares& kept);
// The SharePreview record as JSON, from the same kept package as the open.
core::ShareResult<std::string> preview_share(std::string_view reference, const ShareServiceOptions& service,
                                             KeptShares& kept);

// The new page, its `content` the body before sealing. A shared secret's label loses its
// control characters (each becomes a space) in the title, the heading and the opener; its keys
// and values stay as they came.
core::ShareResult<Page> import_shared_page(const VaultState& vault, SearchState& search, GitState& git,
                                           std::string_view title, const std::vector<std::string>& tags,
                                           std::string_view folder, std::string_view content);
core::ShareResult<Page> import_shared_secret(const VaultState& vault, SearchState& search, GitState& git,
                                             std::string_view label,
                                             const std::vector<core::SecretField>& fields,
                                             std::string_view folder);

// Registration (`code` none) or verification of an address; the outcome is recorded on 2xx.
core::ShareResult<void> submit_share_email(const VaultState& vault, std::string_view email,
                                           const std::optional<std::string>& code,
                                           const ShareServiceOptions& service);

}  // namespace sorvel
