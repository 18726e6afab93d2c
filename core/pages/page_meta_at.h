#pragma once
// The front matter of one side's version of a page, read straight out of the repository for
// the newest-edit decision of a sync merge. Never fails: whatever goes wrong, the answer is
// that side's commit time.

#include <git2.h>

#include <string>
#include <string_view>

#include "core/util/time.h"

namespace sorvel::core {

struct PageMetaAt {
  std::string id;               // the page's `id`; empty for the commit-time fallback
  std::string updated_at_text;  // RFC 3339 ending "+00:00"; empty for the commit-time fallback
  std::string title;            // the page's title, or the path for the fallback
  UtcTime updated_at;           // the page's `updated_at`, or the commit time in whole seconds
};

// `entry` is this side's index entry (only its blob id is used), or null when this side has
// no version of the file.
PageMetaAt read_page_meta_at(git_repository* repo, std::string_view path,
                             const git_index_entry* entry, const git_commit* commit);

}  // namespace sorvel::core
