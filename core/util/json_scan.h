#pragma once
// Reading a JSON array's elements as texts, for changes that keep most of a large array as it
// stands. Defined beside the reader in json.cpp, with its checks; no nlohmann here.

#include <string_view>
#include <vector>

#include "core/util/json_options.h"

namespace sorvel::core {

// Whether `text` reads as parse_json reads it (the same refusals) and is an array; `elements`
// then holds the texts of its elements, in order. No value is built. `elements` is cleared
// first, so that a caller can keep its storage between calls.
bool json_array_elements(std::string_view text, std::vector<std::string_view>& elements,
                         JsonReadOptions opts = {});
// Whether a text that reads as JSON is already what dump_compact writes for the value it reads
// as, so that it may be copied into a compact text as it stands. Refuses what it cannot be
// sure of (any float, for one) rather than a text it would get wrong.
bool is_compact_form(std::string_view text);

}  // namespace sorvel::core
