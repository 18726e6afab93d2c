#pragma once
// The secret reference the local API hands out for one field of a secret block:
// "sorvel://secret/<page path>?block=<label>#<field>", each part percent-encoded per "/"-segment.

#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// Each "/"-segment percent-encoded (unreserved bytes kept, others "%XX" upper case), "/" kept.
std::string percent_encode_path(std::string_view text);

std::string build_secret_reference(std::string_view page_path,
                                   const std::optional<std::string>& label, std::string_view field);

}  // namespace sorvel
