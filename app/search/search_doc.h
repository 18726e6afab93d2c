#pragma once
// The index document of one page. Only what a search may show goes in: secret-block bodies
// never do (their labels do), and a page whose whole body is encrypted gives no text at all.

#include <string>
#include <string_view>

#include "app/pages/page_files.h"

namespace sorvel {

struct SearchDoc {
  std::string page_id;
  std::string title;
  std::string content;        // the body without its secret blocks
  std::string tags;           // joined with one space
  std::string secret_labels;  // joined with one space, in order of appearance
  std::string folder;
  std::string path;
  bool has_secrets = false;
  friend bool operator==(const SearchDoc&, const SearchDoc&) = default;
};

SearchDoc build_search_doc(const Page& page);

// The body with every region from a (trimmed) ":::secret[" line through the next ":::" line
// dropped. Code fences are not looked at, so an opener inside one still removes its region: a
// sealed value is never indexed even where the page store would not call it a block.
std::string content_without_secret_blocks(std::string_view body);

}  // namespace sorvel
