#pragma once
// One page's summary as the walks give it (its text read by `read_page_text`, listing.h).

#include <string>

#include "app/pages/listing.h"

namespace sorvel {

// A page's summary as the page list and the memory walk give it.
PageSummary summary_of(std::string path, SplitPage page);

}  // namespace sorvel
