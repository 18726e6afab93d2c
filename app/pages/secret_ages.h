#pragma once
// Credential fields not changed for a given number of days, dated by the password-history
// pages when the value was generated there, else by the page's `updated_at`.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "app/pages/secret.h"
#include "core/pages/page_error.h"
#include "core/pages/page_meta.h"
#include "core/util/time.h"

namespace sorvel {

// The generator's record of what it made: a page of the folder "Generated password history"
// or tagged "generated-password-history". Its values are copies of credentials (or offers
// never taken up), not credentials of their own.
bool is_password_history_page(const core::PageMeta& meta);

struct SecretAge {
  std::string page_path;
  std::string page_title;
  std::string label;
  std::string field;
  core::UtcTime since;
  std::int64_t age_days = 0;
  std::string basis;  // "generated" or "page_updated"
  std::string to_json() const;
};

// Oldest first, then by page path; empty at once when max_age_days is 0. A stop request ends
// the scan early with what it found so far: the caller that passes one looks at it after.
core::PageResult<std::vector<SecretAge>> scan_secret_ages(const std::filesystem::path& root,
                                                          MasterKey key,
                                                          std::uint32_t max_age_days,
                                                          core::UtcTime now,
                                                          std::stop_token stop = {});

// {"max_age_days": limit, "due": [...]}: the report of the fields due for rotation.
std::string secret_ages_report_json(std::uint32_t max_age_days, const std::vector<SecretAge>& due);

}  // namespace sorvel
