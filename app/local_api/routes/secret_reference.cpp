/*
 * Builds the reference to a secret block's field by encoding page path, label and field
 * separately, so that a "?" or "#" inside a part cannot pass for a separator.
 */
#include "app/local_api/routes/secret_reference.h"

#include "core/util/encoding.h"

namespace sorvel {

std::string percent_encode_path(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('/', start);
    // For the last segment `end` is npos and substr cuts the oversized count to what is left: "a
    // b/c" gives "a%20b/c".
    out += core::percent_encode(text.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    out += '/';
    start = end + 1;
  }
}

std::string build_secret_reference(std::string_view page_path,
                                   const std::optional<std::string>& label,
                                   std::string_view field) {
  std::string out = "sorvel://secret/" + percent_encode_path(page_path);
  if (label) out += "?block=" + percent_encode_path(*label);
  // g++ 12 -Wrestrict: a false report (memcpy overlap, char_traits.h) for literal + string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  out += "#" + percent_encode_path(field);
#pragma GCC diagnostic pop
  return out;
}

}  // namespace sorvel
