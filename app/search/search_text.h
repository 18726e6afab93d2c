#pragma once
// Text work of the search box that needs no index: the words of what is being typed, and the
// excerpt of a page shown under a hit.

#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

// The maximal runs of letters and digits, each lower-cased, in order.
std::vector<std::string> query_words(std::string_view text);

// About 250 bytes of `content` around the first occurrence of the query's first word (its
// trailing "*" removed), cut at white space, with "..." where text was left out.
std::string build_snippet(std::string_view content, std::string_view query);

}  // namespace sorvel
