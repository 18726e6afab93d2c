#pragma once
// The header of a git bundle (format version 2): the signature line, the prerequisite lines
// ("-<oid>") and the reference lines ("<oid> <name>"), up to the blank line before the pack.
// Pulls in <git2.h>: for .cpp files of the sync code only.

#include <git2.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sync/bundle_error.h"

namespace sorvel::core {

struct BundleHeader {
  std::vector<git_oid> prerequisites;
  std::vector<std::pair<git_oid, std::string>> refs;
};

// `header` is the text before the blank line.
BundleResult<BundleHeader> parse_bundle_header(std::string_view header);

// The commit the bundle brings: its HEAD reference, else its first one; null without refs.
const git_oid* bundle_header_tip(const BundleHeader& header);

}  // namespace sorvel::core
