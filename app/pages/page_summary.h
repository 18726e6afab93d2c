#pragma once
// One page as the walks read it: its text split at the front matter, and its summary.

#include <filesystem>
#include <optional>
#include <string>

#include "app/pages/listing.h"

namespace sorvel {

// The page at `p` (links followed); none when it cannot be read or has no front matter.
std::optional<SplitPage> read_page_text(const std::filesystem::path& p);
// Its summary as the page list and the memory walk give it.
PageSummary summary_of(std::string path, SplitPage page);

}  // namespace sorvel
