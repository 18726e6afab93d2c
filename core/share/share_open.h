#pragma once
// The receiving side of a share, apart from the network: reading a share reference (a bare id
// or a whole link, with the access code after "#"), opening a fetched package under an access
// code, and the preview record of a package's readable metadata.

#include <optional>
#include <string>
#include <string_view>

#include "core/share/share_package.h"

namespace sorvel::core {

inline constexpr std::size_t kMaxShareIdLen = 16;

struct ShareReference {
  std::string id;
  std::optional<std::string> access_code;  // what follows the first "#", when not empty
};

// 1 to 16 ASCII letters or digits, else InvalidPackage "invalid share ID format".
ShareResult<void> validate_share_id(std::string_view id);
ShareResult<ShareReference> parse_share_reference(std::string_view reference);

// Expired when the plaintext's `expires_at` lies before `now` (an equal instant passes); a text
// that does not read as such a record passes, for the payload reader to report.
ShareResult<void> check_share_expiry(std::string_view plaintext, UtcTime now);

// Decodes, derives the key, opens and checks the sealed expiry; gives the opened share as
// compact JSON (`type` first, then the payload's keys). The key and plaintext are zeroed.
ShareResult<std::string> open_share_package(const SharePackage& package, std::string_view access_code,
                                            UtcTime now);

// The preview record of a package: id, title, share_type, created_at and expires_at written
// with "+00:00" (expires_at null when absent), and `expired` (strictly before `now`).
std::string share_preview_json(std::string_view id, const SharePackage& package, UtcTime now);

}  // namespace sorvel::core
