#pragma once
// Writing the page text form: "---", the YAML front matter in fixed key order with fixed
// omission and quoting rules, "---", the body unchanged. Every text reads back as itself.

#include <string>
#include <string_view>

#include "core/pages/page_error.h"
#include "core/pages/page_meta.h"

namespace sorvel::core {

// InvalidFrontmatter "YAML serialization failed: {} is not valid UTF-8" naming the first text
// (or the body) that is not valid UTF-8; the output is always valid UTF-8.
PageResult<std::string> serialize_frontmatter(const PageMeta& meta, std::string_view body);

// The YAML scalar for a text value in block context, as the writer emits it (plain, quoted or,
// for a value that may use one, a literal block whose lines follow at `indent` spaces). Bytes
// that are not valid UTF-8 are written as U+FFFD.
std::string yaml_scalar(std::string_view text, bool is_key, bool may_be_block, int indent);

}  // namespace sorvel::core
